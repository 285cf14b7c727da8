#include "launcher/windows/attached/stamp.h"

#include <windows.h>

#include <cstring>

#include "format/attached_data.h"
#include "format/little_endian.h"
#include "format/reused_folder.h"
#include "launcher/windows/paths/folder_tree.h"
#include "launcher/windows/paths/long_path.h"
#include "launcher/windows/process/fatal_reports.h"
#include "launcher/windows/process/runs.h"
#include "launcher/windows/process/user_only.h"
#include "launcher/common/bounded_text.h"
#include "launcher/windows/runtime/runtime.h"

// A path below a folder: the deepest an entry can be, and a side name.
constexpr size_t stamp_path_capacity = entry_path_max_units + 1 + 32;

// The size and last-write time of the file at path; false when it is not a file.
static bool file_state(const wchar_t* path, uint64_t* size, long long* write_time) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  wchar_t long_form[long_path_capacity];
  if (!GetFileAttributesExW(long_path(long_form, path), GetFileExInfoStandard, &data) || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return false;
  *size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  *write_time = filetime_value(data.ftLastWriteTime.dwLowDateTime, data.ftLastWriteTime.dwHighDateTime);
  return true;
}

// The file in folder that entry names; false when the path does not fit.
static bool entry_file_path(wchar_t (&path)[stamp_path_capacity], const wchar_t* folder, const stamp_entry& entry) {
  path[0] = L'\0';
  return wide_append(path, folder) && wide_append(path, L"\\") && append_entry_name(path, stamp_path_capacity, entry);
}

bool stamp_refresh(stamp_data& stamp, const wchar_t* folder) {
  size_t offset = stamp_first(stamp);
  stamp_entry entry;
  while (stamp_next(stamp, offset, entry)) {
    wchar_t path[stamp_path_capacity];
    uint64_t size = 0;
    long long write_time = 0;
    if (!entry_file_path(path, folder, entry) || !file_state(path, &size, &write_time)) return false;
    stamp_set_entry_state(stamp, offset, size, write_time);
  }
  return true;
}

// path = folder, "\", the stamp's name, then suffix; false when it does not fit.
static bool stamp_path(wchar_t (&path)[stamp_path_capacity], const wchar_t* folder, const wchar_t* suffix) {
  path[0] = L'\0';
  return wide_append(path, folder) && wide_append(path, L"\\") &&
         wide_append(path, reinterpret_cast<const wchar_t*>(reused_stamp_name)) && wide_append(path, suffix);
}

bool stamp_write(const stamp_data& stamp, const wchar_t* folder) {
  wchar_t side[stamp_path_capacity], path[stamp_path_capacity];
  if (!stamp_path(side, folder, L".new") || !stamp_path(path, folder, L"")) return false;
  wchar_t long_side[long_path_capacity];
  HANDLE file = CreateFileW(long_path(long_side, side), GENERIC_WRITE, 0, user_only_security(), CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool written = true;
  for (size_t at = 0; written && at < stamp.size;) {
    DWORD piece = stamp.size - at > 0x100000 ? 0x100000 : static_cast<DWORD>(stamp.size - at);
    DWORD count = 0;
    written = WriteFile(file, stamp.bytes + at, piece, &count, nullptr) && count == piece;
    at += piece;
  }
  written = FlushFileBuffers(file) && written;
  CloseHandle(file);
  if (written && move_when_free(side, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  DeleteFileW(long_side);
  return false;
}

bool stamp_read(stamp_data& stamp, const wchar_t* folder) {
  stamp.size = 0;
  stamp.count = 0;
  wchar_t path[stamp_path_capacity];
  if (!stamp_path(path, folder, L"")) return false;
  wchar_t long_form[long_path_capacity];
  HANDLE file = CreateFileW(long_path(long_form, path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER length;
  bool read = GetFileSizeEx(file, &length) && length.QuadPart >= 0 && stamp_size_fits(static_cast<uint64_t>(length.QuadPart));
  if (read) {
    unsigned char* at = stamp_grow(stamp, static_cast<size_t>(length.QuadPart));
    for (size_t done = 0; read && done < stamp.size;) {
      DWORD count = 0;
      read = ReadFile(file, at + done, static_cast<DWORD>(stamp.size - done), &count, nullptr) && count > 0;
      done += count;
    }
  }
  CloseHandle(file);
  return read && stamp_check(stamp);
}

static bool entry_named(const stamp_entry& entry, const wchar_t* name) {
  for (size_t i = 0; i < entry.name_units; ++i)
    if (name[i] == L'\0' || static_cast<uint16_t>(get_le(entry.name + 2 * i, 2)) != static_cast<uint16_t>(name[i]))
      return false;
  return name[entry.name_units] == L'\0';
}

bool stamp_find(const stamp_data& stamp, const wchar_t* name, size_t& offset, stamp_entry& entry) {
  size_t at = offset;
  if (stamp_next(stamp, at, entry) && entry_named(entry, name)) {
    offset = at;
    return true;
  }
  for (at = stamp_first(stamp); stamp_next(stamp, at, entry);)
    if (entry_named(entry, name)) {
      offset = at;
      return true;
    }
  return false;
}

bool append_entry_name(wchar_t* buffer, size_t capacity, const stamp_entry& entry) {
  size_t used = wide_length(buffer);
  if (capacity == 0 || used >= capacity || entry.name_units > capacity - 1 - used) return false;
  for (size_t i = 0; i < entry.name_units; ++i) buffer[used + i] = static_cast<wchar_t>(get_le(entry.name + 2 * i, 2));
  buffer[used + entry.name_units] = L'\0';
  return true;
}

bool file_matches(const wchar_t* path, const stamp_entry& entry) {
  uint64_t size = 0;
  long long write_time = 0;
  return file_state(path, &size, &write_time) && size == entry.size && write_time == entry.write_time;
}

bool stamp_matches_folder(const stamp_data& stamp, const wchar_t* folder) {
  size_t offset = stamp_first(stamp);
  stamp_entry entry;
  while (stamp_next(stamp, offset, entry)) {
    wchar_t path[stamp_path_capacity];
    if (!entry_file_path(path, folder, entry) || !file_matches(path, entry)) return false;
  }
  return true;
}
