// The icon of a packed image: seven PNG images of 16, 24, 32, 48, 64, 128 and
// 256 pixels, each 8-bit RGBA (colour type 6), as RT_ICON 1..7, and the group
// directory that lists them, as RT_GROUP_ICON 1.
//
// The images come from one square PNG of at least 256 pixels, scaled down (with
// alpha-weighted filtering in sRGB), or from seven PNGs of exactly the seven
// sizes. Either way every image is decoded and written anew as RGBA.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "packer/byte_order.h"

namespace quarne {

inline constexpr std::array<int, 7> icon_sizes = {16, 24, 32, 48, 64, 128, 256};

// A square image, 4 bytes a pixel (R, G, B, A, not premultiplied), rows top down.
struct rgba_image {
  int size = 0;
  std::vector<std::uint8_t> pixels;
};

// The PNG of each size, in the order of icon_sizes.
struct icon_set {
  std::array<bytes, icon_sizes.size()> pngs;
};

// From one image of at least 256 pixels a side.
icon_set icons_from_image(const rgba_image& source);

// From --icon files: one of at least 256 pixels, or seven of the seven sizes in
// any order. Throws input_error naming the file and what is wrong with it.
icon_set icons_from_files(std::span<const std::filesystem::path> files);

// The RT_GROUP_ICON data of icons stored as RT_ICON resources from
// first_icon_id up, in size order (packer/resources/resource_ids.h).
bytes group_icon_directory(const icon_set& icons);

}  // namespace quarne
