#include "launcher/linux/stamp.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "format/attached_data.h"
#include "format/linux_image.h"
#include "format/little_endian.h"
#include "format/reused_folder.h"
#include "launcher/linux/folder_tree.h"
#include "launcher/linux/unpack.h"
#include "launcher/linux/utf.h"
#include "launcher/common/platform.h"
#include "launcher/common/stamp_format.h"

namespace {

constexpr const char* stamp_file = reused_stamp_file_name;

// The entry's status change time: any write, truncation, mode or time change
// moves it, and no program can set it back. The modification time cannot
// serve: the unpacked files keep the times they were packed with.
long long change_time(const struct stat& state) {
  return static_cast<long long>(state.st_ctim.tv_sec) * 1000000000LL + state.st_ctim.tv_nsec;
}

// Adds the entry at path (below the folder) as it stands; false when it cannot.
bool add(stamp_data& stamp, int folder, const char* path) {
  struct stat state;
  wchar_t name[entry_name_max_units + 1] = {};
  if (fstatat(folder, path, &state, AT_SYMLINK_NOFOLLOW) != 0 || !append_utf16(name, entry_name_max_units + 1, path))
    return false;
  for (wchar_t* unit = name; *unit != L'\0'; ++unit)
    if (*unit == L'/') *unit = L'\\';
  stamp_add(stamp, name);
  stamp_set_entry_state(stamp, stamp.size, static_cast<uint64_t>(state.st_size), change_time(state));
  return true;
}

// Adds every file and link below the folder open as at, whose path below
// the root is path (length bytes), except main, the stamp itself and the
// run's lock file (format/linux_image.h); false
// when one cannot be added. A folder's own files and links come before its
// subfolders', so that a check visits each folder once.
bool add_tree(stamp_data& stamp, int root, int at, char* path, size_t length, const char* main) {
  DIR* entries = list_folder(at);
  if (entries == nullptr) return false;
  bool whole = true;
  for (int pass = 0; pass < 2; ++pass) {
    bool folders = pass == 1;
    rewinddir(entries);
    while (dirent* entry = readdir(entries)) {
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
          (length == 0 && (std::strcmp(name, stamp_file) == 0 || std::strcmp(name, run_folder_lock_name) == 0)))
        continue;
      size_t added = std::strlen(name) + (length > 0 ? 1 : 0);
      if (length + added + 1 > entry_bytes_capacity) {
        whole = false;
        continue;
      }
      std::snprintf(path + length, entry_bytes_capacity - length, length > 0 ? "/%s" : "%s", name);
      // The listing's type where the file system gives it, a lookup otherwise.
      struct stat state;
      bool known = entry->d_type != DT_UNKNOWN || fstatat(at, name, &state, AT_SYMLINK_NOFOLLOW) == 0;
      bool folder = known && (entry->d_type != DT_UNKNOWN ? entry->d_type == DT_DIR : S_ISDIR(state.st_mode));
      if (!known) {
        whole = false;
      } else if (folder && folders) {
        int below = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        whole = below >= 0 && add_tree(stamp, root, below, path, length + added, main) && whole;
        if (below >= 0) close(below);
      } else if (!folder && !folders && std::strcmp(path, main) != 0) {
        whole = add(stamp, root, path) && whole;
      }
      path[length] = '\0';
    }
  }
  closedir(entries);
  return whole;
}

// The folder of the entry checked last, kept open: the stamp lists a
// folder's entries together, so most are looked up by their last part alone.
struct open_folder {
  int handle;
  size_t length;  // of its path below the reused folder
  char path[entry_bytes_capacity];
};

void close_folder(open_folder& holder) {
  if (holder.handle >= 0) close(holder.handle);
  holder.handle = -1;
}

