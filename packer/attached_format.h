// The attached data format, as the packer writes it:
//   block  = "QX" "Y" frame trailer
//   frame  = one zstd frame whose content is the entry stream
//   stream = { name (UTF-16LE units, zero unit) size (u64 LE) content } terminator (zero unit)
//   trailer = three zero bytes, then the block size minus 8 as u64 LE
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quarne {

using bytes = std::vector<std::uint8_t>;

struct entry {
  std::u16string name;  // relative path, "\" between components
  bytes content;
};

inline constexpr std::uint8_t block_header[3] = {'Q', 'X', 'Y'};
inline constexpr std::size_t block_trailer_size = 11;

// Appends one entry record (name, size, content) to stream.
void append_entry(bytes& stream, std::u16string_view name, std::span<const std::uint8_t> content);
// Appends the terminator, an empty name.
void append_terminator(bytes& stream);
// The entry records of entries, then the terminator.
bytes encode_entry_stream(std::span<const entry> entries);

struct frame_options {
  int level = 19;
  int window_log = 0;        // 0: the smallest power of two that covers the stream, at most 2^27
  bool checksum = true;      // zstd's content checksum
  bool content_size = false; // record the stream's size in the frame header
  int workers = 0;           // libzstd worker threads (0: none)
};

// Compresses stream into one zstd frame. Throws std::runtime_error on failure.
bytes compress_frame(std::span<const std::uint8_t> stream, const frame_options& options = {});

// "QX" "Y", the frame, and the 11 trailing bytes when with_trailer is set.
bytes make_block(std::span<const std::uint8_t> frame, bool with_trailer = true);

// The window log a stream of this size gets by default.
int default_window_log(std::size_t stream_size);

}  // namespace quarne
