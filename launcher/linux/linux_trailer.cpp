#include "launcher/linux/linux_trailer.h"

#include "format/linux_image.h"
#include "format/little_endian.h"

bool read_linux_trailer(const unsigned char* trailer, uint64_t file_size, block_place& place) {
  // The machine field is the packer's to check: a launcher runs only on its own machine.
  uint64_t whole = linux_trailer_size_for(trailer + linux_trailer_magic_at);
  if (whole == 0 || file_size < whole) return false;
  uint64_t offset = get_le(trailer + linux_trailer_block_offset_at, 8);
  uint64_t size = get_le(trailer + linux_trailer_block_size_at, 8);
  if (!linux_block_place_is_valid(offset, size, file_size - whole)) return false;
  place = {offset, size};
  return true;
}
