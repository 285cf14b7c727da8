// Modification times of files and links themselves (a link's own, never its
// target's), in nanoseconds since 1970-01-01 UTC: what a Linux image keeps
// of each entry. Windows keeps them in 100 ns units.
#pragma once

#include <cstdint>
#include <filesystem>

namespace quarne {

// A whole second's time, kept as the nearest end where nanoseconds since 1970
// do not reach (before 1677, after 2262).
std::int64_t time_of_second(std::int64_t seconds);

// Throws input_error "<path>: cannot be read" when the time cannot be taken.
std::int64_t modification_time(const std::filesystem::path& path);
// Throws input_error "<path>: cannot set its time" when it cannot be set.
void set_modification_time(const std::filesystem::path& path, std::int64_t time);

}  // namespace quarne
