// Writes the build settings into the launcher's settings block
// (format/settings_block.h), the data the launcher's {COMPANY}, {PRODUCT}
// and {VERSION} expand to. The block is found by its magic in the raw data of
// the image's sections; there must be exactly one.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "packer/resources/product_settings.h"

namespace quarne {

// Overwrites the block's company, product and version fields with these
// settings, each zero-terminated and the rest of its field zeroed. Throws
// input_error when the image has no settings block, more than one, or one of
// another layout version, and setting_error for a value that does not fit its
// field.
void patch_settings(std::span<std::uint8_t> image, const product_settings& settings);
// The strings of the image's settings block that only the launcher reads.
// Throws input_error as patch_settings does for a block it cannot find.
// Images of layout 2 are read too (a DLL main, one frame).
struct settings_block_strings {
  std::string target, image_id;  // UTF-8
  std::uint32_t stream_layout = 0;  // stream_layout_one_frame or stream_layout_frame_table
};
settings_block_strings read_settings_block(std::span<const std::uint8_t> image);

// Writes the image id ({IMAGE_ID}, packer/stream/image_id.h) into the block.
void patch_image_id(std::span<std::uint8_t> image, const std::string& id);
// Writes how the attached block stores the entry stream (format/settings_block.h).
void patch_stream_layout(std::span<std::uint8_t> image, std::uint32_t layout);

}  // namespace quarne
