// What a packed image takes from a program main (an executable, not a DLL):
// its subsystem, its first icon group with the icons it names, the strings
// of its version resource and its manifest's requested execution level.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "packer/byte_order.h"
#include "packer/resources/icons.h"
#include "packer/resources/product_settings.h"

namespace quarne {

// The icons of a packed image: RT_ICON first_icon_id, first_icon_id + 1, ...
// and the RT_GROUP_ICON directory that names them by those ids.
struct icon_resources {
  std::vector<bytes> images;
  bytes group;
};
icon_resources icon_resources_of(const icon_set& icons);

struct program_resources {
  std::uint16_t subsystem = 0;
  std::optional<icon_resources> icons;  // when the program has a group whose icons are all there
  std::vector<std::pair<std::string, std::string>> version_strings;
  std::optional<product_version> fixed_product_version;  // the version resource's numbers
  std::string execution_level;                           // empty without a manifest that asks for one
  bool private_assemblies = false;                       // its manifest names assemblies beside it (not the system's)
};

// Throws pe::format_error for an image that is no PE32+ x86-64 program, or
// whose resource directory cannot be read. Resources it cannot make sense of
// are left out.
program_resources read_program_resources(std::span<const std::uint8_t> image);

// The settings an option gave: a program's own do not replace them.
struct given_settings {
  bool company = false, product = false, version = false, execution_level = false;
};

// Fills what the options left to the program: company, product, description,
// version and its texts, execution level. A value that the settings block or
// the manifest could not hold is left at its default.
void take_program_settings(product_settings& settings, const given_settings& given, const program_resources& program);

}  // namespace quarne
