// Reads the resources of a PE32+ image: every (type, name, language) leaf of
// its resource directory, for `quarne-pack list` and `verify`.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "packer/pe/image.h"

namespace quarne::pe {

struct resource_entry {
  std::uint32_t type = 0;      // an integer id, or the directory offset of a name (named = true)
  std::uint32_t name = 0;
  std::uint32_t language = 0;
  bool named = false;          // some level uses a string name instead of an integer id
  std::uint32_t code_page = 0;
  std::span<const std::uint8_t> data;

  std::string describe() const;  // "type 10 name 27 language 0"
};

// The resources, in directory order. Throws format_error for a directory or
// data that lies outside the file, or tables nested deeper than three levels.
std::vector<resource_entry> read_resources(std::span<const std::uint8_t> image, const layout& l);

}  // namespace quarne::pe
