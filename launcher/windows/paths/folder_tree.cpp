#include "launcher/windows/paths/folder_tree.h"

#include <windows.h>
#include <winternl.h>

#include <cstddef>

#include "launcher/windows/paths/long_path.h"
#include "launcher/windows/process/user_only.h"
#include "launcher/windows/runtime/retry.h"

bool is_folder_not_link(unsigned long attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool is_real_folder(const wchar_t* path) {
  wchar_t long_form[long_path_capacity];
  DWORD attributes = GetFileAttributesW(long_path(long_form, path));
  return attributes != INVALID_FILE_ATTRIBUTES && is_folder_not_link(attributes);
}

bool is_anything_but_a_folder(const wchar_t* path) {
  wchar_t long_form[long_path_capacity];
  DWORD attributes = GetFileAttributesW(long_path(long_form, path));
  return attributes != INVALID_FILE_ATTRIBUTES && !is_folder_not_link(attributes);
}

// The attributes of what handle has open, as the file system tells them for
// the handle (a link opened as itself shows as a reparse point).
static bool attributes_of(HANDLE handle, DWORD* attributes) {
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return false;
  *attributes = tag.FileAttributes;
  return true;
}

void* open_folder_itself(const wchar_t* path, unsigned long access) {
  wchar_t long_form[long_path_capacity];
  HANDLE folder = CreateFileW(long_path(long_form, path), access | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return nullptr;
  DWORD attributes = 0;
  if (attributes_of(folder, &attributes) && is_folder_not_link(attributes) && is_real_folder(path)) return folder;
  CloseHandle(folder);
  return nullptr;
}

bool is_users_own_folder(const wchar_t* path) {
  HANDLE folder = open_folder_itself(path, READ_CONTROL);
  if (folder == nullptr) return false;
  bool own = object_is_users(folder);
  CloseHandle(folder);
  return own;
}

void* hold_folder(const wchar_t* path) {
  wchar_t long_form[long_path_capacity];
  HANDLE held = CreateFileW(long_path(long_form, path), FILE_LIST_DIRECTORY | READ_CONTROL,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  return held != INVALID_HANDLE_VALUE ? held : nullptr;
}

bool folder_in_use(const wchar_t* path) {
  wchar_t long_form[long_path_capacity];
  HANDLE probe = CreateFileW(long_path(long_form, path), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return true;
  CloseHandle(probe);
  return false;
}

// Opening an entry by its name relative to the folder that listed it: no
// path is looked up again, so no folder above it can be swapped meanwhile.
using nt_create_file_call = LONG(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, IO_STATUS_BLOCK*, LARGE_INTEGER*,
                                         ULONG, ULONG, ULONG, ULONG, void*, ULONG);
static void* volatile nt_create_file = nullptr;  // looked up once; two threads may both look it up

// Rights on an entry: to read its attributes, list it, delete it and clear a read-only attribute.
constexpr DWORD entry_access = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | FILE_LIST_DIRECTORY | SYNCHRONIZE;

static HANDLE open_entry(HANDLE folder, const wchar_t* name, ULONG name_bytes, bool as_folder) {
  if (nt_create_file == nullptr)
    nt_create_file = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateFile"));
  if (nt_create_file == nullptr || name_bytes > 0xfffe) return nullptr;
  UNICODE_STRING text = {static_cast<USHORT>(name_bytes), static_cast<USHORT>(name_bytes), const_cast<wchar_t*>(name)};
  OBJECT_ATTRIBUTES object = {};
  object.Length = sizeof object;
  object.RootDirectory = folder;
  object.ObjectName = &text;
  object.Attributes = OBJ_CASE_INSENSITIVE;
  IO_STATUS_BLOCK status = {};
  HANDLE entry = nullptr;
  // A folder being walked may not be renamed or removed by anyone else meanwhile.
  ULONG share = FILE_SHARE_READ | FILE_SHARE_WRITE | (as_folder ? 0 : FILE_SHARE_DELETE);
  ULONG options = FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT;
  LONG result = reinterpret_cast<nt_create_file_call>(nt_create_file)(&entry, entry_access, &object, &status, nullptr, 0,
                                                                      share, FILE_OPEN, options, nullptr, 0);
  return result >= 0 ? entry : nullptr;
}

// Marks what handle has open for deletion (done when it is closed); a
// read-only file loses that attribute first.
static bool delete_by_handle(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition = {TRUE};
  if (SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition)) return true;
  FILE_BASIC_INFO basic = {};  // times of zero stay as they are
  basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) &&
         SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

static bool is_dot_name(const FILE_ID_BOTH_DIR_INFO& entry) {
  const wchar_t* name = entry.FileName;
  ULONG length = entry.FileNameLength / sizeof(wchar_t);
  return (length == 1 && name[0] == L'.') || (length == 2 && name[0] == L'.' && name[1] == L'.');
}

// One listed entry that is no folder to walk: a file, or a link, which goes
// only when its handle shows it as a link too (a system that followed it
// opened what it points to, which stays).
static bool remove_entry(HANDLE folder, const FILE_ID_BOTH_DIR_INFO& listed) {
  HANDLE entry = open_entry(folder, listed.FileName, listed.FileNameLength, false);
  if (entry == nullptr) return false;
  DWORD attributes = 0;
  bool listed_as_link = (listed.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  bool removable = attributes_of(entry, &attributes) &&
                   (listed_as_link ? (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                                   : (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0);
  bool removed = removable && delete_by_handle(entry);
  CloseHandle(entry);
  return removed;
}

// A listed folder opened to be walked: null unless the handle shows a real
// folder too. What shows as a link now (swapped in since the listing) is
// removed as the link.
static HANDLE open_subfolder(HANDLE folder, const FILE_ID_BOTH_DIR_INFO& listed, bool* cleared) {
  HANDLE entry = open_entry(folder, listed.FileName, listed.FileNameLength, true);
  DWORD attributes = 0;
  if (entry != nullptr && attributes_of(entry, &attributes) && is_folder_not_link(attributes)) return entry;
  bool removed = entry != nullptr && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && delete_by_handle(entry);
  if (entry != nullptr) CloseHandle(entry);
  *cleared = removed && *cleared;
  return nullptr;
}

// Capacity of one listing read; longer folders take several reads.
constexpr size_t listing_capacity = 8192;

// The file system's id of what handle has open.
static long long id_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information = {};
  if (!GetFileInformationByHandle(handle, &information)) return -1;
  return static_cast<long long>(information.nFileIndexHigh) << 32 | information.nFileIndexLow;
}

// The files and links of one listing read, removed by this thread and, where
// the process may run on several processors, a helper thread at once: each
// removal waits on the system (under Wine, several server round trips and the
// freeing of the file's pages), and two threads overlap those waits.
constexpr size_t most_listed_files = listing_capacity / offsetof(FILE_ID_BOTH_DIR_INFO, FileName) + 1;
struct listed_files {
  HANDLE folder;
  const unsigned char* listing;
  size_t offsets[most_listed_files];  // of the entries to remove, in the listing
  LONG count;
  volatile LONG next;    // the next entry no thread has taken
  volatile LONG failed;  // set when one could not be removed
};

static void remove_listed_files(listed_files& files) {
  for (LONG at = InterlockedIncrement(&files.next) - 1; at < files.count; at = InterlockedIncrement(&files.next) - 1) {
    const auto& listed = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(files.listing + files.offsets[at]);
    if (!remove_entry(files.folder, listed)) InterlockedExchange(&files.failed, 1);
  }
}

static DWORD WINAPI removal_helper(void* files) {
  remove_listed_files(*static_cast<listed_files*>(files));
  return 0;
}

static bool several_processors() {
  DWORD_PTR process_mask = 0, system_mask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) return false;
  return process_mask == 0 || (process_mask & (process_mask - 1)) != 0;  // zero: threads in several groups
}

// Removes the files gathered so far, with a helper thread when there are
// several and it can be had (otherwise all on this thread), and empties the list.
static void remove_gathered_files(listed_files& files, bool helped, bool* cleared) {
  HANDLE helper = nullptr;
  if (helped && files.count > 1) helper = CreateThread(nullptr, 0, removal_helper, &files, 0, nullptr);
  remove_listed_files(files);
  if (helper != nullptr) {
    WaitForSingleObject(helper, INFINITE);
    CloseHandle(helper);
  }
  if (files.failed != 0) *cleared = false;
  files.count = 0;
  files.next = 0;
  files.failed = 0;
}

// Removes the files and links of folder and returns its first real
// subfolder opened (null when there is none left). cleared turns
// false when something could not be removed. A subfolder with the id gone
// was removed a moment ago: listed again, it is still there (a system that
// took its deletion for done), and it is not walked again.
static HANDLE clear_up_to_subfolder(HANDLE folder, unsigned char* listing, long long gone, bool helped, bool* cleared) {
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  HANDLE found = nullptr;
  listed_files files;
  files.folder = folder;
  files.listing = listing;
  files.count = 0;
  files.next = 0;
  files.failed = 0;
  while (GetFileInformationByHandleEx(folder, kind, listing, listing_capacity)) {
    kind = FileIdBothDirectoryInfo;
    for (size_t offset = 0;;) {
      const auto& listed = *reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(listing + offset);
      if (!is_dot_name(listed)) {
        if (is_folder_not_link(listed.FileAttributes) && listed.FileId.QuadPart == gone) {
          *cleared = false;
        } else if (is_folder_not_link(listed.FileAttributes)) {
          if (found == nullptr) found = open_subfolder(folder, listed, cleared);
        } else {
          if (static_cast<size_t>(files.count) == most_listed_files) remove_gathered_files(files, helped, cleared);
          files.offsets[files.count++] = offset;
        }
      }
      if (listed.NextEntryOffset == 0) break;
      offset += listed.NextEntryOffset;
    }
    remove_gathered_files(files, helped, cleared);  // before the next read overwrites the listing
  }
  if (GetLastError() != ERROR_NO_MORE_FILES) *cleared = false;
  return found;
}

// How deep the walk goes below the removed folder: an entry name of at most
// 1023 units nests no deeper than 512 folders.
constexpr int deepest_level = 1024;

bool remove_folder_tree(const wchar_t* path) {
  HANDLE root = open_folder_itself(path, DELETE | FILE_LIST_DIRECTORY | READ_CONTROL);
  if (root == nullptr) return false;
  if (!object_is_users(root)) {
    CloseHandle(root);
    return false;
  }
  // The folders from the root down to the one being cleared, each held open
  // (and so neither renamed nor removed by anyone else) while below it is walked.
  HANDLE levels[deepest_level + 1];
  alignas(8) unsigned char listing[listing_capacity];
  int depth = 0;
  levels[0] = root;
  long long gone = -1;  // the id of the folder removed last
  const bool helped = several_processors();
  for (;;) {
    bool cleared = true;
    HANDLE subfolder = clear_up_to_subfolder(levels[depth], listing, gone, helped, &cleared);
    if (subfolder != nullptr && depth < deepest_level) {
      levels[++depth] = subfolder;
      continue;
    }
    if (subfolder != nullptr) CloseHandle(subfolder), cleared = false;
    gone = id_of(levels[depth]);
    bool removed = cleared && delete_by_handle(levels[depth]);
    CloseHandle(levels[depth]);
    if (!removed) {
      while (depth > 0) CloseHandle(levels[--depth]);
      return false;
    }
    if (depth == 0) return true;
    --depth;  // listed again from its start: what is left there now
  }
}

namespace {
struct move_request {
  const wchar_t* from;
  const wchar_t* to;
  DWORD flags;
};
}  // namespace

static retry_step move_once(void* context) {
  auto& request = *static_cast<const move_request*>(context);
  wchar_t from[long_path_capacity], to[long_path_capacity];
  return MoveFileExW(long_path(from, request.from), long_path(to, request.to), request.flags) ? retry_step::done
                                                                                                : step_after_failure();
}

bool move_when_free(const wchar_t* from, const wchar_t* to, unsigned long flags) {
  move_request request = {from, to, static_cast<DWORD>(flags)};
  return retry_with_backoff(move_once, &request, held_file_schedule);
}