// The state of the entry at path (length bytes; its last "/" at last, or
// nullptr) below folder, without following it.
bool state_below(int folder, const char* path, size_t length, const char* last, open_folder& holder,
                 struct stat& state) {
  if (last == nullptr) return fstatat(folder, path, &state, AT_SYMLINK_NOFOLLOW) == 0;
  size_t folder_length = static_cast<size_t>(last - path);
  if (holder.handle < 0 || holder.length != folder_length || std::memcmp(holder.path, path, folder_length) != 0) {
    close_folder(holder);
    std::memcpy(holder.path, path, folder_length);
    holder.path[folder_length] = '\0';
    holder.length = folder_length;
    holder.handle = openat(folder, holder.path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (holder.handle < 0) return false;
  }
  return length > folder_length + 1 && fstatat(holder.handle, last + 1, &state, AT_SYMLINK_NOFOLLOW) == 0;
}

// The stamp's name of units UTF-16 units at bytes as a path below the folder
// ("/" between folders), its length and its last "/"; false when it is no
// valid name or does not fit. Most names are ASCII, copied unit by unit.
bool stamp_name_path(const unsigned char* bytes, size_t units, char (&path)[entry_bytes_capacity], size_t& length,
                     const char*& last) {
  last = nullptr;
  bool ascii = true;
  for (size_t k = 0; ascii && k < units; ++k) {
    auto unit = static_cast<uint16_t>(get_le(bytes + 2 * k, 2));
    ascii = unit != 0 && unit < 0x80;
    path[k] = unit == '\\' ? '/' : static_cast<char>(unit);
    if (path[k] == '/') last = path + k;
  }
  length = units;
  if (!ascii) {
    wchar_t name[entry_name_max_units + 1];
    for (size_t k = 0; k < units; ++k) {
      name[k] = static_cast<wchar_t>(get_le(bytes + 2 * k, 2));
      if (name[k] == L'\\') name[k] = L'/';
    }
    name[units] = L'\0';
    path[0] = '\0';
    if (!append_utf8(path, sizeof path, name)) return false;
    length = std::strlen(path);
    last = std::strrchr(path, '/');
  }
  path[length] = '\0';
  return true;
}

}  // namespace

bool write_folder_stamp(int folder, const char* main) {
  stamp_data stamp = {};
  stamp_begin(stamp);
  char path[entry_bytes_capacity] = {};
  bool whole = add(stamp, folder, main) && add_tree(stamp, folder, folder, path, 0, main);
  int file = !whole ? -1 : openat(folder, stamp_file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool written = file >= 0;
  for (size_t at = 0; written && at < stamp.size;) {
    ssize_t done = write(file, stamp.bytes + at, stamp.size - at);
    written = done > 0;
    if (written) at += static_cast<size_t>(done);
  }
  if (file >= 0) written = fsync(file) == 0 && close(file) == 0 && written;
  stamp_free(stamp);
  return written;
}

bool folder_matches_stamp(int folder, char* main, unsigned long capacity) {
  int file = openat(folder, stamp_file, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (file < 0) return false;
  struct stat state;
  stamp_data stamp = {};
  bool read_whole = fstat(file, &state) == 0 && S_ISREG(state.st_mode) && stamp_size_fits(static_cast<uint64_t>(state.st_size));
  if (read_whole) {
    unsigned char* at = stamp_grow(stamp, static_cast<size_t>(state.st_size));
    for (size_t done = 0; read_whole && done < stamp.size;) {
      ssize_t got = read(file, at + done, stamp.size - done);
      read_whole = got > 0;
      if (read_whole) done += static_cast<size_t>(got);
    }
  }
  close(file);
  bool matches = read_whole && stamp_check(stamp) && stamp_of_this_image(stamp);
  size_t offset = stamp_first(stamp);
  static open_folder holder;
  holder.handle = -1;
  static char path[entry_bytes_capacity];
  stamp_entry recorded;
  for (bool first = true; matches && stamp_next(stamp, offset, recorded); first = false) {
    size_t length = 0;
    const char* last = nullptr;
    struct stat entry;
    matches = stamp_name_path(recorded.name, recorded.name_units, path, length, last) &&
              state_below(folder, path, length, last, holder, entry) && !S_ISDIR(entry.st_mode) &&
              static_cast<uint64_t>(entry.st_size) == recorded.size && change_time(entry) == recorded.write_time;
    if (matches && first) matches = std::snprintf(main, capacity, "%s", path) < static_cast<int>(capacity);
  }
  stamp_free(stamp);
  close_folder(holder);
  return matches;
}

int hold_stamp(int folder) {
  int file = openat(folder, stamp_file, O_RDONLY | O_NOFOLLOW);
  if (file >= 0) flock(file, LOCK_SH);
  return file;
}

bool stamp_of_free_other_build(int folder, int& held) {
  held = openat(folder, stamp_file, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (held < 0) return false;
  unsigned char header[reused_stamp_header_size];
  const stamp_data stamp = {header, sizeof header, sizeof header, 0};
  bool other = read(held, header, sizeof header) == static_cast<ssize_t>(sizeof header) && stamp_header_is_valid(stamp) &&
               stamp_of_another_build(stamp) && flock(held, LOCK_EX | LOCK_NB) == 0;
  if (!other) close(held), held = -1;
  return other;
}
