#include "launcher/common/linux_trailer.h"

#include <cstring>

#include "format/linux_image.h"
#include "format/little_endian.h"

bool read_linux_trailer(const unsigned char* trailer, uint64_t file_size, block_place& place) {
  if (file_size < linux_trailer_bytes ||
      std::memcmp(trailer + linux_trailer_magic_at, linux_trailer_magic, sizeof linux_trailer_magic) != 0)
    return false;
  uint64_t offset = get_le(trailer + linux_trailer_block_offset_at, 8);
  uint64_t size = get_le(trailer + linux_trailer_block_size_at, 8);
  if (!linux_block_place_is_valid(offset, size, file_size)) return false;
  place = {offset, size};
  return true;
}
