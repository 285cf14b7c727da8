// The system's environment variables and the three operations through which
// all code reads, sets and removes them by a narrow (ASCII) name.
#pragma once

#include "launcher/common/env_marker_names.h"
#include "launcher/common/platform.h"

// Set only while a splash shows: the name of the event that closes it.
inline constexpr const char* marker_splash = "QUARNE_ONEFILE_SPLASH";

// get_env_marker, set_env_marker and unset_env_marker are declared in
// launcher/common/platform.h; a value longer than 32767 characters counts as
// absent.
