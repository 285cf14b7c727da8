// The splash picture of --splash: a PNG of at most splash_max_side pixels a
// side, stored for the launcher as format/splash_picture.h lays it out
// (premultiplied BGRA, rows top down), as RT_RCDATA splash_resource_id.
#pragma once

#include <filesystem>

#include "packer/byte_order.h"
#include "packer/resources/png_file.h"

namespace quarne {

// The resource data of a picture.
bytes splash_resource(const png_picture& picture);

// The resource data of a --splash file. Throws input_error naming the file
// for one that is no PNG or is too large.
bytes splash_resource_from_file(const std::filesystem::path& file);

// The picture's size in a resource's data; false when the data is not laid
// out as a splash picture.
bool splash_resource_size(std::span<const std::uint8_t> data, int& width, int& height);

}  // namespace quarne
