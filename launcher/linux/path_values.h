// What the Linux launcher's placeholders need beyond the environment.
#pragma once

#include <cstddef>

// argv[0] as typed, the value of {PROGRAM}; set before any expansion.
void set_typed_program(const char* argv0);
