// The RT_VERSION resource of a packed image: one VS_VERSIONINFO block.
//
//   VS_VERSION_INFO   fixed file info: file and product version from the
//                     settings, flags mask 0x3F, flags 0, OS VOS__WINDOWS32,
//                     type VFT_APP, no subtype, no date
//     StringFileInfo
//       000004b0      CompanyName, ProductName, FileDescription (the product
//                     name unless a program main gave its own),
//                     ProductVersion, FileVersion (both "A.B.C.D" unless a
//                     program main gave its own texts),
//                     OriginalFilename (internal name + ".exe"), InternalName
//     VarFileInfo
//       Translation   language 0x0000, code page 0x04B0
//
// Every node is wLength, wValueLength, wType, a UTF-16 key with its zero, and
// its value and children, each starting on a 32-bit boundary. wLength covers
// the node up to the end of its last child, not the padding after it.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "packer/byte_order.h"
#include "packer/resources/product_settings.h"

namespace quarne {

// Settings as check_settings accepts them.
bytes version_resource(const product_settings& settings);

// The strings of a version resource's string tables (UTF-8), in order, for
// reading back what an image carries. Stops quietly at anything malformed.
std::vector<std::pair<std::string, std::string>> version_strings(std::span<const std::uint8_t> resource);

}  // namespace quarne
