// The stamp of a reused target folder (format/reused_folder.h): what the
// folder must hold, file by file, with each file's size and last-write time
// as written. Built in memory while the files are written, written last,
// and read back at every start to tell whether the folder is complete.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/common/stamp_format.h"

// The stamp's format is the shared one (launcher/common/stamp_format.h);
// stamp_refresh fills in the sizes and times of the entries stamp_add made.
// Records every entry's file in folder as it now is on disk (a name written
// twice records the file as it stands last). False when one is no file.
bool stamp_refresh(stamp_data& stamp, const wchar_t* folder);
// Writes the stamp into folder, first under a side name, then over the old
// one in one rename. False when it cannot.
bool stamp_write(const stamp_data& stamp, const wchar_t* folder);

// Reads folder's stamp; false when there is none or it is not a stamp.
bool stamp_read(stamp_data& stamp, const wchar_t* folder);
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
