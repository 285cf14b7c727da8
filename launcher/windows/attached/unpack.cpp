#include "launcher/windows/attached/unpack.h"

#include <windows.h>

#include "format/little_endian.h"
#include "launcher/common/attached_reader.h"
#include "launcher/common/decode_ahead.h"
#include "launcher/common/entry_name_check.h"
#include "launcher/windows/attached/frames.h"
#include "launcher/windows/paths/long_path.h"
#include "launcher/common/path_spec.h"
#include "launcher/windows/process/fatal_reports.h"
#include "launcher/windows/process/target_dir.h"
#include "launcher/windows/process/user_only.h"
#include "launcher/common/bounded_text.h"
#include "launcher/windows/runtime/runtime.h"
#include "launcher/common/report_texts.h"

wchar_t entry_name[entry_name_capacity];
wchar_t entry_path[entry_path_capacity];
wchar_t main_dll_path[main_dll_path_capacity];

static unsigned char write_chunk[write_chunk_size];
entry_slot main_slot = {&attached_reader, entry_name, entry_path, write_chunk, nullptr};

// Directories known to exist, seeded with the user's profile folder, so that a
// directory once made or found costs no further system call.
constexpr size_t created_dirs_limit = 1024;
static wchar_t* created_dirs[created_dirs_limit];
static size_t created_dirs_count = 0;
static bool home_remembered = false;

void forget_created_dirs() {
  for (size_t i = 0; i < created_dirs_count; ++i) rt_free(created_dirs[i]);
  created_dirs_count = 0;
  home_remembered = false;
}

