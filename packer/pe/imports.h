// The DLLs a PE32+ image names in its import directory and its delay-load
// import directory, read without loading it.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "packer/pe/image.h"

namespace quarne::pe {

struct imported_dll {
  std::string name;  // as written, e.g. "KERNEL32.dll"
  bool delayed = false;
};

// The imports (in directory order) and then the delay-load imports. Throws
// format_error for directories that lie outside the file.
std::vector<imported_dll> read_imports(std::span<const std::uint8_t> image);

}  // namespace quarne::pe
