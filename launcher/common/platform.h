// What the shared code takes from the launcher it is built into: the only
// way launcher/common/ reaches the system. Each platform's launcher defines
// these in its own folder: the Windows one in launcher/windows/runtime (the
// heap, the stop), launcher/windows/process (the reports) and
// launcher/windows/paths (paths, ids, the environment); the Linux one in
// launcher/linux (reports.cpp, path_spec.cpp, env_markers.cpp).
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
// {HOME}, {CACHE_DIR}, {PROGRAM}), all of it or nothing; false when it has
// none or it does not fit. The others are the shared path spec's
// (launcher/common/path_spec.cpp).
bool rt_append_placeholder(wchar_t* out, size_t capacity, path_placeholder which);

// This process's id, and the marker of this run's start that names the run
// with it (launcher/common/run_names.h): a FILETIME of now on Windows, the
// process's start in clock ticks after boot on Linux; -1 when unknown.
unsigned long rt_process_id();
long long rt_start_marker();

// The environment variables by a narrow (ASCII) name
// (launcher/common/env_marker_names.h). get_env_marker: a fresh heap copy of
// the value (release with rt_free), or nullptr when the variable is absent,
// empty, not text of the platform's encoding, or there is no memory.
wchar_t* get_env_marker(const char* name);
void set_env_marker(const char* name, const wchar_t* value);
void unset_env_marker(const char* name);

// True once a failure on another thread has ended the unpacking (its report
// waits to be written): the frames' threads stop taking entries.
bool rt_unpacking_stopped();

// One thread beside the calling one (launcher/common/decode_ahead.h), and the
// lock and the two conditions the two hand windows over with. One such
// thread at a time; false, with nothing started, where none can be had.
bool rt_start_helper_thread(void (*run)());
void rt_join_helper_thread();  // waits for the thread's end
enum class handover_signal { decoded_one, freed_one };
void rt_handover_lock();
void rt_handover_unlock();
// With the lock held: releases it until signal is given (or spuriously), then takes it again.
void rt_handover_wait(handover_signal signal);
void rt_handover_signal(handover_signal signal);
