// Whole files read into memory, for the inputs the packer reads at once: the
// launcher and main DLL images, icons, packed images, certificates and keys.
#pragma once

#include <filesystem>
#include <string>

#include "packer/byte_order.h"

namespace quarne {

// How a file that cannot be read is reported, after "<name>: ". `build`
// takes an input's size first and reports a missing one with the system's
// reason; the other commands report that the file cannot be opened.
enum class read_wording {
  opened,  // "cannot be opened", or "read error"
  sized,   // the system's reason when the size cannot be taken, else "cannot be read"
};

// The file's whole content. Throws input_error "<name>: <why>".
bytes read_file(const std::filesystem::path& path, const std::string& name,
                read_wording wording = read_wording::opened);

}  // namespace quarne
