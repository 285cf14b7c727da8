// Writes the build settings into the launcher's settings block
// (format/settings_block.h), the data the launcher's {COMPANY}, {PRODUCT}
// and {VERSION} expand to. The block is found by its magic in the raw data of
// a PE image's sections, or anywhere in an ELF launcher (the part of a Linux
// image before its attached block); there must be exactly one.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "packer/resources/product_settings.h"

namespace quarne {

// Overwrites the block's company, product, version and target fields and its
// main kind with these settings, each zero-terminated and the rest of its field zeroed. Throws
// input_error when the image has no settings block, more than one, or one of
// another layout version, and setting_error for a value that does not fit its
// field.
void patch_settings(std::span<std::uint8_t> image, const product_settings& settings);
// What the image's settings block holds that only the launcher reads (an
// older block, of layout 2, has a DLL main and one frame). Throws input_error as
// patch_settings does for a block it cannot find.
struct settings_block_strings {
  std::string company, product, version;  // UTF-8
  std::string target, image_id;     // UTF-8
  std::uint32_t main_kind = 0;      // main_kind_dll or main_kind_program (format/settings_block.h)
  std::uint32_t stream_layout = 0;  // stream_layout_one_frame or stream_layout_frame_table
};
settings_block_strings read_settings_block(std::span<const std::uint8_t> image);

// Writes the image id ({IMAGE_ID}, packer/stream/image_id.h) into the block.
void patch_image_id(std::span<std::uint8_t> image, const std::string& id);
// Writes how the attached block stores the entry stream (format/settings_block.h).
void patch_stream_layout(std::span<std::uint8_t> image, std::uint32_t layout);

}  // namespace quarne
