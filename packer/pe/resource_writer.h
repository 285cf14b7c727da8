// Writes a PE32+ image's resources: a new image that carries exactly the given
// resources in a .rsrc section of its own.
//
// Section layout: the type table, then one name table per type, then one
// language table per name, then the data entries, then the data. Entries are
// integer ids sorted ascending; every table has Characteristics 0,
// TimeDateStamp 0 and version 4.0; every data entry has code page 1252; each
// resource's data starts on an 8-byte boundary.
//
// A .rsrc section that is the image's last section (in the table, in the file
// and in memory) is replaced; otherwise a new section is added after the last
// one. The resource data directory, NumberOfSections, SizeOfImage,
// SizeOfInitializedData and the checksum are updated. Signed images and images
// with data after their last section are refused.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "packer/pe/image.h"

namespace quarne::pe {

struct resource {
  std::uint16_t type = 0;
  std::uint16_t name = 0;
  std::uint16_t language = 0;
  std::span<const std::uint8_t> data;
};

// Checks that write_resources can change this image; throws format_error saying why not.
void check_resource_target(std::span<const std::uint8_t> image);

// A copy of image whose resources are exactly these. Throws format_error for
// an image it cannot change, std::invalid_argument for duplicate resources.
std::vector<std::uint8_t> write_resources(std::span<const std::uint8_t> image, std::span<const resource> resources);

}  // namespace quarne::pe
