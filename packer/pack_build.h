// `quarne-pack build`: an application folder packed into a copy of the
// launcher image. The image carries exactly these resources, all language
// neutral: RT_ICON 1..7 and RT_GROUP_ICON 1 (packer/icons.h), RT_VERSION 1
// (packer/version_resource.h), RT_MANIFEST 1 (packer/manifest.h) and the
// attached data as RT_RCDATA 27. The build settings are also written into the
// launcher's settings block (packer/settings_patch.h). The PE checksum comes
// last, unless the image is signed after it (packer/signing.h), which
// computes it again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "packer/app_folder.h"
#include "packer/attached_format.h"
#include "packer/product_settings.h"
#include "packer/signing.h"

namespace quarne {

inline constexpr std::uint16_t attached_resource_name = 27;
inline constexpr std::uint16_t resource_name_one = 1;  // the icon group, version and manifest
inline constexpr int default_level = 19;

struct build_request {
  std::filesystem::path app_dir;
  std::string main_path;  // relative to app_dir
  std::filesystem::path output;
  std::filesystem::path launcher;
  int level = default_level;
  product_settings settings;                 // as check_settings accepts them
  std::vector<std::filesystem::path> icons;  // none (the default icon), one, or seven PNG files
  std::optional<signing_request> signing;
};

// The highest compression level --level takes (the lowest is 1).
int max_level();

// The attached data block of these files (in this order): the entry stream,
// compressed into one frame as it is read from disk.
bytes pack_block(const std::vector<app_file>& files, int level);

// Builds the packed image and puts it at request.output through a temporary
// file beside it, so that a failure never leaves a partial image under that
// name. Throws input_error for bad input, other exceptions for other failures.
void build_package(const build_request& request);

}  // namespace quarne
