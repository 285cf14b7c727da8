#include "launcher/windows/process/report_box.h"

#include <windows.h>

bool image_is_console() {
  auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const unsigned char* optional_header = base + dos->e_lfanew + 24;
  constexpr int subsystem_offset = 68;
  constexpr unsigned console_subsystem = 3;  // IMAGE_SUBSYSTEM_WINDOWS_CUI
  unsigned subsystem = optional_header[subsystem_offset] | optional_header[subsystem_offset + 1] << 8;
  return subsystem == console_subsystem;
}

// A handle that names an open file, pipe, console or device: not null, not
// INVALID_HANDLE_VALUE, and one the system knows the kind of.
static bool is_valid_standard_handle(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  SetLastError(NO_ERROR);
  return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

bool report_needs_a_box() {
  // The handles first: with either one valid, the image's header is never read.
  return !is_valid_standard_handle(STD_OUTPUT_HANDLE) && !is_valid_standard_handle(STD_ERROR_HANDLE) &&
         !image_is_console();
}

using message_box_function = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);

void show_report_box(const char* bytes, size_t count) {
  while (count > 0 && (bytes[count - 1] == '\n' || bytes[count - 1] == '\r')) --count;
  static wchar_t text[8192 + 1];
  int units = count == 0 ? 0 : MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(count), text, 8192);
  text[units > 0 ? units : 0] = L'\0';
  static wchar_t title[MAX_PATH + 1];
  DWORD length = GetModuleFileNameW(nullptr, title, MAX_PATH);
  title[length < MAX_PATH ? length : MAX_PATH] = L'\0';
  const wchar_t* name = title;
  for (const wchar_t* at = title; *at != L'\0'; ++at)
    if (*at == L'\\' || *at == L'/') name = at + 1;
  HMODULE user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (user32 == nullptr) return;
  auto message_box = reinterpret_cast<message_box_function>(reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxW")));
  if (message_box != nullptr) message_box(nullptr, text, name, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}
