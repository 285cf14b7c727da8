#include "launcher/windows/process/runs.h"

#include <windows.h>

#include "format/attached_data.h"
#include "launcher/common/bounded_text.h"
#include "launcher/windows/runtime/runtime.h"

long long filetime_value(unsigned long low, unsigned long high) {
  return static_cast<long long>((static_cast<unsigned long long>(high) << 32) | low);
}

static long long filetime_value(const FILETIME& time) { return filetime_value(time.dwLowDateTime, time.dwHighDateTime); }

long long current_filetime() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return filetime_value(now);
}

bool run_is_live(unsigned long pid, long long start) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;  // that error: no such process
  FILETIME created, exited, kernel, user;
  bool live = WaitForSingleObject(process, 0) == WAIT_TIMEOUT &&
              (!GetProcessTimes(process, &created, &exited, &kernel, &user) || filetime_value(created) <= start);
  CloseHandle(process);
  return live;
}

// Reads 1 to max_digits decimal digits at text; returns where they end, or
// nullptr when there are none or too many.
static const wchar_t* read_digits(const wchar_t* text, size_t max_digits, unsigned long long* value) {
  size_t count = 0;
  *value = 0;
  for (; rt_is_wdigit(*text); ++text, ++count) {
    if (count == max_digits) return nullptr;
    *value = *value * 10 + static_cast<unsigned>(*text - L'0');
  }
  return count == 0 ? nullptr : text;
}

const wchar_t* read_run_suffix(const wchar_t* text, unsigned long* pid, long long* start) {
  unsigned long long id = 0, time = 0;
  text = read_digits(text, process_id_max_digits, &id);
  if (text == nullptr || *text != L'_' || id > 0xFFFFFFFFULL) return nullptr;
  text = read_digits(text + 1, start_time_max_digits, &time);
  if (text == nullptr || time > 0x7FFFFFFFFFFFFFFFULL) return nullptr;
  *pid = static_cast<unsigned long>(id);
  *start = static_cast<long long>(time);
  return text;
}

bool append_run_suffix(wchar_t* buffer, size_t capacity, long long time) {
  return wide_append_decimal(buffer, capacity, GetCurrentProcessId()) && wide_append_char(buffer, capacity, L'_') &&
         wide_append_decimal(buffer, capacity, time);
}
