// `quarne-pack extract`: writes the files the launcher writes below its
// target folder, without running anything. Entries are written in stored
// order up to the terminator; "\" in a name makes folders; a later entry
// whose name repeats an earlier one, letter case ignored as Windows ignores
// it, overwrites that file under the first spelling. Names that would leave
// the folder or mean something else on Windows are refused, not written.
//
// From a Linux image, names are compared as they are (letter case counts),
// an executable entry gets execute bits where the umask leaves read bits,
// and a link entry becomes a symbolic link with its target text, never
// followed: an entry below a link's name is refused, and a later entry of
// the same name replaces the link rather than writing through it.
#pragma once

#include <cstddef>
#include <filesystem>

#include "packer/image/packed_image.h"
#include "packer/stream/entry_reader.h"

namespace quarne {

// Why an entry cannot be written safely from this image (its name, and for
// a Linux image its flags and size), or an empty string when it can.
std::string entry_problem(const packed_image& image, const entry_header& header);

struct extract_result {
  std::size_t entries = 0;
  std::size_t files = 0;  // fewer when names repeat
};

// Extracts into dir, which must not exist or be an empty folder. The files
// are made in a staging folder beside it and renamed into place at the end,
// so a failure leaves nothing behind. Throws input_error or attached_error.
extract_result extract_image(const packed_image& image, const std::filesystem::path& dir);

}  // namespace quarne
