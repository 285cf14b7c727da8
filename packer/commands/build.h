// `quarne-pack build`: an application folder packed into a copy of the
// launcher image. The image carries exactly these resources, all language
// neutral: RT_ICON 1..7 and RT_GROUP_ICON 1 (packer/resources/icons.h),
// RT_VERSION 1 (packer/resources/version_resource.h), RT_MANIFEST 1
// (packer/resources/manifest.h) and the attached data as RT_RCDATA 27. The
// build settings are also written into the launcher's settings block
// (packer/resources/settings_patch.h). The PE checksum comes last, unless the
// image is signed after it (packer/commands/signing.h), which computes it again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "packer/commands/app_folder.h"
#include "packer/format/block_encoder.h"
#include "packer/resources/product_settings.h"
#include "packer/commands/signing.h"

namespace quarne {

inline constexpr std::uint16_t resource_name_one = 1;  // the icon group, version and manifest

// Called with the stream bytes compressed so far and the stream's size.
using progress_report = std::function<void(std::uint64_t done, std::uint64_t total)>;
// Called with a warning about the input that does not stop the build.
using warning_report = std::function<void(const std::string& warning)>;

// A temp folder this long (MAX_PATH) must leave room for every path the
// launcher writes below its target folder; the build warns otherwise.
inline constexpr std::size_t long_temp_folder_units = 260;

struct build_request {
  std::filesystem::path app_dir;
  std::string main_path;  // relative to app_dir
  std::filesystem::path output;
  std::filesystem::path launcher;
  int level = default_level;
  int workers = 1;  // libzstd workers; the output is the same for any number from 1 up
  product_settings settings;                 // as check_settings accepts them
  std::vector<std::filesystem::path> icons;  // none (the default icon), one, or seven PNG files
  std::optional<signing_request> signing;
  progress_report progress;  // may be empty
  warning_report warn;       // may be empty
};

// The attached data block of these files (in this order): the entry stream,
// compressed into one frame as it is read from disk.
bytes pack_block(const std::vector<app_file>& files, const frame_options& options, const progress_report& progress = {});

// Throws input_error unless the main DLL (files' first) is a PE32+ x86-64
// DLL exporting run_code.
void check_main_dll(const app_file& main);

// Warnings for paths the launcher could not write under a temp folder of
// long_temp_folder_units: the longest entry path beyond entry_path_max_units,
// or the main DLL's path beyond main_dll_path_max_units.
std::vector<std::string> long_path_warnings(const std::vector<app_file>& files);

// Builds the packed image and puts it at request.output through a temporary
// file beside it, so that a failure never leaves a partial image under that
// name. Throws input_error for bad input, other exceptions for other failures.
void build_package(const build_request& request);

}  // namespace quarne
