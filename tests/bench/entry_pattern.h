// The entry loop's pattern of reads (launcher/windows/attached/unpack.cpp), without files:
// each name one 2-byte unit at a time through its zero unit, then the 8-byte
// size, then the content in pieces of write_chunk_size bytes. Shared by the
// benchmarks that time the reader alone, on Windows and natively.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/common/attached_reader.h"

inline constexpr size_t entry_piece_size = 32768;  // write_chunk_size of the entry loop

// Reads the whole entry stream through read_attached, up to and including its
// terminator, and hands every read's bytes to seen(bytes, count). Returns the
// number of entries.
template <typename Seen>
uint64_t read_entries_in_entry_loop_pattern(Seen&& seen) {
  static unsigned char piece[entry_piece_size];
  uint64_t entries = 0;
  for (;;) {
    size_t units = 0;
    for (;;) {
      unsigned char unit[2];
      read_attached(unit, 2);
      seen(unit, 2);
      ++units;
      if (unit[0] == 0 && unit[1] == 0) break;
    }
    if (units == 1) return entries;  // the terminator, an empty name
    unsigned char size_bytes[8];
    read_attached(size_bytes, 8);
    seen(size_bytes, 8);
    uint64_t size = 0;
    for (int i = 7; i >= 0; --i) size = (size << 8) | size_bytes[i];
    while (size > 0) {
      size_t chunk = size < entry_piece_size ? static_cast<size_t>(size) : entry_piece_size;
      read_attached(piece, chunk);
      seen(piece, chunk);
      size -= chunk;
    }
    ++entries;
  }
}