// One place stays kept for the profile folder until it is remembered.
static void remember_directory(const wchar_t* directory) {
  if (created_dirs_count == created_dirs_limit - (home_remembered ? 0 : 1)) return;
  size_t length = wide_length(directory);
  auto* copy = static_cast<wchar_t*>(rt_alloc((length + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return;
  for (size_t i = 0; i <= length; ++i) copy[i] = directory[i];
  created_dirs[created_dirs_count++] = copy;
}

static bool is_known_directory(const wchar_t* directory) {
  for (size_t i = 0; i < created_dirs_count; ++i)
    if (wide_equal(created_dirs[i], directory)) return true;
  return false;
}

// The folder the entries are written below (compose_entry_path's root).
static const wchar_t* entries_root = nullptr;

// True when directory is root or lies below it.
static bool is_within(const wchar_t* directory, const wchar_t* root) {
  size_t length = wide_length(root);
  for (size_t i = 0; i < length; ++i)
    if (directory[i] != root[i]) return false;
  return directory[length] == L'\0' || directory[length] == L'\\';
}

// Makes sure one directory exists, remembering it in created_dirs.
static bool ensure_directory(const wchar_t* directory) {
  // The profile folder joins the list before any folder outside the entries'
  // root is looked at, so that a walk up stops there and never makes it or a
  // folder above it. Not before: the root is a folder of this run, below
  // which the profile folder cannot lie, and the lookup loads SHELL32.dll,
  // which would cost every start more than all its folders.
  if (!home_remembered && (entries_root == nullptr || !is_within(directory, entries_root))) {
    static wchar_t home[4096];
    wchar_t spec[placeholder_spec_capacity];
    placeholder_spec(spec, path_placeholder::home);
    if (!expand_path_spec(home, spec, 4096)) fatal_expand_error(spec);
    home_remembered = true;
    remember_directory(home);
  }
  if (is_known_directory(directory)) return true;
  if (directory[0] != L'\0' && directory[1] == L':' && directory[2] == L'\0') return true;
  wchar_t long_form[long_path_capacity];
  if (!CreateDirectoryW(long_path(long_form, directory), user_only_security()) && GetLastError() != ERROR_ALREADY_EXISTS)
    return false;
  remember_directory(directory);
  return true;
}

// Threads that unpack frames at once make their folders one at a time.
static SRWLOCK folders_lock = SRWLOCK_INIT;

static bool create_containing_dirs_alone(const wchar_t* file_path) {
  wchar_t directory[entry_path_capacity];
  wide_copy_or_stop(directory, file_path);
  long long cut = wide_last_backslash(directory);
  if (cut < 1) return true;
  directory[cut] = L'\0';
  if (ensure_directory(directory)) return true;
  // Up to the nearest folder that exists or can be made, then down again
  // making the ones below it, in one buffer: a name may nest some 500
  // folders, and a buffer per level would overrun the image's 1 MiB stack.
  size_t levels = 0;
  for (long long up = wide_last_backslash(directory); up >= 1; up = wide_last_backslash(directory)) {
    directory[up] = L'\0';
    ++levels;
    if (ensure_directory(directory)) break;
  }
  bool made = false;
  for (; levels > 0; --levels) {
    directory[wide_length(directory)] = L'\\';
    made = ensure_directory(directory);
  }
  return made;
}

bool create_containing_dirs(const wchar_t* file_path) {
  AcquireSRWLockExclusive(&folders_lock);
  bool made = create_containing_dirs_alone(file_path);
  ReleaseSRWLockExclusive(&folders_lock);
  return made;
}

// The slot reader's next name into the slot's name buffer.
bool read_entry_name(entry_slot& slot) { return read_entry_name_units(*slot.reader, slot.name); }

uint64_t read_entry_size(entry_slot& slot) {
  unsigned char bytes[8];
  read_from(*slot.reader, bytes, 8);
  return get_le(bytes, 8);
}

void compose_entry_path(entry_slot& slot, const wchar_t* root) {
  if (entries_root != root) entries_root = root;  // the same root on every thread of one unpacking
  // Before the path exists: a name the system would resolve outside the
  // folder, or to a device or a stream, is never handed to it.
  if (const char* refusal = entry_name_refusal(slot.name, entry_name_rules::windows))
    fatal_path_error(entry_name_report_before, slot.name, refusal);
  slot.path[0] = L'\0';
  wide_append_or_stop(slot.path, entry_path_capacity, root);
  wide_append_or_stop(slot.path, entry_path_capacity, L"\\");
  wide_append_or_stop(slot.path, entry_path_capacity, slot.name);
}

// An entry whose file is already there. The same name again (in any letter
// case) is a repeated entry, which overwrites what came before; any other
// name the system matched, a short name aliasing another entry's file on
// NTFS, ends the run naming the entry and the file the system found, so that
// no entry ever overwrites another's file. True for a repeat; a folder there
// is a file that cannot be opened, as before (false).
static bool existing_file_is_a_repeat(entry_slot& slot, const wchar_t* path) {
  wchar_t long_form[long_path_capacity];
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(long_path(long_form, path), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  found.cFileName[MAX_PATH - 1] = L'\0';
  const wchar_t* leaf = slot.name;
  for (const wchar_t* c = slot.name; *c != L'\0'; ++c)
    if (*c == L'\\') leaf = c + 1;
  if (CompareStringOrdinal(found.cFileName, -1, leaf, -1, TRUE) == CSTR_EQUAL) return true;
  wchar_t names[entry_name_capacity + MAX_PATH + 64];  // on each thread its own
  names[0] = L'\0';
  if (wide_append(names, slot.name) && wide_append(names, L"' finds the existing file '") &&
      wide_append(names, found.cFileName))
    fatal_path_error("Error, entry '", names, "' in its folder; nothing is overwritten.\n");
  return false;
}

// A full disk is said as such, with the folder being filled: the system's
// code alone names neither, and a short write that reports success is how a
// disk that fills during a write shows itself.
static bool disk_is_full(DWORD error, DWORD left_unwritten) {
  if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) return true;
  ULARGE_INTEGER free_bytes = {};
  wchar_t long_form[long_path_capacity];
  return error == ERROR_WRITE_FAULT && entries_root != nullptr &&
         GetDiskFreeSpaceExW(long_path(long_form, entries_root), &free_bytes, nullptr, nullptr) &&
         free_bytes.QuadPart < left_unwritten;
}

[[noreturn]] static void fatal_write_error(DWORD error, DWORD left_unwritten) {
  if (disk_is_full(error, left_unwritten))
    fatal_path_error("Error, the disk is full: couldn't unpack file to target folder '", entries_root, "'.\n");
  fatal_error_with_code(report_unpack_failed, error);
}

void write_entry_file(entry_slot& slot, const wchar_t* path, uint64_t size, existing_file existing) {
  create_containing_dirs(path);
  // The folder's own security, given, not left to inheritance: the same on
  // Windows, and kept where the file system does not inherit.
  wchar_t long_form[long_path_capacity];
  HANDLE file = CreateFileW(long_path(long_form, path), GENERIC_WRITE, FILE_SHARE_WRITE, user_only_security(),
                            existing == existing_file::replaced ? CREATE_ALWAYS : CREATE_NEW, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE && (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) &&
      existing_file_is_a_repeat(slot, path))
    file = CreateFileW(long_path(long_form, path), GENERIC_WRITE, FILE_SHARE_WRITE, user_only_security(), CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE && disk_is_full(GetLastError(), 0)) fatal_write_error(GetLastError(), 0);
  if (file == INVALID_HANDLE_VALUE) fatal_open_error(path);
  while (size > 0) {
    DWORD chunk = size < write_chunk_size ? static_cast<DWORD>(size) : static_cast<DWORD>(write_chunk_size);
    read_from(*slot.reader, slot.chunk, chunk);
    DWORD written = 0;
    if (!WriteFile(file, slot.chunk, chunk, &written, nullptr)) fatal_write_error(GetLastError(), chunk);
    // A short write that reports success would leave a corrupt file behind.
    if (written != chunk) fatal_write_error(ERROR_WRITE_FAULT, chunk - written);
    size -= chunk;
    if (worker_report_kept()) break;  // another thread failed: its report ends the run
  }
  CloseHandle(file);
}

void skip_entry_content(entry_slot& slot, uint64_t size) {
  while (size > 0) {
    uint64_t chunk = size < write_chunk_size ? size : write_chunk_size;
    read_from(*slot.reader, slot.chunk, chunk);
    size -= chunk;
  }
}

bool make_new_folder(const wchar_t* path) {
  // The folders above are made only when missing: a run's folder lies in an
  // existing temp folder, and a walk up would look up the profile folder.
  wchar_t long_form[long_path_capacity];
  bool made = CreateDirectoryW(long_path(long_form, path), user_only_security());
  DWORD error = made ? ERROR_SUCCESS : GetLastError();
  if (error == ERROR_PATH_NOT_FOUND && create_containing_dirs(path)) {
    made = CreateDirectoryW(long_path(long_form, path), user_only_security());
    error = made ? ERROR_SUCCESS : GetLastError();
  }
  if (error == ERROR_ALREADY_EXISTS)
    fatal_path_error(report_target_folder, path, report_target_exists);
  if (made) remember_directory(path);
  return made;
}

// Remembers the first entry's path as the main DLL's, and writes every entry.
static void write_entry_of_frame(entry_slot& slot, uint32_t, uint32_t entry, uint64_t size, void*) {
  if (entry == 0) wide_copy_or_stop(main_dll_path, slot.path);
  write_entry_file(slot, slot.path, size);
}

void unpack_attached_data(launch_role role, void (*after_main_entry)()) {
  if (role == launch_role::parent && attached_frame_count > 1) {
    close_reader(attached_reader);
    // The run's own folder: made here, never one that was there before.
    if (!make_new_folder(target_dir)) fatal_open_error(target_dir);
    unpack_frames(target_dir, write_entry_of_frame, nullptr);
    if (after_main_entry != nullptr) after_main_entry();  // every file is there by now
    return;
  }
  // The parent's one frame: decoded ahead on a thread of its own while this
  // one writes, where the process may use more than one processor. The
  // child reads the first name alone.
  static attached_reader_state ahead;
  bool two_threads = role == launch_role::parent && processors_to_use() > 1 && start_decoding_ahead(ahead);
  if (two_threads) main_slot.reader = &ahead;
  while (read_entry_name()) {
    compose_entry_path(target_dir);
    bool main_entry = main_dll_path[0] == L'\0';
    if (main_entry) {
      wide_copy_or_stop(main_dll_path, entry_path);
      if (role == launch_role::child) return;
      // The run's own folder: made here, never one that was there before.
      if (!make_new_folder(target_dir)) fatal_open_error(entry_path);
    }
    write_entry_file(entry_path, read_entry_size());
    if (main_entry && after_main_entry != nullptr) after_main_entry();
  }
  if (two_threads) {
    stop_decoding_ahead(ahead);
    main_slot.reader = &attached_reader;
  }
  close_attached_reader();
  if (role == launch_role::child) fatal_error(report_no_main_dll);
}
