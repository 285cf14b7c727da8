// The trailer at the end of a Linux image (format/linux_image.h): where the
// attached block lies in the file.
#pragma once

#include <cstdint>

struct block_place {
  uint64_t offset;
  uint64_t size;
};

// trailer: the last linux_trailer_bytes of a file of file_size bytes. False
// when they are no trailer, or name an empty block or one that does not lie
// wholly before the trailer (its machine field included).
bool read_linux_trailer(const unsigned char* trailer, uint64_t file_size, block_place& place);
