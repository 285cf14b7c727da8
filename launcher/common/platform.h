// What the shared code takes from the launcher it is built into: the only
// way launcher/common/ reaches the system. Each platform's launcher defines
// these in its own folder (the Windows one in launcher/windows/runtime,
// launcher/windows/process and launcher/windows/paths, the Linux one in
// launcher/linux).
#pragma once

#include <cstddef>

#include "format/path_placeholders.h"

// The message and a line break as the platform's fatal report; exit code 2.
[[noreturn]] void fatal_error(const char* message);

// Ends the process at once with the stop exit code: prints nothing, runs no exit handlers.
[[noreturn]] void rt_stop_without_report();

void* rt_alloc(size_t bytes);  // nullptr when there is no memory
void rt_free(void* block);


// The separator between folders in the platform's paths: '\\' or '/'.
wchar_t rt_folder_separator();

// Appends the value of a placeholder that only the platform knows ({TEMP},
// {HOME}, {CACHE_DIR}, {PROGRAM}, {PID}, {TIME}), all of it or nothing;
// false when it has none or it does not fit. The others are the shared
// path spec's (launcher/common/path_spec.cpp).
bool rt_append_placeholder(wchar_t* out, size_t capacity, path_placeholder which);

// True once a failure on another thread has ended the unpacking (its report
// waits to be written): the frames' threads stop taking entries.
bool rt_unpacking_stopped();
