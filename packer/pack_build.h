// `quarne-pack build`: an application folder packed into a copy of the
// launcher image, as RT_RCDATA 27, language neutral.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "packer/app_folder.h"
#include "packer/attached_format.h"

namespace quarne {

inline constexpr std::uint16_t attached_resource_name = 27;
inline constexpr int default_level = 19;

struct build_request {
  std::filesystem::path app_dir;
  std::string main_path;  // relative to app_dir
  std::filesystem::path output;
  std::filesystem::path launcher;
  int level = default_level;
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
