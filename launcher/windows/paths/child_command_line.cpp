#include "launcher/windows/paths/child_command_line.h"

#include <windows.h>

#include "launcher/windows/process/fatal_reports.h"
#include "launcher/windows/runtime/arguments.h"
#include "launcher/common/bounded_text.h"
#include "launcher/windows/runtime/runtime.h"
#include "launcher/common/report_texts.h"

wchar_t module_path[module_path_capacity];
wchar_t command_line_buffer[command_line_capacity];

void fill_module_path() {
  if (module_path[0] != L'\0') return;
  if (GetModuleFileNameW(nullptr, module_path, module_path_capacity) == 0) rt_stop_without_report();
  module_path[module_path_capacity - 1] = L'\0';
}

static bool needs_quotes(const wchar_t* argument) {
  for (; *argument != L'\0'; ++argument)
    if (*argument == L' ' || *argument == L'\t' || *argument == L'\n' || *argument == L'\v' || *argument == L'"')
      return true;
  return false;
}

static bool append_backslashes(wchar_t* line, size_t capacity, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (!wide_append_char(line, capacity, L'\\')) return false;
  return true;
}

static bool append_quoted(wchar_t* line, size_t capacity, const wchar_t* argument) {
  if (!wide_append_char(line, capacity, L'"')) return false;
  for (const wchar_t* at = argument;;) {
    size_t backslashes = 0;
    while (*at == L'\\') ++backslashes, ++at;
    if (*at == L'\0') {
      // Doubled, so that the closing quote stays a quote.
      if (!append_backslashes(line, capacity, 2 * backslashes)) return false;
      break;
    }
    if (*at == L'"') {
      if (!append_backslashes(line, capacity, 2 * backslashes + 1)) return false;
    } else if (!append_backslashes(line, capacity, backslashes)) {
      return false;
    }
    if (!wide_append_char(line, capacity, *at++)) return false;
  }
  return wide_append_char(line, capacity, L'"');
}

bool append_quoted_argument(wchar_t* line, size_t capacity, const wchar_t* argument) {
  size_t before = wide_length(line);
  bool fits = needs_quotes(argument) ? append_quoted(line, capacity, argument) : wide_append(line, capacity, argument);
  if (!fits) line[before] = L'\0';
  return fits;
}

enum class rebuilt { done, cannot_split, too_long };

static rebuilt rebuild_command_line() {
  int count = 0;
  wchar_t** arguments = rt_split_command_line(GetCommandLineW(), &count);
  if (arguments == nullptr) return rebuilt::cannot_split;
  command_line_buffer[0] = L'\0';
  fill_module_path();
  bool fits = true;
  for (int i = 0; i < count && fits; ++i) {
    const wchar_t* argument = i == 0 ? module_path : arguments[i];
    fits = (i == 0 || wide_append_char(command_line_buffer, command_line_capacity, L' ')) &&
           append_quoted_argument(command_line_buffer, command_line_capacity, argument);
  }
  rt_free(arguments);
  return fits ? rebuilt::done : rebuilt::too_long;
}

wchar_t* build_child_command_line() {
  rebuilt result = rebuild_command_line();
  if (result == rebuilt::cannot_split) fatal_error_with_code(report_split_failed, GetLastError());
  if (result == rebuilt::too_long) fatal_error("Error, child command line longer than 32767 characters.");
  return command_line_buffer;
}

bool try_build_child_command_line() { return rebuild_command_line() == rebuilt::done; }
