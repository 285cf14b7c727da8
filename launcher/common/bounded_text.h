// Bounded copies into fixed wide-character buffers. A capacity counts the
// terminating zero, so a buffer of capacity N holds at most N - 1 characters.
// A copy that does not fit is never cut short: the buffer is left as it was
// and the call says so, or, for the *_or_stop forms, the run ends with a stop
// without report. Nothing is ever written past the capacity.
#pragma once

#include <cstddef>

size_t wide_length(const wchar_t* text);

// Appends text at the end of what buffer holds (all of it or nothing).
bool wide_append(wchar_t* buffer, size_t capacity, const wchar_t* text);
bool wide_append_char(wchar_t* buffer, size_t capacity, wchar_t c);
// Replaces what buffer holds by text (all of it or nothing).
bool wide_copy(wchar_t* buffer, size_t capacity, const wchar_t* text);

void wide_append_or_stop(wchar_t* buffer, size_t capacity, const wchar_t* text);
void wide_copy_or_stop(wchar_t* buffer, size_t capacity, const wchar_t* text);

// Appends number in plain decimal ("%lld"), all of it or nothing.
bool wide_append_decimal(wchar_t* buffer, size_t capacity, long long number);

// Formats a signed number in plain decimal ("%lld") into out, terminated.
// Returns the length, or 0 when it does not fit in capacity bytes.
size_t rt_format_decimal(char* out, size_t capacity, long long value);

// Whole-string comparison without regard to the case of ASCII letters.
bool rt_equal_ignoring_ascii_case(const wchar_t* a, const wchar_t* b);

// Whole-string comparison, unit by unit, letter case significant.
bool wide_equal(const wchar_t* a, const wchar_t* b);

// Whole-string comparison of wide against ascii (ASCII text) without regard
// to the case of ASCII letters.
bool wide_equal_ascii_ignoring_case(const wchar_t* wide, const char* ascii);

// Index of the last backslash in text, or -1.
long long wide_last_backslash(const wchar_t* text);

// Array forms: the capacity comes from the array's own type.
template <size_t N>
bool wide_append(wchar_t (&buffer)[N], const wchar_t* text) { return wide_append(buffer, N, text); }
template <size_t N>
bool wide_copy(wchar_t (&buffer)[N], const wchar_t* text) { return wide_copy(buffer, N, text); }
template <size_t N>
void wide_append_or_stop(wchar_t (&buffer)[N], const wchar_t* text) { wide_append_or_stop(buffer, N, text); }
template <size_t N>
void wide_copy_or_stop(wchar_t (&buffer)[N], const wchar_t* text) { wide_copy_or_stop(buffer, N, text); }
