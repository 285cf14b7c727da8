// What the shared code takes from the launcher it is built into. Each
// platform's launcher implements these in its own folder (the Windows one in
// launcher/windows/runtime and launcher/windows/process, the Linux one in launcher/linux).
#pragma once

#include <cstddef>

// The message and a line break as the platform's fatal report; exit code 2.
[[noreturn]] void fatal_error(const char* message);

// Ends the process at once with the stop exit code: prints nothing, runs no exit handlers.
[[noreturn]] void rt_stop_without_report();

void* rt_alloc(size_t bytes);  // nullptr when there is no memory
void rt_free(void* block);

// Formats a signed number in plain decimal ("%lld") into out, terminated.
// Returns the length, or 0 when it does not fit in capacity bytes.
size_t rt_format_decimal(char* out, size_t capacity, long long value);

// Whole-string comparison without regard to the case of ASCII letters.
bool rt_equal_ignoring_ascii_case(const wchar_t* a, const wchar_t* b);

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
