// A reused folder's stamp in memory (format/reused_folder.h), as both
// launchers build and read it: the header, the entry records and their
// bounds checks. Where an entry's file is and what its state is, is the
// platform's (launcher/windows/attached/stamp.*, launcher/linux/stamp.*).
#pragma once

#include <cstddef>
#include <cstdint>

// One stamp in memory: its bytes as they stand in the file.
struct stamp_data {
  unsigned char* bytes;  // on the heap; nullptr when empty
  size_t size;
  size_t capacity;
  uint32_t count;        // entries
};

// One entry of a stamp.
struct stamp_entry {
  const unsigned char* name;  // UTF-16LE units, not terminated
  size_t name_units;
  uint64_t size;
  long long write_time;
};

// Makes room for count more bytes at the end and returns where they start;
// running out of memory is a fatal report.
unsigned char* stamp_grow(stamp_data& stamp, size_t count);
void stamp_free(stamp_data& stamp);

// Starts a stamp of this image: its id, company and product, no entries.
// Running out of memory is a fatal report.
void stamp_begin(stamp_data& stamp);
// Adds an entry of this name ("\" between folders), its size and time zero
// until stamp_set_entry_state records them.
void stamp_add(stamp_data& stamp, const wchar_t* name);
// Records the size and time of the entry whose record ends at end (where
// stamp_next left the offset; stamp.size for the entry added last).
void stamp_set_entry_state(stamp_data& stamp, size_t end, uint64_t size, long long write_time);

// Whether a stamp file of size bytes may be read whole: it holds a header
// and is no larger than a stamp may be.
bool stamp_size_fits(uint64_t size);
// Whether the stamp's bytes begin with a header of this layout: the magic
// and the layout version.
bool stamp_header_is_valid(const stamp_data& stamp);
// For bytes just read whole: sets the entry count from the header and tells
// whether they are a well-formed stamp, a valid header and at least one
// entry, as many as it counts, that end exactly at the end.
bool stamp_check(stamp_data& stamp);

// Whether the stamp (its header valid) is of this image (its id), or of
// another build of this product (the same company and product, another id).
bool stamp_of_this_image(const stamp_data& stamp);
bool stamp_of_another_build(const stamp_data& stamp);

// Reads the entry at offset (stamp_first for the first, the main) and moves
// offset past it; false at the end or at a record that does not fit.
size_t stamp_first(const stamp_data& stamp);
bool stamp_next(const stamp_data& stamp, size_t& offset, stamp_entry& entry);
