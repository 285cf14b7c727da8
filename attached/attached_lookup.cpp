// The platform step of the reader: the attached data is a resource of the
// running image (format/attached_data.h). The reader itself works on any byte range.
#include <windows.h>

#include "attached/attached_reader.h"

attached_data find_attached_data() {
  HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(attached_resource_id), MAKEINTRESOURCEA(attached_resource_type));
  HGLOBAL loaded = LoadResource(nullptr, found);
  auto* start = static_cast<const unsigned char*>(LockResource(loaded));
  uint64_t size = SizeofResource(nullptr, found);
  return {start, size};
}
