// What the Linux launcher's placeholders need beyond the environment.
#pragma once

#include <cstddef>

// argv[0] as typed, the value of {PROGRAM}; set before any expansion.
void set_typed_program(const char* argv0);
// Drops the slashes that end out, down to its character at first (so a
// folder value of "/" stays "/").
void remove_trailing_separators_from(wchar_t* out, size_t first);
