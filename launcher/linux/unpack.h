// The entry loop of the Linux launcher: every entry of the attached block
// written under the run's folder, through handles relative to it. Each
// folder on the way is opened without following a link, and each file is
// made new (never opened through a link or over something there), so that
// a link entry can never send a later entry outside the folder.
#pragma once

#include <cstddef>

#include "format/attached_data.h"

// The deepest UTF-8 path of an entry below the folder: 3 bytes per unit.
inline constexpr size_t entry_bytes_capacity = 3 * entry_name_max_units + 1;

// Reads the attached block (open_attached_reader done) and writes every
// entry into root, a handle of the folder whose path is root_path (for
// reports). main_entry receives the first entry's path below root. With the
// frame table layout the frames are written at once, on as many threads as
// the process may use processors; one frame is decoded ahead on a second
// thread where the process may use two (launcher/linux/decode_ahead.h).
void unpack_entries(int root, const char* root_path, char (&main_entry)[entry_bytes_capacity]);
