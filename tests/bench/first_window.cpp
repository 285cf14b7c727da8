// The platform's price of a first window: a process that shows one popup
// window, of the class the splash window has (so that splash_wait sees it),
// and ends (exit code 3) once it is visible. The reference for the time from
// a start to the splash on screen beside the empty process's.
#include <windows.h>

int main() {
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"QuarneOnefileSplash";
  RegisterClassW(&window_class);
  HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, window_class.lpszClassName, L"", WS_POPUP, 0, 0, 64, 64, nullptr,
                                nullptr, window_class.hInstance, nullptr);
  if (window == nullptr) return 4;
  ShowWindow(window, SW_SHOWNOACTIVATE);
  // Visible for a moment, so that a poll every millisecond sees it.
  Sleep(100);
  return 3;
}
