// The system's environment variables and the three operations through which
// all code reads, sets and removes them by a narrow (ASCII) name.
#pragma once

#include "launcher/common/env_marker_names.h"

// Set only while a splash shows: the name of the event that closes it.
inline constexpr const char* marker_splash = "QUARNE_ONEFILE_SPLASH";

// A fresh heap copy of the value (release with rt_free), or nullptr when the
// variable is absent, empty, longer than 32767 characters, or there is no memory.
wchar_t* get_env_marker(const char* name);
void set_env_marker(const char* name, const wchar_t* value);
void unset_env_marker(const char* name);
