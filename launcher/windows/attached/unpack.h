// The entry loop: reads the entry records of the attached data and, in the
// parent role, writes each one as a file under target_dir.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/attached_data.h"
#include "launcher/common/attached_reader.h"
#include "launcher/windows/process/launch_role.h"
#include "launcher/windows/process/target_dir.h"

inline constexpr size_t entry_name_capacity = entry_name_max_units + 1;
inline constexpr size_t entry_path_capacity = entry_path_max_units + 1;
inline constexpr size_t main_dll_path_capacity = main_dll_path_max_units + 1;
static_assert(entry_path_capacity == target_dir_capacity, "an entry's path holds at most what the target folder may");

extern wchar_t entry_name[entry_name_capacity];
extern wchar_t entry_path[entry_path_capacity];
extern wchar_t main_dll_path[main_dll_path_capacity];

// Parent: writes every entry, closes the reader at the terminator and returns;
// after_main_entry, when given, is called once the first entry's file is
// written. Child: returns as soon as main_dll_path is set, with the reader
// still open; a child whose list holds no entry ends with a fatal report.
void unpack_attached_data(launch_role role, void (*after_main_entry)() = nullptr);

// The steps of the entry loop, for other loops over the entries (a reused
// target folder, unpack.cpp's own loop above). Every failure ends the run
// with its report, as in the entry loop.
//
// Each step works on a slot: the reader it reads from and the buffers of one
// entry. main_slot is attached_reader's, with entry_name and entry_path; the
// threads that unpack frames at once have one each.
// A file is written in pieces of this size: under Wine each write costs a
// call through its file layer, so fewer, larger writes unpack faster.
inline constexpr size_t write_chunk_size = 256 * 1024;
struct entry_slot {
  attached_reader_state* reader;
  wchar_t* name;          // entry_name_capacity units
  wchar_t* path;          // entry_path_capacity units
  unsigned char* chunk;   // write_chunk_size bytes on their way to a file
  image_file_pieces* file;  // where a frame's thread reads its frame from the image file
};
extern entry_slot main_slot;

// Reads the next name into the slot's name; false at the terminator (an empty name).
bool read_entry_name(entry_slot& slot = main_slot);
uint64_t read_entry_size(entry_slot& slot = main_slot);
// The slot's path = root, "\", its name.
void compose_entry_path(entry_slot& slot, const wchar_t* root);
inline void compose_entry_path(const wchar_t* root) { compose_entry_path(main_slot, root); }
// Whether an entry's file may replace one already at its path: in a new
// folder never (an existing file there is another entry's, perhaps under a
// short name that aliases this one's), in place of a side file of a repair yes.
enum class existing_file { refused, replaced };
// Writes the next size bytes of the stream as the file at path, making the
// folders above it.
void write_entry_file(entry_slot& slot, const wchar_t* path, uint64_t size, existing_file existing = existing_file::refused);
inline void write_entry_file(const wchar_t* path, uint64_t size) { write_entry_file(main_slot, path, size); }
// Reads past the next size bytes of the stream.
void skip_entry_content(entry_slot& slot, uint64_t size);
inline void skip_entry_content(uint64_t size) { skip_entry_content(main_slot, size); }
// Makes sure every folder above the path exists; false when one cannot be
// made. Threads that unpack at once take turns here.
bool create_containing_dirs(const wchar_t* path);
// Makes the folder at path, which must not exist yet (the folders above it
// as create_containing_dirs does). Something already there, a folder, a file
// or a link, is a fatal report; false when it cannot be made otherwise.
bool make_new_folder(const wchar_t* path);

// Forgets the folders the entry loop knows to exist, so that a new run in the
// same process (a test or the fuzzer) starts as a process does.
void forget_created_dirs();
