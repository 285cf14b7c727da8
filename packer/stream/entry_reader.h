// Reads the attached data block of a packed image as the launcher does: the
// header, then the entry records from the front of the frame's content, up to
// the terminator. The whole frame is handed to the decoder, trailer and all,
// and the launcher's limits apply (format/attached_data.h: the longest name,
// the largest window, the decoding window's size). After the terminator,
// finish() goes on to the frame's end, where libzstd checks the content
// checksum, which the launcher may never reach.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "packer/byte_order.h"
#include "packer/errors.h"

struct ZSTD_DCtx_s;

namespace quarne {

struct frame_facts {
  std::uint64_t window_size = 0;
  bool content_checksum = false;
  std::optional<std::uint64_t> content_size;  // when the frame header records it
};

// The frame header's facts. Throws attached_error for a block without the
// "QXY" header or a frame header that cannot be read.
frame_facts read_frame_facts(std::span<const std::uint8_t> block);

struct entry_header {
  std::u16string name;
  std::uint64_t size = 0;
};

struct stream_end {
  std::uint64_t bytes_after_terminator = 0;  // decoded bytes the launcher never reads
  std::uint64_t frame_size = 0;              // the frame's compressed bytes
  std::span<const std::uint8_t> trailer;     // the block's bytes after the frame
};

class entry_reader {
 public:
  // Throws attached_error for a block without the "QXY" header.
  explicit entry_reader(std::span<const std::uint8_t> block);
  ~entry_reader();
  entry_reader(const entry_reader&) = delete;
  entry_reader& operator=(const entry_reader&) = delete;

  // The next entry's name and size, or nullopt at the terminator. The
  // previous entry's content must have been read or skipped.
  std::optional<entry_header> next();
  // Hands the current entry's content to sink in pieces, or skips it.
  void read_content(const std::function<void(std::span<const std::uint8_t>)>& sink);
  void skip_content() { read_content({}); }
  // After the terminator: decodes the rest of the frame (checking its content
  // checksum, when it has one). Throws attached_error for a frame that is
  // damaged or cut short there.
  stream_end finish();

  std::uint64_t stream_position() const { return position_; }
  std::size_t entries_read() const { return entries_; }

 private:
  void read(std::uint8_t* destination, std::size_t count, const char* what);
  bool refill();
  [[noreturn]] void fail(const std::string& what) const;

  std::span<const std::uint8_t> input_;
  std::size_t input_position_ = 0;
  bytes window_;
  std::size_t window_fill_ = 0, window_position_ = 0;
  bool last_call_filled_ = false;
  std::size_t last_result_ = 1;  // the decoder's last result; 0 at the frame's end
  std::uint64_t position_ = 0;   // stream bytes handed out
  std::uint64_t content_left_ = 0;
  std::size_t entries_ = 0;
  bool at_end_ = false;  // the terminator was read
  struct free_context {
    void operator()(ZSTD_DCtx_s* context) const;
  };
  std::unique_ptr<ZSTD_DCtx_s, free_context> context_;
};

}  // namespace quarne
