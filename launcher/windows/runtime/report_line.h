// Composes one line of a report and writes it to a standard stream. Wide text
// is written as UTF-8 (a lone surrogate as U+FFFD), so a path is never cut
// short or dropped whatever characters it holds. The line is written in one
// piece unless it outgrows the buffer, in which case it goes out in several.
#pragma once

#include <cstddef>

#include "launcher/windows/runtime/runtime.h"

struct report_line {
  rt_stream stream;
  size_t used;
  char bytes[8192];
};

void report_begin(report_line& line, rt_stream stream);
void report_text(report_line& line, const char* text);
void report_wide(report_line& line, const wchar_t* text);
void report_signed(report_line& line, long long value);
void report_end(report_line& line);
