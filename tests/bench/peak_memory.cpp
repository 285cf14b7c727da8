// Starts a program, follows the peak working set of it and of the first child
// process it starts, until it ends, and prints
// "PROGRAM_PEAK_BYTES CHILD_PEAK_BYTES EXIT_CODE" (CHILD_PEAK_BYTES is 0 when
// no child was seen).
// Usage: peak_memory PROGRAM [ARGUMENTS...]
// A peak is read while its process still lives (it cannot be read once the
// process is gone), so both should stay alive a moment after the part being
// measured: a packaged application's parent waits for its child, and the
// child can be told to sleep.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>

#include "tests/win/support/start_process.h"

namespace {

// Raises peak to the process's peak working set; false when it cannot be read.
bool follow_peak(HANDLE process, SIZE_T& peak) {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(process, &counters, sizeof counters)) return false;
  if (counters.PeakWorkingSetSize > peak) peak = counters.PeakWorkingSetSize;
  return true;
}

HANDLE open_child_of(DWORD parent_id) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE child = nullptr;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && child == nullptr; more = Process32NextW(snapshot, &entry))
    if (entry.th32ParentProcessID == parent_id && entry.th32ProcessID != parent_id)
      child = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, entry.th32ProcessID);
  CloseHandle(snapshot);
  return child;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: peak_memory PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  // The arguments are quoted as they are; none of those the benchmarks pass holds a quote.
  std::wstring command_line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_line += L' ';
    command_line += L'"';
    command_line += argv[i];
    command_line += L'"';
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!quarne::test::start_process(argv[1], command_line, true, 0, nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "peak_memory: cannot start the program (error %lu)\n", GetLastError());
    return 3;
  }
  SIZE_T peak = 0, child_peak = 0;
  unsigned samples = 0;
  HANDLE child = nullptr;
  for (;;) {
    if (follow_peak(process.hProcess, peak)) ++samples;
    if (child == nullptr) child = open_child_of(process.dwProcessId);
    if (child != nullptr) follow_peak(child, child_peak);
    if (WaitForSingleObject(process.hProcess, 5) == WAIT_OBJECT_0) break;
  }
  DWORD exit_code = 0;
  GetExitCodeProcess(process.hProcess, &exit_code);
  if (samples == 0 || peak == 0) {
    std::fprintf(stderr, "peak_memory: the working set could not be read\n");
    return 4;
  }
  std::printf("%llu %llu %lu\n", static_cast<unsigned long long>(peak), static_cast<unsigned long long>(child_peak),
              exit_code);
  return 0;
}
