// Little-endian integers in byte buffers, the byte order of everything the
// packer reads and writes: PE headers and resources, the entry stream, the
// block's trailer and the launcher's settings block.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quarne {

using bytes = std::vector<std::uint8_t>;

template <std::unsigned_integral T>
T read_le(std::span<const std::uint8_t> from, std::size_t offset) {
  T value = 0;
  for (std::size_t i = sizeof(T); i-- > 0;) value = static_cast<T>(value << 8 | from[offset + i]);
  return value;
}

template <std::unsigned_integral T>
void write_le(std::span<std::uint8_t> to, std::size_t offset, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) to[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

template <std::unsigned_integral T>
void append_le(bytes& to, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) to.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The widths by name, so that a call never takes its width from an argument's type.
inline std::uint16_t read_le16(std::span<const std::uint8_t> from, std::size_t offset) {
  return read_le<std::uint16_t>(from, offset);
}
inline std::uint32_t read_le32(std::span<const std::uint8_t> from, std::size_t offset) {
  return read_le<std::uint32_t>(from, offset);
}
inline std::uint64_t read_le64(std::span<const std::uint8_t> from, std::size_t offset) {
  return read_le<std::uint64_t>(from, offset);
}
inline void write_le16(std::span<std::uint8_t> to, std::size_t offset, std::uint16_t value) {
  write_le(to, offset, value);
}
inline void write_le32(std::span<std::uint8_t> to, std::size_t offset, std::uint32_t value) {
  write_le(to, offset, value);
}
inline void write_le64(std::span<std::uint8_t> to, std::size_t offset, std::uint64_t value) {
  write_le(to, offset, value);
}
inline void append_le16(bytes& to, std::uint16_t value) { append_le(to, value); }
inline void append_le32(bytes& to, std::uint32_t value) { append_le(to, value); }
inline void append_le64(bytes& to, std::uint64_t value) { append_le(to, value); }

}  // namespace quarne
