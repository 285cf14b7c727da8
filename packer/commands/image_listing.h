// What `quarne-pack list` prints: an image's entries in stored order with
// their sizes, the totals, the frame's window and checksum, the build
// settings and whether the image is signed; as text for people or as JSON.
#pragma once

#include <string>

#include "packer/image/packed_image.h"

namespace quarne {

std::string listing_text(const packed_image& image, const block_listing& block, const image_settings& settings);
std::string listing_json(const packed_image& image, const block_listing& block, const image_settings& settings);

}  // namespace quarne
