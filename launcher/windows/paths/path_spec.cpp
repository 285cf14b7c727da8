// The placeholders' values on Windows (launcher/common/platform.h); the
// grammar around them is the shared path spec's (launcher/common/path_spec.cpp).
#include <windows.h>
#include <shlobj.h>

#include "launcher/windows/process/runs.h"
#include "launcher/common/bounded_text.h"
#include "launcher/windows/runtime/runtime.h"

namespace {

constexpr size_t folder_capacity = 264;

bool append_temp(wchar_t* out, size_t capacity) {
  size_t used = wide_length(out);
  DWORD room = static_cast<DWORD>(capacity - used);
  DWORD length = GetTempPathW(room, out + used);
  if (length == 0 || length > room - 1) {
    out[used] = L'\0';
    return false;
  }
  return true;
}

// SHGetFolderPathW, from SHELL32.dll loaded the first time a folder is asked
// for: most starts need none, and loading it costs a start more than the rest.
using folder_path_function = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);

folder_path_function shell_folder_path() {
  static folder_path_function found = nullptr;
  if (found == nullptr) {
    HMODULE shell = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (shell != nullptr)
      found = reinterpret_cast<folder_path_function>(reinterpret_cast<void*>(GetProcAddress(shell, "SHGetFolderPathW")));
  }
  return found;
}

// RegGetValueW, from KERNELBASE.dll, which every process has loaded already.
using registry_value_function = LSTATUS(WINAPI*)(HKEY, LPCWSTR, LPCWSTR, DWORD, LPDWORD, PVOID, LPDWORD);

registry_value_function registry_value() {
  HMODULE base = GetModuleHandleW(L"kernelbase.dll");
  if (base == nullptr) return nullptr;
  return reinterpret_cast<registry_value_function>(reinterpret_cast<void*>(GetProcAddress(base, "RegGetValueW")));
}

// True when text is a full path: a drive and a backslash, or a share.
bool is_full_path(const wchar_t* text) {
  bool drive = ((text[0] >= L'A' && text[0] <= L'Z') || (text[0] >= L'a' && text[0] <= L'z')) && text[1] == L':' &&
               text[2] == L'\\';
  return drive || (text[0] == L'\\' && text[1] == L'\\');
}

// The cheap route to a folder, without SHELL32.dll: what SHGetFolderPathW
// reads itself. The local application data folder is the user's "Local
// AppData" shell folder in the registry (REG_EXPAND_SZ, expanded in this
// process's environment); the profile folder is USERPROFILE, which the system
// sets for every logon. False when the route has no full path of an existing
// folder that fits the folder buffer, and SHELL32.dll then answers as before.
bool cheap_folder(wchar_t (&folder)[folder_capacity], int csidl) {
  wchar_t raw[folder_capacity];
  DWORD length = 0;
  if (csidl == CSIDL_LOCAL_APPDATA) {
    registry_value_function get_value = registry_value();
    DWORD bytes = sizeof raw;
    if (get_value == nullptr ||
        get_value(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                  L"Local AppData", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, raw,
                  &bytes) != ERROR_SUCCESS)
      return false;
    length = ExpandEnvironmentStringsW(raw, folder, folder_capacity);
  } else {
    length = GetEnvironmentVariableW(L"USERPROFILE", folder, folder_capacity) + 1;
  }
  // Beyond MAX_PATH SHGetFolderPathW fails; a '%' left is a variable this
  // environment lacks; and a folder that does not exist it does not give.
  if (length <= 1 || length > MAX_PATH) return false;
  for (const wchar_t* c = folder; *c != L'\0'; ++c)
    if (*c == L'%') return false;
  DWORD attributes = GetFileAttributesW(folder);
  return is_full_path(folder) && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool append_folder(wchar_t* out, size_t capacity, int csidl) {
  wchar_t folder[folder_capacity] = {};
  if (!cheap_folder(folder, csidl)) {
    folder[0] = L'\0';
    folder_path_function folder_path = shell_folder_path();
    if (folder_path == nullptr || folder_path(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK) return false;
  }
  return wide_append(out, capacity, folder);
}

}  // namespace

wchar_t rt_folder_separator() { return L'\\'; }

unsigned long rt_process_id() { return GetCurrentProcessId(); }

long long rt_start_marker() { return current_filetime(); }

bool rt_append_placeholder(wchar_t* out, size_t capacity, path_placeholder which) {
  switch (which) {
    case path_placeholder::temp: return append_temp(out, capacity);
    case path_placeholder::program: return wide_append(out, capacity, rt_argv()[0]);
    case path_placeholder::home: return append_folder(out, capacity, CSIDL_PROFILE);
    case path_placeholder::cache_dir: return append_folder(out, capacity, CSIDL_LOCAL_APPDATA);
    default: return false;
  }
}
