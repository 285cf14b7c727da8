// Times the splash picture from outside, and what looking for one costs.
//   splash_wait PROGRAM ARGS...          starts PROGRAM, waits until a splash
//       window is visible (polled every millisecond), then until PROGRAM ends;
//       prints "MS EXIT_CODE", MS from the start to the visible splash (-1
//       when none showed before PROGRAM ended)
//   splash_wait --empty PROGRAM ARGS...  the reference: starts PROGRAM and
//       waits until it ends; prints "MS EXIT_CODE"
//   splash_wait --lookup N               what a launcher without a picture
//       does for the splash (looking for it, in this program's resources,
//       which hold none), N times; prints the microseconds of one time
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "launcher/windows/splash/splash.h"
#include "tests/win/support/start_process.h"

namespace {

double seconds_now() {
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

bool splash_visible() {
  HWND window = FindWindowW(L"QuarneOnefileSplash", nullptr);
  return window != nullptr && IsWindowVisible(window);
}

int run(int argc, wchar_t** argv, int first, bool wait_for_splash) {
  std::wstring line;
  for (int i = first; i < argc; ++i) line += (i > first ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  const double start = seconds_now();
  if (!quarne::test::start_process(argv[first], line, true, 0, nullptr, nullptr, &startup, &process)) return 2;
  double shown = -1;
  if (wait_for_splash)
    while (WaitForSingleObject(process.hProcess, 1) == WAIT_TIMEOUT)
      if (splash_visible()) {
        shown = (seconds_now() - start) * 1000;
        break;
      }
  WaitForSingleObject(process.hProcess, INFINITE);
  const double ended = (seconds_now() - start) * 1000;
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  std::printf("%.3f %lu\n", wait_for_splash ? shown : ended, code);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 3 && std::wcscmp(argv[1], L"--lookup") == 0) {
    const long times = std::wcstol(argv[2], nullptr, 10);
    const double start = seconds_now();
    for (long i = 0; i < times; ++i) start_splash();
    std::printf("%.4f\n", (seconds_now() - start) * 1e6 / static_cast<double>(times));
    return 0;
  }
  if (argc >= 3 && std::wcscmp(argv[1], L"--empty") == 0) return run(argc, argv, 2, false);
  if (argc >= 2) return run(argc, argv, 1, true);
  return 1;
}
