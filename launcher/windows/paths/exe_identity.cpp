#include "launcher/windows/paths/exe_identity.h"

#include <windows.h>

#include "launcher/common/bounded_text.h"
#include "launcher/windows/runtime/runtime.h"

namespace {

using final_path_function = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);

wchar_t* alloc_wide_or_stop(size_t units) {
  auto* buffer = static_cast<wchar_t*>(rt_alloc(units * sizeof(wchar_t)));
  if (buffer == nullptr) rt_stop_without_report();
  buffer[0] = L'\0';
  return buffer;
}

bool starts_with(const wchar_t* text, const wchar_t* prefix) {
  for (; *prefix != L'\0'; ++prefix, ++text)
    if (*text != *prefix) return false;
  return true;
}

// Replaces the path by the file's final path when the lookup succeeds and fits.
void take_final_path(wchar_t* path, size_t capacity) {
  HANDLE file = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  // Looked up at every call: systems without it keep the path as it is.
  auto lookup = reinterpret_cast<final_path_function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("Kernel32.dll"), "GetFinalPathNameByHandleW")));
  DWORD length = 0;
  wchar_t* final_path = nullptr;
  if (lookup != nullptr) {
    final_path = alloc_wide_or_stop(capacity);
    length = lookup(file, final_path, static_cast<DWORD>(capacity), 0);
  }
  CloseHandle(file);
  if (length > 0 && length < capacity) {
    final_path[length] = L'\0';
    wide_copy(path, capacity, final_path);
  }
  rt_free(final_path);
}

void remove_long_path_prefix(wchar_t* path) {
  if (starts_with(path, L"\\\\?\\") && path[4] != L'\0' && path[5] == L':') {
    size_t at = 0;
    do path[at] = path[at + 4];
    while (path[at++] != L'\0');
  } else if (starts_with(path, L"\\\\?\\UNC\\")) {
    size_t at = 2;
    do path[at] = path[at + 6];
    while (path[at++] != L'\0');
  }
}

}  // namespace

void shorten_dir_part(wchar_t* path, size_t capacity) {
  size_t length = wide_length(path);
  wchar_t* directory = alloc_wide_or_stop(length + 1);
  wide_copy(directory, length + 1, path);
  long long cut = wide_last_backslash(directory);
  const wchar_t* file_name = cut >= 0 ? path + cut + 1 : nullptr;
  if (cut >= 0) directory[cut] = L'\0';

  DWORD needed = GetShortPathNameW(directory, nullptr, 0);
  if (needed != 0) {
    wchar_t* short_form = alloc_wide_or_stop(needed + 1);
    DWORD written = GetShortPathNameW(directory, short_form, needed + 1);
    if (written != 0 && written <= needed) {
      short_form[written] = L'\0';
      wchar_t* result = alloc_wide_or_stop(capacity);
      bool fits = wide_copy(result, capacity, short_form) &&
                  (file_name == nullptr ||
                   (wide_append(result, capacity, L"\\") && wide_append(result, capacity, file_name)));
      if (fits) wide_copy(path, capacity, result);
      rt_free(result);
    }
    rt_free(short_form);
  }
  rt_free(directory);
}

void normalise_exe_path(wchar_t* path, size_t capacity) {
  take_final_path(path, capacity);
  remove_long_path_prefix(path);
  shorten_dir_part(path, capacity);
}
