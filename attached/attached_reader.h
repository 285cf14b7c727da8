// The attached data block and its decompressing reader.
//
// Block: the header "QX" "Y", one zstd frame holding the entry stream, then trailing
// bytes the launcher never reads. The entry stream is decoded into a window of
// 128 KiB and copied out of it on demand; it is never held whole.
#pragma once

#include <cstddef>
#include <cstdint>

#include <zstd.h>

#include "format/attached_data.h"

struct attached_data {
  const unsigned char* start;  // nullptr when the image carries no block
  uint64_t size;
};

struct attached_reader_state {
  ZSTD_inBuffer input;       // the frame: block start + 3, block size - 3, bytes consumed
  unsigned char* window;     // attached_window_size bytes of decoded stream
  uint64_t window_fill;      // bytes the last decoder call left in the window
  uint64_t window_position;  // bytes of the window already handed out
  ZSTD_DCtx* context;
};

extern attached_reader_state attached_reader;

// The attached data resource of the running image; nothing is tested here.
attached_data find_attached_data();
// Tests the header and sets up the reader; every failure ends the process with its report.
void open_attached_reader(const unsigned char* start, uint64_t size);
// Copies exactly the next count bytes of the entry stream, or ends the process.
void read_attached(void* destination, uint64_t count);
void close_attached_reader();
