// The names of the environment variables both launchers set for the
// application: the run's markers and what it learns about its start.
#pragma once

inline constexpr const char* marker_parent = "QUARNE_ONEFILE_PARENT";
inline constexpr const char* marker_start = "QUARNE_ONEFILE_START";
inline constexpr const char* marker_directory = "QUARNE_ONEFILE_DIRECTORY";
inline constexpr const char* marker_original_argv0 = "QUARNE_ORIGINAL_ARGV0";
