// How a packed image numbers its resources, all language neutral: the icons
// as RT_ICON 1..7 in the order of icon_sizes, their group as RT_GROUP_ICON 1,
// RT_VERSION 1 and RT_MANIFEST 1; the attached data's place is in
// format/attached_data.h.
#pragma once

#include <cstdint>

namespace quarne {

inline constexpr std::uint16_t resource_type_icon = 3;         // RT_ICON
inline constexpr std::uint16_t resource_type_group_icon = 14;  // RT_GROUP_ICON
inline constexpr std::uint16_t resource_type_version = 16;     // RT_VERSION
inline constexpr std::uint16_t resource_type_manifest = 24;    // RT_MANIFEST

// The id of the one resource of its type: the icon group, the version and
// the manifest.
inline constexpr std::uint16_t single_resource_id = 1;
// The first icon's id; the others follow it.
inline constexpr std::uint16_t first_icon_id = 1;

}  // namespace quarne
