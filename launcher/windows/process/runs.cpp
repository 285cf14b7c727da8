#include "launcher/windows/process/runs.h"

#include <windows.h>

#include "launcher/common/run_names.h"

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

bool append_run_suffix(wchar_t* buffer, size_t capacity, long long time) {
  return append_run_name(buffer, capacity, GetCurrentProcessId(), time);
}
