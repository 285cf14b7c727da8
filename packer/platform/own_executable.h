// Where the running quarne-pack lies, for what it finds beside itself.
#pragma once

#include <filesystem>
#include <optional>

namespace quarne {

// The full path of the running program, or nullopt when the system will not
// say (no /proc, a path longer than Windows' 32767 units).
std::optional<std::filesystem::path> own_executable();

}  // namespace quarne
