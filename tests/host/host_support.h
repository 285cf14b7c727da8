// Host test helpers: scratch folders, files, running programs, and the
// independent PE reader's listing of an image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "packer/stream/block_encoder.h"

namespace quarne::test {

// A fresh folder under the build tree, removed with everything in it at the end.
class scratch_folder {
 public:
  scratch_folder();
  ~scratch_folder();
  scratch_folder(const scratch_folder&) = delete;
  scratch_folder& operator=(const scratch_folder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

 private:
  std::filesystem::path path_;
};

bytes read_file(const std::filesystem::path& path);
// Writes content, making the folders above it.
void write_file(const std::filesystem::path& path, const bytes& content);
// Names of the entries directly in folder, sorted.
std::vector<std::string> folder_names(const std::filesystem::path& folder);

// A minimal PE32+ x86-64 image that exports one name and holds no code:
// enough for the packer's main DLL checks, never loaded.
bytes minimal_dll(const std::string& export_name = "run_code", bool dll = true);
// The 64-byte header of an ELF file for this machine and type (an x86-64
// executable by default) and nothing else: enough for the packer's checks of
// a Linux main, never run.
bytes minimal_elf(std::uint16_t machine = 62, std::uint16_t type = 2);
// A stand-in for the Linux launcher: minimal_elf() with a settings block of
// the current layout after it, all its fields empty.
bytes minimal_linux_launcher(std::uint16_t machine = 62);

// The entry stream of an attached block, decoded with libzstd, after checking
// its header and trailer and that the frame ends where the trailer begins.
// Throws std::runtime_error otherwise.
bytes decoded_stream(std::span<const std::uint8_t> block);

// A file the Windows build made (a main DLL or a program of tests/win); needs
// the Windows build tree.
bytes windows_fixture(const std::string& name);
// path as Wine's programs see it, on the Z: drive.
std::string wine_path(const std::filesystem::path& path);

// A real main DLL that the launcher fails to load ("Error, load DLL."): it
// imports helper.dll, which is not packed with it. Without a Windows build
// tree, minimal_dll() stands in.
bytes unloadable_main_dll();

struct run_result {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs a program with these arguments (argv[0] included) and captures its
// output. environment holds "NAME=VALUE" entries that replace or add to this
// process's variables.
run_result run_program(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});

// Runs a Windows program under Wine (with the arguments after it) with TMP
// and TEMP at temp, or, when temp is empty, at a scratch folder of its own,
// removed afterwards with whatever a run left there; needs the Windows build tree.
run_result run_under_wine(const std::filesystem::path& program, const std::vector<std::string>& arguments = {},
                          const std::filesystem::path& temp = {});

// The lines of tests/host/pe_listing.py for image, each split into words;
// with dump_dir, the resources' data is written there too.
std::vector<std::vector<std::string>> pe_listing(const std::filesystem::path& image,
                                                 const std::filesystem::path& dump_dir = {});
// A listing word's text: its %XX escapes decoded.
std::string unquote(const std::string& word);
// The listing's lines that start with this word.
std::vector<std::vector<std::string>> lines_of(const std::vector<std::vector<std::string>>& listing,
                                               const std::string& kind);

}  // namespace quarne::test
