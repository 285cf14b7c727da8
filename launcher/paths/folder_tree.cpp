#include "launcher/paths/folder_tree.h"

#include <windows.h>

#include "launcher/runtime/bounded_text.h"

bool is_folder_not_link(unsigned long attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool is_real_folder(const wchar_t* path) {
  DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && is_folder_not_link(attributes);
}

bool is_anything_but_a_folder(const wchar_t* path) {
  DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !is_folder_not_link(attributes);
}

bool hold_folder(const wchar_t* path) {
  return CreateFileW(path, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr) != INVALID_HANDLE_VALUE;
}

bool folder_in_use(const wchar_t* path) {
  HANDLE probe = CreateFileW(path, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return true;
  CloseHandle(probe);
  return false;
}

static bool is_dot_name(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

static bool delete_file(const wchar_t* path) {
  if (DeleteFileW(path)) return true;
  SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);  // a read-only file
  return DeleteFileW(path) != 0;
}

// Empties the folder in path of its files and links, or moves path down into
// its first real subfolder. False when something could not be removed.
static bool clear_files_or_descend(wchar_t* path, size_t capacity, bool* descended) {
  *descended = false;
  size_t length = wide_length(path);
  if (!wide_append(path, capacity, L"\\*")) return false;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(path, &found);
  path[length] = L'\0';
  if (search == INVALID_HANDLE_VALUE) return true;
  bool cleared = true;
  do {
    if (is_dot_name(found.cFileName)) continue;
    path[length] = L'\0';
    if (!wide_append(path, capacity, L"\\") || !wide_append(path, capacity, found.cFileName)) {
      cleared = false;
      continue;
    }
    bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      cleared = (folder ? RemoveDirectoryW(path) != 0 : DeleteFileW(path) != 0) && cleared;
    } else if (folder) {
      *descended = true;
      break;
    } else {
      cleared = delete_file(path) && cleared;
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  if (!*descended) path[length] = L'\0';
  return cleared;
}

static void cut_at_last_backslash(wchar_t* path) {
  long long cut = wide_last_backslash(path);
  if (cut >= 0) path[cut] = L'\0';
}

bool remove_folder_tree(wchar_t* path, size_t capacity) {
  size_t root_length = wide_length(path);
  for (;;) {
    bool descended = false;
    bool cleared = clear_files_or_descend(path, capacity, &descended);
    if (descended) continue;
    if (!cleared || !RemoveDirectoryW(path)) {
      path[root_length] = L'\0';
      return false;
    }
    if (wide_length(path) == root_length) return true;
    cut_at_last_backslash(path);
  }
}
