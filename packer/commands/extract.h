// `quarne-pack extract`: writes the files the launcher writes below its
// target folder, without running anything. Entries are written in stored
// order up to the terminator; "\" in a name makes folders; a later entry
// whose name repeats an earlier one, letter case ignored as Windows ignores
// it, overwrites that file under the first spelling. Names that would leave
// the folder or mean something else on Windows are refused, not written.
#pragma once

#include <cstddef>
#include <filesystem>

#include "packer/commands/packed_image.h"

namespace quarne {

struct extract_result {
  std::size_t entries = 0;
  std::size_t files = 0;  // fewer when names repeat
};

// Extracts into dir, which must not exist or be an empty folder. The files
// are made in a staging folder beside it and renamed into place at the end,
// so a failure leaves nothing behind. Throws input_error or attached_error.
extract_result extract_image(const packed_image& image, const std::filesystem::path& dir);

}  // namespace quarne
