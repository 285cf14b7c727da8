// The native libraries an application folder needs, found as the platform's
// loader finds them, read from the files and never run:
//
// Linux: every ELF file of the folder, and every library it reaches, needs
// its DT_NEEDED names; each is looked for as the glibc loader looks: in the
// needer's DT_RPATH and those of the objects that loaded it up to the main
// (only while the needer has no DT_RUNPATH), then in the library path the
// image gives (the --deps-path folders), then in the needer's DT_RUNPATH,
// then in the host's ld.so cache, then in the default folders. "$ORIGIN"
// (the needer's folder), "$LIB" and "$PLATFORM" are expanded. The
// environment's LD_LIBRARY_PATH is not used: it is the build machine's, and
// the machine that runs the image has its own.
//
// Windows: every PE file of the folder names its imports and delay-load
// imports; each is an API-set name or a DLL of every Windows
// (known_libraries.inc), a file in the main's folder (the application
// folder the loader searches first), a file in a --deps-path folder, or
// nowhere.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "packer/elf/dynamic.h"
#include "packer/image_platform.h"

namespace quarne::deps {

enum class place {
  folder,     // in the application folder, where the run finds it
  host,       // on the build machine (Linux: the loader's cache or default folders)
  deps_path,  // in a --deps-path folder
  system,     // part of every Windows
  nowhere,
};
const char* place_name(place where);

struct lookup_options {
  // Linux: whose cache entries and default folders (an ELF main's own machine wins).
  std::uint16_t machine = elf::machine_x86_64;
  // Searched after the run path, before the host; for another machine than
  // x86-64, the first laid out as a root of that machine (lib/<tuple>) is its host.
  std::vector<std::filesystem::path> deps_paths;
  std::filesystem::path host_root = "/";          // Linux: where the cache and default folders are read
  // Linux: the C library family and the loader are walked and bundled too (--portable).
  bool portable = false;
};

struct dependency {
  std::string name;
  bool delayed = false;  // a PE delay-load import
  place where = place::nowhere;
  std::filesystem::path path;  // the file found, when found
  bool left_out = false;       // a library the image takes from the machine it runs on
};

struct object {
  std::filesystem::path path;  // on disk
  std::string shown;           // relative to the folder, or the host's path
  place where = place::folder;
  std::string interpreter;     // Linux: PT_INTERP
  bool runpath = false;        // Linux: it has a DT_RUNPATH, so inherits no DT_RPATH
  std::vector<dependency> needs;
};

struct missing_library {
  std::string name;
  std::vector<std::string> needed_by;  // objects' shown names
  place where = place::nowhere;        // host or nowhere
};

struct report {
  image_platform platform = image_platform::linux;
  std::string main;                   // shown
  std::vector<object> objects;        // the folder's, then those found outside it, in walk order
  std::string highest_c_version;      // Linux: "GLIBC_2.34", empty when none is needed
  std::string highest_c_version_by;   // the first object that needs it
  // Linux, a "#!" main: the program its first line names, on the host (its
  // objects are walked with the folder's when it is a file here).
  std::filesystem::path script_interpreter;
  // Libraries found outside the folder or nowhere, the left-out ones apart.
  std::vector<missing_library> missing;
};

// Reads the folder (main_path relative to it, "/" between components).
// Throws input_error for a folder or main that cannot be read.
report find_dependencies(const std::filesystem::path& folder, const std::string& main_path,
                         const lookup_options& options);

std::string report_text(const report& r);
std::string report_json(const report& r);

// A line for a library found outside the folder or nowhere, naming who needs it.
std::string missing_line(const missing_library& m);
// One per library.
std::vector<std::string> missing_lines(const report& r);

// The folder of a Linux image that holds the libraries brought in, at the
// top of the target folder.
inline constexpr char linux_bundled_folder[] = ".qlibs";

// The program a "#!" line names (text after "#!" up to a space, tab or the
// line's end), and what follows it on the line; nullopt for no "#!" line.
struct script_line {
  std::string interpreter;
  std::string rest;  // the optional argument, with the spaces before it
  std::size_t length = 0;  // of the line, its "\n" not counted
};
std::optional<script_line> read_script_line(std::span<const std::uint8_t> content);

// Linux: whether name is of the C library family (or the loader).
bool is_c_library_family(const std::string& name);

}  // namespace quarne::deps
