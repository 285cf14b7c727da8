// The attached data block as the packer writes it (format/attached_data.h):
//   block   = header, frame, trailer
//   frame   = one zstd frame whose content is the entry stream
//   stream  = { name (UTF-16LE units, zero unit) size (u64 LE) content } terminator (zero unit)
//   trailer = three zero bytes, then the block size minus 8 as u64 LE
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "packer/byte_order.h"

struct ZSTD_CCtx_s;

namespace quarne {

struct entry {
  std::u16string name;  // relative path, "\" between components
  bytes content;
};

inline constexpr std::size_t block_trailer_size = 11;
// The terminator: an empty name, one zero unit.
inline constexpr std::size_t entry_terminator_size = sizeof(char16_t);

// Appends one entry record (name, size, content) to stream.
void append_entry(bytes& stream, std::u16string_view name, std::span<const std::uint8_t> content);
// Appends the part of an entry record before its content: name and size
// (with a Linux image's entry flags in its top bits, format/linux_image.h),
// and with entry_flag_time the time field holding time.
void append_entry_header(bytes& stream, std::u16string_view name, std::uint64_t size, std::uint64_t flags = 0,
                         std::int64_t time = 0);
// The bytes the record of an entry with this name, content size and flags takes.
std::uint64_t entry_record_size(std::u16string_view name, std::uint64_t size, std::uint64_t flags = 0);
// Appends the terminator, an empty name.
void append_terminator(bytes& stream);
// The entry records of entries, then the terminator.
bytes encode_entry_stream(std::span<const entry> entries);

// The compression level `build` uses by default, and the highest it takes
// (the lowest is 1).
inline constexpr int default_level = 19;
int max_level();

struct frame_options {
  int level = default_level;
  int window_log = 0;        // 0: the smallest power of two that covers the stream, at most 2^27
  bool checksum = true;      // zstd's content checksum
  bool content_size = false; // record the stream's size in the frame header
  int workers = 0;           // libzstd worker threads (0: none; any number from 1 up gives the same frame)
  // With workers: the stream is cut into jobs of job_size bytes, each
  // compressed on a worker with the last bytes before it (the window's size
  // shifted right by 9 - overlap_log) as its prefix. Both fixed by the
  // caller, never by the number of workers, so the frame stays the same.
  // 0: libzstd's defaults (for a stream within its window, one job).
  std::size_t job_size = 0;
  int overlap_log = 0;
  // libzstd's long-distance matching: with jobs, it runs once over the
  // whole stream, so a job also finds the long matches before its prefix.
  // It then sizes the prefix from the level's match table rather than from
  // the window (at level 19, overlap log 7 gives 4 MiB, 8 gives 8 MiB).
  bool long_distance = false;
  // Raw content the frame is compressed against (the shared-dictionary
  // layout's frame 0); the decoder must load the same bytes. Empty: none.
  std::span<const std::uint8_t> dictionary{};
};

// Compresses stream into one zstd frame. Throws std::runtime_error on failure.
bytes compress_frame(std::span<const std::uint8_t> stream, const frame_options& options = {});

// Compresses a stream handed over in pieces into one zstd frame, so that the
// stream is never held whole. stream_size is the size of the whole stream; it
// picks the default window as compress_frame does, and finish() throws when
// the pieces added up to another size.
class frame_compressor {
 public:
  explicit frame_compressor(std::uint64_t stream_size, const frame_options& options = {});

  void add(std::span<const std::uint8_t> piece);
  // Called as the compression goes on, with the bytes of the stream compressed so far.
  void on_progress(std::function<void(std::uint64_t compressed)> report) { report_ = std::move(report); }
  // The finished frame; the compressor is spent afterwards.
  bytes finish();

 private:
  void run(std::span<const std::uint8_t> piece, bool last);
  struct free_context {
    void operator()(ZSTD_CCtx_s* context) const;
  };
  std::unique_ptr<ZSTD_CCtx_s, free_context> context_;
  bytes frame_;
  std::function<void(std::uint64_t)> report_;
};

// One record of the frame table (format/attached_data.h).
struct frame_record {
  std::uint64_t compressed = 0, decoded = 0;
  std::uint32_t first_entry = 0, entries = 0;
};
// The frame table of these frames: the count, then a record per frame.
bytes encode_frame_table(std::span<const frame_record> frames);

// The header, the frame (or the frame table and the frames), and the trailer when with_trailer is set.
bytes make_block(std::span<const std::uint8_t> frame, bool with_trailer = true);

// The window log a stream of this size gets by default.
int default_window_log(std::size_t stream_size);

}  // namespace quarne
