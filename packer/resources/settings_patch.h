// Writes the build settings into the launcher's settings block
// (format/settings_block.h), the data the launcher's {COMPANY}, {PRODUCT}
// and {VERSION} expand to. The block is found by its magic in the raw data of
// the image's sections; there must be exactly one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "packer/resources/product_settings.h"

namespace quarne {

// The file offset of the image's one settings block. Throws input_error when
// there is none, more than one, or one of another layout version.
std::size_t find_settings_block(std::span<const std::uint8_t> image);

// Overwrites the block's company, product and version fields with these
// settings, each zero-terminated and the rest of its field zeroed. Throws
// input_error as find_settings_block does, and setting_error for a value that
// does not fit its field.
void patch_settings(std::span<std::uint8_t> image, const product_settings& settings);

}  // namespace quarne
