// Starting a process from the test and benchmark programs under Wine.
// Header only, so that the fixtures packed as main DLLs can use it without
// the harness.
#pragma once

#include <windows.h>

#include <string>

namespace quarne::test {

// CreateProcessW, tried again when Wine's own start of the new process
// fails. Under heavy load a new Wine process now and then ends inside Wine's
// start-up, before its image's first instruction, and CreateProcessW fails
// with ERROR_INTERNAL_ERROR; nothing of the program has run, so starting it
// again is the same start. Any other failure, or that one four times, returns
// false with the error in GetLastError. CreateProcessW may write into the
// command line, so every try gets a fresh copy.
inline bool start_process(const wchar_t* program, const std::wstring& command_line, bool inherit_handles, DWORD flags,
                          void* environment, const wchar_t* current_dir, STARTUPINFOW* startup,
                          PROCESS_INFORMATION* process) {
  for (int attempt = 1;; ++attempt) {
    std::wstring line = command_line;
    if (CreateProcessW(program, line.data(), nullptr, nullptr, inherit_handles ? TRUE : FALSE, flags, environment,
                       current_dir, startup, process))
      return true;
    DWORD error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR || attempt == 4) {
      SetLastError(error);
      return false;
    }
  }
}

}  // namespace quarne::test
