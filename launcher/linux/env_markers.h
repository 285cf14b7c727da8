// The operations through which the Linux launcher reads, sets and removes
// the system's environment variables (launcher/common/env_marker_names.h).
// Values are UTF-16 inside the launcher and UTF-8 in the environment.
#pragma once

#include "launcher/common/env_marker_names.h"
#include "launcher/common/platform.h"

// get_env_marker, set_env_marker and unset_env_marker are declared in
// launcher/common/platform.h (a value that is not UTF-8 counts as absent).
// The value as it is, bytes unchanged (argv[0] need not be UTF-8).
void set_env_marker_bytes(const char* name, const char* value);

// Sets QUARNE_ONEFILE_DIRECTORY, the folder that holds the image, and
// QUARNE_ORIGINAL_ARGV0, typed, for the program about to start.
void set_application_variables(const char* typed);
