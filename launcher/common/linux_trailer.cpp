#include "launcher/common/linux_trailer.h"

#include <cstring>

#include "format/linux_image.h"
#include "format/little_endian.h"

bool read_linux_trailer(const unsigned char* trailer, uint64_t file_size, block_place& place) {
  const unsigned char* magic = trailer + linux_trailer_magic_at;
  // The machine field is the packer's to check: a launcher runs only on its own machine.
  uint64_t whole = 0;
  if (std::memcmp(magic, linux_trailer_magic, sizeof linux_trailer_magic) == 0)
    whole = linux_trailer_bytes + linux_machine_field_bytes;
  else if (std::memcmp(magic, linux_trailer_magic_without_machine, sizeof linux_trailer_magic_without_machine) == 0)
    whole = linux_trailer_bytes;
  if (whole == 0 || file_size < whole) return false;
  uint64_t offset = get_le(trailer + linux_trailer_block_offset_at, 8);
  uint64_t size = get_le(trailer + linux_trailer_block_size_at, 8);
  uint64_t room = file_size - whole;
  if (size == 0 || offset > room || size > room - offset) return false;
  place = {offset, size};
  return true;
}
