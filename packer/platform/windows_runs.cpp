#include "packer/platform/windows_runs.h"

#include <windows.h>

#include <algorithm>
#include <system_error>

#include "packer/text/path_text.h"
#include "packer/text/shown_text.h"

namespace fs = std::filesystem;

namespace quarne {

namespace {

// A handle closed by scope.
struct handle_closer {
  HANDLE handle;
  ~handle_closer() {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

std::wstring_view variable_name(std::wstring_view entry) {
  // "=C:=C:\dir": a name may start with "=".
  return entry.substr(0, entry.find(L'=', 1));
}

// Lengths are passed because a view need not end in a zero.
bool same_name(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// This process's environment with the variables set over it, as the block
// CreateProcessW takes: "name=value" strings sorted by name, letter case
// ignored, each ending in a zero, and one more zero.
std::wstring environment_with(const std::vector<std::pair<std::wstring, std::wstring>>& variables) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    // The block ends with an empty string; the extra 1 steps over each entry's zero.
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) entries.emplace_back(entry);
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : variables) {
    // Dropping the old entry first keeps names unique: PATH replaces an inherited Path, and a name
    // given twice keeps its last value.
    std::erase_if(entries, [&](const std::wstring& entry) { return same_name(variable_name(entry), name); });
    entries.push_back(name + L"=" + value);
  }
  // Names are compared without their values: in whole entries "A-B=1" would sort before "A=1",
  // since "-" comes before "=".
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    const std::wstring_view x = variable_name(a), y = variable_name(b);
    return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()), TRUE) ==
           CSTR_LESS_THAN;
  });
  std::wstring out;
  for (const std::wstring& entry : entries) out += entry + L'\0';
  return out + L'\0';
}

}  // namespace

program_end run_program(const program_start& start, std::chrono::milliseconds limit) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  if (start.show) {
    startup.dwFlags |= STARTF_USESHOWWINDOW;
    startup.wShowWindow = *start.show;
  }
  std::wstring title = start.title;
  if (!title.empty()) startup.lpTitle = title.data();
  std::wstring environment = environment_with(start.variables);
  PROCESS_INFORMATION process = {};
  const auto started = std::chrono::steady_clock::now();
  // Wine now and then fails a start inside its own start-up, before any of
  // the program runs (ERROR_INTERNAL_ERROR); such a start is tried again.
  for (int attempt = 1;; ++attempt) {
    std::wstring command_line = start.command_line;
    if (CreateProcessW(start.program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                       CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup, &process))
      break;
    const DWORD error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR || attempt == 4)
      throw std::system_error(static_cast<int>(error), std::system_category(),
                              "cannot start " + shown_path(start.program));
  }
  handle_closer thread{process.hThread}, owner{process.hProcess};
  program_end end;
  if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
    end.in_time = false;
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  end.elapsed = std::chrono::steady_clock::now() - started;
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  end.exit_code = code;
  return end;
}

// The prefix switches off the system's own path clean-up, so the path is made absolute, with
// backslashes and without dot parts, beforehand. C:/a/../b becomes \\?\C:\b, and \\server\share
// becomes \\?\UNC\server\share.
std::wstring long_form(const fs::path& path) {
  const std::wstring full = fs::absolute(path).lexically_normal().make_preferred().wstring();
  if (full.starts_with(L"\\\\?\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

bool path_exists(const fs::path& path) {
  return GetFileAttributesW(long_form(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

namespace {

// Works depth first, because RemoveDirectoryW takes only an empty folder. Failures are not
// reported here; what could not be deleted keeps its parents in place.
void remove_long(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                   nullptr, 0);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring entry = folder + L"\\" + name;
      const DWORD attributes = found.dwFileAttributes;
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        remove_long(entry);
      } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        RemoveDirectoryW(entry.c_str());  // a link: removed, not followed
      } else {
        // DeleteFileW refuses a read-only file, so the attribute is cleared first.
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) SetFileAttributesW(entry.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(entry.c_str());
      }
    } while (FindNextFileW(search, &found));
    // The open search would hold the folder, so it is closed before the removal.
    FindClose(search);
  }
  RemoveDirectoryW(folder.c_str());
}

}  // namespace

// Success is judged by whether the folder is gone, so one that never existed also gives true.
bool remove_tree(const fs::path& folder) {
  remove_long(long_form(folder));
  return !path_exists(folder);
}

}  // namespace quarne
