// The child's command line: the parent's arguments re-quoted so that the
// platform's splitting gives them back, argv[0] replaced by the image's path.
#pragma once

#include <cstddef>

inline constexpr size_t module_path_capacity = 4096;
inline constexpr size_t command_line_capacity = 32768;

// This image's module file name; filled the first time it is needed.
extern wchar_t module_path[module_path_capacity];
extern wchar_t command_line_buffer[command_line_capacity];

// Fills module_path when it is still empty; a failure is a stop without report.
void fill_module_path();

// Rebuilds the command line into command_line_buffer and returns it. Empty
// arguments are dropped. A command line that cannot be split, or whose
// rebuilt form would exceed 32767 characters, ends the run with a fatal report.
wchar_t* build_child_command_line();
// The same without a report: false when the line cannot be built (the
// buffer's content is then of no use).
bool try_build_child_command_line();

// Appends one argument, quoted as needed, to a command line being built.
// False when it does not fit (the buffer then holds what it held before).
bool append_quoted_argument(wchar_t* line, size_t capacity, const wchar_t* argument);
