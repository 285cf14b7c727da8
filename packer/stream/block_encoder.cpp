#include "packer/stream/block_encoder.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "format/attached_data.h"
#include "format/linux_image.h"

namespace quarne {

static_assert(entry_size_field_bytes == sizeof(std::uint64_t));

namespace {

// zstd returns errors as special size_t values, so a result must pass here before it is used as a
// number.
void check(size_t result, const char* what) {
  if (ZSTD_isError(result)) throw std::runtime_error(std::string(what) + ": " + ZSTD_getErrorName(result));
}

}  // namespace

void append_entry_header(bytes& stream, std::u16string_view name, std::uint64_t size, std::uint64_t flags,
                         std::int64_t time) {
  for (char16_t unit : name) append_le16(stream, unit);
  append_le16(stream, 0);
  // Size and flags share one word, so a size must not reach the flag bits. The time follows only
  // if its flag is set.
  append_le64(stream, size | flags);
  if (flags & entry_flag_time) append_le64(stream, static_cast<std::uint64_t>(time));
}

// Must change along with append_entry_header. A name of 5 units with 100 bytes of content and no
// flags gives 12 + 8 + 100 = 120.
std::uint64_t entry_record_size(std::u16string_view name, std::uint64_t size, std::uint64_t flags) {
  return sizeof(char16_t) * (std::uint64_t{name.size()} + 1) + entry_size_field_bytes +
         ((flags & entry_flag_time) ? entry_time_field_bytes : 0) + size;
}

void append_entry(bytes& stream, std::u16string_view name, std::span<const std::uint8_t> content) {
  append_entry_header(stream, name, content.size());
  stream.insert(stream.end(), content.begin(), content.end());
}

// A lone zero reads as an empty name, so no entry may have one.
void append_terminator(bytes& stream) { append_le16(stream, 0); }

bytes encode_entry_stream(std::span<const entry> entries) {
  bytes stream;
  for (const entry& e : entries) append_entry(stream, e.name, e.content);
  append_terminator(stream);
  return stream;
}

int max_level() { return ZSTD_maxCLevel(); }

// The smallest power of two that holds the stream, up to the cap: 5000 bytes give 13 (8192), and
// 1024 or fewer give 10.
int default_window_log(std::size_t stream_size) {
  int log = ZSTD_WINDOWLOG_MIN;  // 10
  while (log < attached_max_window_log && (std::size_t{1} << log) < stream_size) ++log;
  return log;
}

namespace {

void configure(ZSTD_CCtx* c, std::uint64_t stream_size, const frame_options& options) {
  int window_log = options.window_log != 0 ? options.window_log : default_window_log(stream_size);
  check(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, options.level), "compression level");
  check(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, window_log), "window size");
  check(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, options.checksum ? 1 : 0), "checksum");
  check(ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, options.content_size ? 1 : 0), "content size flag");
  if (options.workers > 0) {
    check(ZSTD_CCtx_setParameter(c, ZSTD_c_nbWorkers, options.workers), "workers");
    check(ZSTD_CCtx_setParameter(c, ZSTD_c_jobSize, static_cast<int>(options.job_size)), "job size");
    check(ZSTD_CCtx_setParameter(c, ZSTD_c_overlapLog, options.overlap_log), "job overlap");
  }
  if (options.long_distance) {
    // Matches from 16 bytes, looked for every 16 bytes in a table of a
    // quarter of the window's entries (2^24 at most: 128 MiB): what found
    // most of what the jobs' prefixes miss (docs/performance.md).
    check(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, ZSTD_ps_enable), "long-distance matching");
    check(ZSTD_CCtx_setParameter(c, ZSTD_c_ldmMinMatch, 16), "long-distance match length");
    check(ZSTD_CCtx_setParameter(c, ZSTD_c_ldmBucketSizeLog, 6), "long-distance bucket size");
    check(ZSTD_CCtx_setParameter(c, ZSTD_c_ldmHashLog, std::clamp(window_log - 2, ZSTD_LDM_HASHLOG_MIN, 24)),
          "long-distance table");
    check(ZSTD_CCtx_setParameter(c, ZSTD_c_ldmHashRateLog, 4), "long-distance step");
  }
  if (!options.dictionary.empty())
    check(ZSTD_CCtx_loadDictionary_advanced(c, options.dictionary.data(), options.dictionary.size(), ZSTD_dlm_byRef,
                                            ZSTD_dct_rawContent),
          "dictionary");
}

}  // namespace

