// The stamp of a reused target folder (format/reused_folder.h): what the
// folder must hold, file by file, with each file's size and last-write time
// as written. Built in memory while the files are written, written last,
// and read back at every start to tell whether the folder is complete.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/common/stamp_data.h"

// One entry of a stamp.
struct stamp_entry {
  const unsigned char* name;  // UTF-16LE units, not terminated
  size_t name_units;
  uint64_t size;
  long long write_time;
};

// Starts a stamp of this image: its id, company and product, no entries.
// Running out of memory is a fatal report.
void stamp_begin(stamp_data& stamp);
// Adds an entry of this name; stamp_refresh fills in its size and time.
void stamp_add(stamp_data& stamp, const wchar_t* name);
// Records every entry's file in folder as it now is on disk (a name written
// twice records the file as it stands last). False when one is no file.
bool stamp_refresh(stamp_data& stamp, const wchar_t* folder);
// Writes the stamp into folder, first under a side name, then over the old
// one in one rename. False when it cannot.
bool stamp_write(const stamp_data& stamp, const wchar_t* folder);

// Reads folder's stamp; false when there is none or it is not a stamp.
bool stamp_read(stamp_data& stamp, const wchar_t* folder);
void stamp_free(stamp_data& stamp);

// Whether the stamp is of this image (its id), or of another image of this
// product (the same company and product, another id).
bool stamp_of_this_image(const stamp_data& stamp);
bool stamp_of_another_build(const stamp_data& stamp);

// Reads the entry at offset (stamp_first for the first, the main DLL) and
// moves offset past it; false at the end.
size_t stamp_first(const stamp_data& stamp);
bool stamp_next(const stamp_data& stamp, size_t& offset, stamp_entry& entry);
// The entry named name: looked for at offset first (the entries come in the
// stream's order), then everywhere; offset then stands past it.
bool stamp_find(const stamp_data& stamp, const wchar_t* name, size_t& offset, stamp_entry& entry);

// True when every entry's file in folder has the size and the write time the
// stamp records.
bool stamp_matches_folder(const stamp_data& stamp, const wchar_t* folder);
// Appends the entry's name to what buffer holds (all of it or nothing).
bool append_entry_name(wchar_t* buffer, size_t capacity, const stamp_entry& entry);
// True when the file at path has the size and the write time entry records.
bool file_matches(const wchar_t* path, const stamp_entry& entry);
