// The placeholders of a target path spec: "{NAME}" stands for a value the
// launcher knows only at run time. Names match without regard to the case of
// ASCII letters. The packer checks a spec against these names; both
// launchers expand them.
#pragma once

#include <cstddef>

enum class path_placeholder { temp, home, cache_dir, program, program_base, program_dir, company, product, version, pid, time, image_id };

inline constexpr std::size_t path_placeholder_count = 12;

// Indexed by path_placeholder, in the order the packer's help names them.
inline constexpr const char* path_placeholder_names[path_placeholder_count] = {
    "TEMP", "HOME", "CACHE_DIR", "PROGRAM", "PROGRAM_BASE", "PROGRAM_DIR",
    "COMPANY", "PRODUCT", "VERSION", "PID", "TIME", "IMAGE_ID"};

inline constexpr const char* path_placeholder_name(path_placeholder which) {
  return path_placeholder_names[static_cast<std::size_t>(which)];
}