bytes compress_frame(std::span<const std::uint8_t> stream, const frame_options& options) {
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (!context) throw std::runtime_error("out of memory creating the zstd context");
  ZSTD_CCtx* c = context.get();
  configure(c, stream.size(), options);
  bytes frame(ZSTD_compressBound(stream.size()));
  ZSTD_inBuffer input = {stream.data(), stream.size(), 0};
  ZSTD_outBuffer output = {frame.data(), frame.size(), 0};
  size_t remaining = 0;
  // With ZSTD_e_end the result is what is left to flush; the frame is complete only at 0.
  do {
    remaining = ZSTD_compressStream2(c, &output, &input, ZSTD_e_end);
    check(remaining, "compression");
  } while (remaining != 0);
  frame.resize(output.pos);
  return frame;
}

void frame_compressor::free_context::operator()(ZSTD_CCtx_s* context) const { ZSTD_freeCCtx(context); }

frame_compressor::frame_compressor(std::uint64_t stream_size, const frame_options& options)
    : context_(ZSTD_createCCtx()) {
  if (!context_) throw std::runtime_error("out of memory creating the zstd context");
  configure(context_.get(), stream_size, options);
  // The pieces must add up to exactly this size, or zstd fails the frame. It also lets the frame's
  // header state the size, though the input comes in parts.
  check(ZSTD_CCtx_setPledgedSrcSize(context_.get(), stream_size), "stream size");
}

void frame_compressor::add(std::span<const std::uint8_t> piece) { run(piece, false); }

bytes frame_compressor::finish() {
  run({}, true);
  return std::move(frame_);
}

// Each round grows frame_ by one step and trims it to what zstd wrote, so output gathers there
// across calls.
void frame_compressor::run(std::span<const std::uint8_t> piece, bool last) {
  ZSTD_inBuffer input = {piece.data(), piece.size(), 0};
  const std::size_t step = ZSTD_CStreamOutSize();
  for (;;) {
    std::size_t used = frame_.size();
    frame_.resize(used + step);
    ZSTD_outBuffer output = {frame_.data() + used, step, 0};
    std::size_t remaining = ZSTD_compressStream2(context_.get(), &output, &input, last ? ZSTD_e_end : ZSTD_e_continue);
    frame_.resize(used + output.pos);
    check(remaining, "compression");
    if (report_) report_(ZSTD_getFrameProgression(context_.get()).consumed);
    // While adding, it is enough that the piece was taken in; zstd may hold back output until
    // later calls. The last call must go on until all is flushed.
    if (last ? remaining == 0 : input.pos == input.size) return;
  }
}

bytes encode_frame_table(std::span<const frame_record> frames) {
  bytes table;
  append_le32(table, static_cast<std::uint32_t>(frames.size()));
  for (const frame_record& f : frames) {
    append_le64(table, f.compressed);
    append_le64(table, f.decoded);
    append_le32(table, f.first_entry);
    append_le32(table, f.entries);
  }
  // Ties the constants to the writes above: 8 + 8 + 4 + 4 bytes a record, so three frames make a
  // table of 76 bytes.
  static_assert(frame_table_count_bytes == 4 && frame_record_bytes == 24 && frame_record_entries_at == 20);
  return table;
}

bytes make_block(std::span<const std::uint8_t> frame, bool with_trailer) {
  bytes block;
  block.reserve(attached_header_size + frame.size() + block_trailer_size);
  block.insert(block.end(), std::begin(attached_header), std::end(attached_header));
  block.insert(block.end(), frame.begin(), frame.end());
  if (with_trailer) {
    block.insert(block.end(), 3, 0);
    const std::uint64_t finished_size = block.size() + 8;
    // The number is its own offset in the block, which leads back from the trailer to the block's
    // start. Header and frame of 1000 bytes with three zeros make 1003; the finished size is 1011,
    // and 1003 is written.
    append_le64(block, finished_size - 8);
  }
  return block;
}

}  // namespace quarne
