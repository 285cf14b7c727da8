#include "launch/stale_folders.h"

#include <windows.h>

#include "format/attached_data.h"
#include "paths/path_spec.h"
#include "process/target_dir.h"
#include "runtime/bounded_text.h"
#include "runtime/runtime.h"

// At most this many stale folders are removed per run, so that a run after a
// long series of kills does not spend its end removing all of them.
constexpr int stale_folders_per_run = 8;

// A path below the temp folder: the deepest an entry can be, and a name.
constexpr size_t sweep_path_capacity = target_dir_capacity + MAX_PATH;

static HANDLE sweep_thread = nullptr;
static wchar_t temp_folder[target_dir_capacity];
static wchar_t sweep_path[sweep_path_capacity];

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

// True when name is exactly onefile_<pid>_<time>, with a pid of 32 bits and
// a time of a signed 64-bit FILETIME.
static bool parse_target_name(const wchar_t* name, DWORD* pid, long long* start) {
  for (const char* prefix = target_folder_prefix; *prefix != '\0'; ++prefix, ++name)
    if (*name != static_cast<wchar_t>(*prefix)) return false;
  unsigned long long id = 0, time = 0;
  name = read_digits(name, process_id_max_digits, &id);
  if (name == nullptr || *name != L'_' || id > 0xFFFFFFFFULL) return false;
  name = read_digits(name + 1, start_time_max_digits, &time);
  if (name == nullptr || *name != L'\0' || time > 0x7FFFFFFFFFFFFFFFULL) return false;
  *pid = static_cast<DWORD>(id);
  *start = static_cast<long long>(time);
  return true;
}

static long long filetime_value(const FILETIME& time) {
  return static_cast<long long>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

// True when a process with this id runs that was started no later than start.
// Whatever cannot be told for sure counts as live.
static bool run_is_live(DWORD pid, long long start) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;  // that error: no such process
  FILETIME created, exited, kernel, user;
  bool live = WaitForSingleObject(process, 0) == WAIT_TIMEOUT &&
              (!GetProcessTimes(process, &created, &exited, &kernel, &user) || filetime_value(created) <= start);
  CloseHandle(process);
  return live;
}

// True while some process holds the folder without sharing its deletion (a
// running child, see hold_target_dir).
static bool folder_in_use(const wchar_t* folder) {
  HANDLE probe = CreateFileW(folder, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return true;
  CloseHandle(probe);
  return false;
}

static bool is_dot_name(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

static void cut_at_last_backslash(wchar_t* path) {
  long long cut = wide_last_backslash(path);
  if (cut >= 0) path[cut] = L'\0';
}

static bool delete_file(const wchar_t* path) {
  if (DeleteFileW(path)) return true;
  SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);  // a read-only file
  return DeleteFileW(path) != 0;
}

// Empties the folder in sweep_path of its files and links, and moves
// sweep_path down into its first real subfolder when it has one. Returns
// false when something in it could not be removed. A link is removed as a
// link or left, never followed.
static bool clear_files_or_descend(bool* descended) {
  *descended = false;
  size_t length = wide_length(sweep_path);
  if (!wide_append(sweep_path, L"\\*")) return false;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(sweep_path, &found);
  sweep_path[length] = L'\0';
  if (search == INVALID_HANDLE_VALUE) return true;
  bool cleared = true;
  do {
    if (is_dot_name(found.cFileName)) continue;
    sweep_path[length] = L'\0';
    if (!wide_append(sweep_path, L"\\") || !wide_append(sweep_path, found.cFileName)) {
      cleared = false;
      continue;
    }
    bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      cleared = (folder ? RemoveDirectoryW(sweep_path) != 0 : DeleteFileW(sweep_path) != 0) && cleared;
    } else if (folder) {
      *descended = true;
      break;
    } else {
      cleared = delete_file(sweep_path) && cleared;
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  if (!*descended) sweep_path[length] = L'\0';
  return cleared;
}

// Removes the folder in sweep_path with everything below it, one folder at a
// time from the deepest up, in this one buffer (names may nest hundreds of
// folders). Gives up at the first thing that cannot be removed.
static bool remove_folder_tree() {
  size_t root_length = wide_length(sweep_path);
  for (;;) {
    bool descended = false;
    if (!clear_files_or_descend(&descended)) return false;
    if (descended) continue;
    if (!RemoveDirectoryW(sweep_path)) return false;
    if (wide_length(sweep_path) == root_length) return true;
    cut_at_last_backslash(sweep_path);
  }
}

// Puts the folder found in the temp folder into sweep_path when it is stale.
static bool find_stale(const WIN32_FIND_DATAW& found) {
  DWORD pid = 0;
  long long start = 0;
  if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !parse_target_name(found.cFileName, &pid, &start))
    return false;
  sweep_path[0] = L'\0';
  if (!wide_append(sweep_path, temp_folder) || !wide_append(sweep_path, L"\\") ||
      !wide_append(sweep_path, found.cFileName))
    return false;
  return !wide_equal(sweep_path, target_dir) && !run_is_live(pid, start) && !folder_in_use(sweep_path);
}

static DWORD WINAPI sweep_stale_folders(void*) {
  if (!expand_path_spec(temp_folder, L"{TEMP}", target_dir_capacity)) return 0;
  wchar_t pattern[target_dir_capacity + 16];
  pattern[0] = L'\0';
  if (!wide_append(pattern, temp_folder) || !wide_append(pattern, L"\\onefile_*")) return 0;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  int swept = 0;
  do {
    if (!find_stale(found)) continue;
    remove_folder_tree();  // what cannot go now stays for a later run
    ++swept;
  } while (swept < stale_folders_per_run && FindNextFileW(search, &found));
  FindClose(search);
  return 0;
}

void start_stale_folder_sweep() { sweep_thread = CreateThread(nullptr, 0, sweep_stale_folders, nullptr, 0, nullptr); }

void finish_stale_folder_sweep() {
  if (sweep_thread == nullptr) return;
  WaitForSingleObject(sweep_thread, INFINITE);
  CloseHandle(sweep_thread);
  sweep_thread = nullptr;
}

void hold_target_dir() {
  CreateFileW(target_dir, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}
