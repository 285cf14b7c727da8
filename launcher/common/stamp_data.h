// A reused folder's stamp in memory (format/reused_folder.h), as both
// launchers build and read it.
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
