// Little-endian unsigned integers in raw byte buffers, the byte order of
// every format the launcher reads and writes (the entry stream, the stamp of
// a reused folder). Freestanding, for the launcher's side.
#pragma once

#include <cstdint>

// The value of the bytes (1 to 8) at at.
inline uint64_t get_le(const unsigned char* at, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

// Writes the low bytes (1 to 8) of value at at.
inline void put_le(unsigned char* at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}
