// The target folder of this run: where the parent unpacks and the child
// loads from. Written once by the launch sequence, before any stage reads it
// (the unpacking, the hand-off and the cleanup on the console handler's thread).
#pragma once

#include <cstddef>

inline constexpr size_t target_dir_capacity = 4096;

// No trailing backslash.
extern wchar_t target_dir[target_dir_capacity];
