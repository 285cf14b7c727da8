#include "launcher/process/fatal_reports.h"

#include <windows.h>

#include "launcher/runtime/report_line.h"

static report_line line;

void fatal_error(const char* message) {
  report_begin(line, rt_stream::output);
  report_text(line, message);
  report_text(line, "\n");
  report_end(line);
  rt_exit(2);
}

void fatal_error_with_code(const char* message, unsigned long code) {
  char* system_text = nullptr;  // stays null when the system has no text for the code
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                 nullptr, code, 0x0409, reinterpret_cast<char*>(&system_text), 0, nullptr);
  report_begin(line, rt_stream::error);
  report_text(line, message);
  report_text(line, " ([Error ");
  report_signed(line, static_cast<long>(static_cast<int>(code)));
  report_text(line, "] ");
  report_text(line, system_text != nullptr ? system_text : "(null)");
  report_text(line, ")\n");
  report_end(line);
  rt_exit(2);  // the system's text is not freed: the process ends here
}

// Writes the text before the path, the path and the text after it on standard error.
static void report_with_path(const char* before, const wchar_t* path, const char* after) {
  report_begin(line, rt_stream::error);
  report_text(line, before);
  report_wide(line, path);
  report_text(line, after);
  report_end(line);
}

void fatal_path_error(const char* before, const wchar_t* path, const char* after) {
  report_with_path(before, path, after);
  rt_exit(2);
}

void fatal_open_error(const wchar_t* entry_path) { fatal_path_error("Error, failed to open '", entry_path, "' for writing.\n"); }

void fatal_expand_error(const wchar_t* spec) {
  report_with_path("Error, couldn't runtime expand spec '", spec, "'.\n");
  rt_stop_without_report();
}
