// Process-wide state shared by the stages of the launch sequence.
#pragma once

#include <windows.h>

#include <cstddef>

inline constexpr size_t target_dir_capacity = 4096;

// The target directory, no trailing backslash; complete before the console
// control handler can use it.
extern wchar_t target_dir[target_dir_capacity];

// The launcher's entry function: the whole sequence of both roles.
int run_launcher();
