// What the Linux launcher's placeholders need beyond the environment.
#pragma once

#include <cstddef>

// argv[0] as typed, the value of {PROGRAM}; set before any expansion.
void set_typed_program(const char* argv0);
// Why the last expansion of a path spec that failed did, naming the
// placeholder ("{HOME} has no value: ..."); "" when it did not fail on one.
const char* expansion_failure();
// From now on {TEMP} stands for folder (kept by the caller), where
// programs may run (launcher/linux/run_place.h).
void set_temp_folder(const char* folder);
