// The list of the entries `quarne-pack build --bundle-deps` brought into a
// Windows image (a Linux image tells them by their folder). Only the packer
// reads it back, for `list` and `verify`; the launcher never looks it up.
// Plain constants only, like the other format headers.
//
//   resource = RT_RCDATA 29, language neutral; only in an image that
//              brought something in
//   data     = magic "QBIN", count (u32 LE), then count entry names, each as
//              its UTF-16LE units and a zero unit, in the entries' stored
//              order; nothing after the last name
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint16_t brought_in_resource_type = 10;  // RT_RCDATA
inline constexpr std::uint16_t brought_in_resource_id = 29;

inline constexpr std::uint8_t brought_in_magic[4] = {'Q', 'B', 'I', 'N'};
inline constexpr std::size_t brought_in_header_size = sizeof brought_in_magic + 4;
