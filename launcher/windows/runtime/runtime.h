// The launcher's runtime layer: every service the launcher takes from a
// runtime library goes through here (standard streams, number formatting and
// parsing, character widening, heap, process end), so that the C runtime can
// be replaced in this one place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/common/platform.h"

// The heap and the stop without report are declared in
// launcher/common/platform.h; decimal formatting and the comparison without
// letter case, which need no system, in launcher/common/bounded_text.h.

// Exit status of a stop without report. No other ending of the launcher uses it.
constexpr unsigned stop_exit_code = 0xDEAD;

enum class rt_stream { output, error };

// Writes bytes to the process's standard output or standard error handle:
// to a file or pipe as they are; to a console, UTF-8 written as UTF-16 text
// (one call should carry whole sequences). A missing handle or a failing
// write is ignored: the report has nowhere to go.
void rt_write(rt_stream stream, const char* bytes, size_t count);

// Ends the process with the given exit code.
[[noreturn]] void rt_exit(unsigned code);

// wcstoul with base 10: skips leading white space, takes one optional sign,
// then decimal digits. *end is set to the first character not taken (to text
// itself when there were no digits). *overflow is set when the digits exceed
// 4294967295; the result is then 4294967295. A minus sign negates modulo 2^32.
unsigned long rt_parse_decimal_ulong(const wchar_t* text, const wchar_t** end, bool* overflow);

// The conversion of one narrow character to a wide one. Only ASCII converts
// to exactly one wide character; any other byte fails.
bool rt_widen_char(char narrow, wchar_t* wide);

bool rt_is_wdigit(wchar_t c);

// The argument count and wide argument vector of the process: the command
// line split by the platform's rules (no wildcard expansion). The image's
// start-up sets them; elsewhere they are split on first use.
int rt_argc();
wchar_t** rt_argv();
void rt_set_arguments(int argc, wchar_t** argv);
