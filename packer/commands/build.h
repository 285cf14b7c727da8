// `quarne-pack build`: an application folder packed into a copy of the
// launcher image. The main entry is a DLL exporting run_code or a program;
// a program lends the image its subsystem, icons, version strings and
// execution level unless options give them (packer/resources/program_main.h). The image carries exactly these resources, all language
// neutral: RT_ICON 1..7 and RT_GROUP_ICON 1 (packer/resources/icons.h),
// RT_VERSION 1 (packer/resources/version_resource.h), RT_MANIFEST 1
// (packer/resources/manifest.h), the attached data as RT_RCDATA 27 and,
// with a splash picture, RT_RCDATA 28 (packer/resources/splash_picture.h). The
// build settings are also written into the launcher's settings block
// (packer/resources/settings_patch.h). The PE checksum comes last, unless the
// image is signed after it (packer/commands/signing.h), which computes it again.
//
// A main that is an ELF executable for x86-64 or aarch64, or a "#!" script,
// makes a Linux image instead (format/linux_image.h): the Linux launcher's
// file for the main's machine with its settings block patched, the same
// attached block, and the trailer that finds it and names the machine; no
// resources, no signature.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packer/commands/signing.h"
#include "packer/image_platform.h"
#include "packer/resources/product_settings.h"
#include "packer/resources/program_main.h"
#include "packer/stream/block_assembly.h"

namespace quarne {

// Called with a warning about the input that does not stop the build.
using warning_report = std::function<void(const std::string& warning)>;

// The most compression threads (libzstd workers) a build takes.
inline constexpr int max_threads = 64;

struct build_request {
  std::filesystem::path app_dir;
  std::string main_path;  // relative to app_dir
  std::filesystem::path output;
  std::filesystem::path launcher;
  int level = default_level;
  int workers = 1;  // libzstd workers; the output is the same for any number from 1 up
  int frames = 1;   // independent frames, at most this many (frames_auto: chosen for the payload)
  // With frames: frame 0's content is the other frames' dictionary (the
  // shared-dictionary layout); false: each frame stands alone.
  bool frame_dictionary = true;
  product_settings settings;                 // as check_settings accepts them
  std::optional<std::filesystem::path> splash;  // a PNG shown while the application starts
  std::vector<std::filesystem::path> icons;  // none (a program's or the default icon), one, or seven PNG files
  given_settings given;                      // which settings the options gave
  std::optional<std::uint16_t> subsystem;    // --subsystem; else a program's own, or the GUI one for a DLL
  std::optional<signing_request> signing;
  std::optional<linux_machine> arch;  // --arch: the machine a "#!" script's image is for (else x86-64)
  // The libraries the folder's programs need (packer/commands/bundled_deps.h).
  bool bundle_deps = false;   // --bundle-deps
  bool portable = false;      // --portable: the loader and the C library too (Linux)
  bool strict_deps = false;   // --strict-deps: a library found nowhere is an error
  std::vector<std::filesystem::path> deps_paths;  // --deps-path
  progress_report progress;  // may be empty
  warning_report warn;       // may be empty
  // Called with the number of frames a --frames auto build chose; may be empty.
  std::function<void(int frames)> frames_chosen;
};

// The image a main makes: a Linux image for an ELF executable for x86-64 or
// aarch64, for that machine, or for a "#!" script (a file only; a link to
// one is refused later), for arch or else x86-64; a Windows image for
// anything else, which the Windows checks then take or refuse. Throws
// input_error for an ELF file that is no such executable (naming its
// machine), and for an ELF executable or a Windows program of another
// machine than arch.
image_target target_of_main(const std::filesystem::path& app_dir, std::string_view main_path,
                            std::optional<linux_machine> arch = std::nullopt);

// Builds the packed image and puts it at request.output through a temporary
// file beside it, so that a failure never leaves a partial image under that
// name. Throws input_error for bad input, other exceptions for other failures.
void build_package(const build_request& request);

}  // namespace quarne
