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

#include <vector>

#include "format/settings_block.h"
#include "packer/byte_order.h"
#include "packer/errors.h"
#include "packer/stream/block_encoder.h"

struct ZSTD_DCtx_s;

namespace quarne {

struct frame_facts {
  std::size_t frames = 1;
  std::uint64_t window_size = 0;  // the largest frame's
  bool content_checksum = false;
  std::optional<std::uint64_t> content_size;  // when the frame header records it
  std::uint64_t dictionary_size = 0;  // the shared-dictionary layout's: frame 0's content
};

// The frame header's facts (with a frame table, of every frame). Throws
// attached_error for a block without the "QXY" header or a frame header that
// cannot be read.
frame_facts read_frame_facts(std::span<const std::uint8_t> block, std::uint32_t layout = stream_layout_one_frame);

// The frame table of a block of the frame table layout. Throws attached_error
// for a table that is cut short, counts no frame or too many, or whose frames
// do not lie within the block one after another.
std::vector<frame_record> read_frame_table(std::span<const std::uint8_t> block);

struct entry_header {
  std::u16string name;
  std::uint64_t size = 0;   // the content's bytes
  std::uint64_t flags = 0;  // a Linux image's entry flags (format/linux_image.h); 0 in a Windows image
  std::int64_t time = 0;    // with entry_flag_time: the modification time, nanoseconds since 1970
};

struct stream_end {
  std::uint64_t bytes_after_terminator = 0;  // decoded bytes the launcher never reads
  std::uint64_t frame_size = 0;              // the frame's (or all frames') compressed bytes
  std::span<const std::uint8_t> trailer;     // the block's bytes after the frame
};

class entry_reader {
 public:
  // Throws attached_error for a block without the "QXY" header or with a
  // damaged frame table. With the frame table layout the frames are read one
  // after another, each checked against its record (where it ends, what it
  // decodes to, how many entries it holds).
  // With entry_flags (a Linux image), the top bits of each size field are
  // the entry's flags; otherwise they are part of the size, as the Windows
  // launcher reads it.
  explicit entry_reader(std::span<const std::uint8_t> block, std::uint32_t layout = stream_layout_one_frame,
                        bool entry_flags = false);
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
  void drain_frame();
  void next_frame();
  void load_dictionary();
  [[noreturn]] void fail(const std::string& what) const;

  bool entry_flags_ = false;
  std::vector<frame_record> frames_;  // empty with one frame
  bytes dictionary_;                  // the shared-dictionary layout's, for frames 1 on
  std::size_t frame_ = 0;             // the frame at hand
  std::size_t frame_entries_ = 0;     // entries read from it
  std::uint64_t frame_start_ = 0;     // the stream position where it began
  std::uint64_t compressed_before_ = 0;
  std::span<const std::uint8_t> after_frames_;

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
