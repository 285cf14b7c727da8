// Control of the fake Windows system behind shim/windows.h, for the fuzz
// targets: a fresh machine per input, faults to inject, what the launcher's
// code left behind, and guarded runs that turn the process ends of the
// launcher (ExitProcess, TerminateProcess of itself) into outcomes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "windows.h"

namespace fake {

// The launcher image's stack reserve (cmake/windows.cmake links it with
// --stack 0x100000): guarded runs get this much stack, as the image's main thread does.
inline constexpr std::size_t image_stack_reserve = 0x100000;

// A fresh machine: drive C: holding C:\users\fuzz\AppData\Local (the profile
// and local application data folders) and C:\fuzz\temp (TMP and TEMP); no
// other variables; process id 4242; a fixed time; the image
// C:\fuzz\app.exe started as "app.exe"; empty standard streams; no faults.
void reset();

void set_variable(std::u16string_view name, std::u16string_view value);
void set_process_id(DWORD id);
void set_system_time(std::uint64_t ticks);
void set_command_line(std::u16string_view line);
void set_module_path(std::u16string_view path);
void set_profile_folder(std::u16string_view path);  // the local application data folder lies below it

// Faults.
void set_disk_capacity(std::uint64_t bytes);  // writes past this many bytes in all fail with ERROR_DISK_FULL
void set_short_write(int nth);                // the nth write to a file (from 1) writes one byte less, yet succeeds
void set_read_only(std::u16string_view folder);  // nothing new can be made below it: ERROR_ACCESS_DENIED
void set_heap_failure(int after);             // HeapAlloc fails once this many blocks have been given out
bool make_file(std::u16string_view path);     // something in the way; false when the path cannot be made

// Volumes: every drive is its own volume, its serial number the drive
// letter, and keeps permissions, unless set here. An existing file or
// folder opened with OPEN_EXISTING gives a handle that the volume can be
// asked about; whether a folder is this user's (fake_user_only.cpp) is a
// setting too, for the checks that a volume without permissions skips.
void set_volume(char16_t drive, DWORD serial, bool keeps_permissions);
void set_folders_foreign(bool on);
bool folders_foreign();

// NTFS's short names: short_path opens the file or folder at long_path, and
// FindFirstFileW names it by its long name. None by default.
void set_short_name(std::u16string_view short_path, std::u16string_view long_path);

struct created_file {
  std::u16string path;  // as CreateFileW was given it, without a long-form prefix
  std::uint64_t size;   // bytes written through the handle
  std::uint64_t hash;   // content_hash of those bytes
  bool closed;
};
// Every CreateFileW that made or emptied a file, in order.
const std::vector<created_file>& created_files();
// Every path handed to a file call (CreateFileW, CreateDirectoryW,
// GetFileAttributesW, MoveFileExW, ...), in order, as given.
const std::vector<std::u16string>& file_api_paths();
bool is_directory(std::u16string_view path);
// Whether path, normalised as the platform does (separators, "." and "..",
// case), lies at or below folder.
bool lies_below(std::u16string_view path, std::u16string_view folder);

// Processors: the process's affinity mask (zero, as for a process whose
// threads span several groups) and the active processors of each group,
// which kernel32's group calls report (none when empty). By default the
// mask is 3 and there are no group calls.
void set_processors(std::uintptr_t affinity_mask, std::vector<DWORD> group_sizes);
// Thread starts: recorded, never run, instead of failing (the default).
struct thread_start {
  bool suspended;
  bool resumed;
  int group;           // from SetThreadGroupAffinity; -1 when not placed
  std::uintptr_t mask;
};
void set_recorded_threads(bool on);
// What this process was started with: its show state (STARTF_USESHOWWINDOW),
// its title and its priority class (NORMAL_PRIORITY_CLASS by default); and
// the error every process creation fails with (the default: not
// implemented). Each creation is recorded before it fails.
void set_caller(WORD show_window, std::u16string_view title, DWORD priority_class);
void set_creation_error(DWORD error);
struct process_creation {
  DWORD flags;
  STARTUPINFOW startup;  // its lpTitle is the title below
  std::u16string title;
};
const std::vector<process_creation>& process_creations();
// A system without US English texts: FormatMessageA in that language fails
// with ERROR_RESOURCE_LANG_NOT_FOUND, and the system's own language (0)
// gives French texts through FormatMessageW.
void set_no_english();
const std::vector<thread_start>& thread_starts();

const std::string& standard_output();
const std::string& standard_error();

// FNV-1a, continued from seed (start with content_hash_start).
inline constexpr std::uint64_t content_hash_start = 0xcbf29ce484222325ULL;
std::uint64_t content_hash(const unsigned char* bytes, std::size_t count, std::uint64_t seed);

enum class ending {
  returned,  // the body came back
  exited,    // ExitProcess(code): the launcher's fatal reports end so
  stopped,   // TerminateProcess of the process itself: the stop without report
};
struct outcome {
  ending how;
  unsigned code;
};
// Runs body(context) on a worker thread with stack_bytes of stack (one such
// thread per size, reused) and returns how it ended. The launcher's code
// holds no objects with destructors, so leaving it by longjmp skips nothing.
outcome run_guarded(void (*body)(void*), void* context, std::size_t stack_bytes = image_stack_reserve);

// The platform's command line splitting, as CommandLineToArgvW does it
// (argv[0] by its own rule; an empty line gives the module path).
std::vector<std::u16string> split_command_line(std::u16string_view line);

// A view of a zero-terminated wide string as UTF-16.
std::u16string_view u16(const wchar_t* text);
inline const wchar_t* wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

// An attached data block of stored zstd blocks around an entry stream:
// nothing is compressed, so the stream is the given bytes.
std::vector<unsigned char> stored_block(const unsigned char* stream, std::size_t size);

// Ends the input as a finding of the named target, saying what was wrong;
// libFuzzer keeps the input that led here.
[[noreturn]] void finding(const char* target, const char* what);

}  // namespace fake
