/*
 * Decodes an attached data block through a fixed-size window and hands its entries out one at a
 * time. read() draws every stream byte from the window and calls refill() when it runs dry; next()
 * builds names, sizes and flags on top of it, and read_content() the contents. Callers alternate
 * next() with read_content() until next() returns nullopt, then call finish(). With a frame table,
 * input_ covers just the frame at hand, and next() moves on once the table's entry count is used
 * up, after drain_frame() has checked the old frame.
 */
#include "packer/stream/entry_reader.h"

#include <algorithm>
#include <cstring>

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "format/attached_data.h"
#include "format/linux_image.h"

namespace quarne {

namespace {

constexpr std::size_t content_piece = std::size_t{1} << 20;

// libzstd's decoder refuses larger windows by default, as the launcher's does.
static_assert(attached_max_window_log == ZSTD_WINDOWLOG_LIMIT_DEFAULT);

// The size is tested first, so std::equal never reads past a short block. Callers cut the header
// off only after this check.
void check_header(std::span<const std::uint8_t> block) {
  const std::span<const std::uint8_t> header(attached_header);
  if (block.size() < header.size() || !std::equal(header.begin(), header.end(), block.begin()))
    throw attached_error("the attached data does not start with \"" + std::string(header.begin(), header.end()) + "\"");
}

}  // namespace

// Checks each record against running totals, so that callers can turn the records into offsets
// without checking again. Records that hold 3 and 2 entries must start at entries 0 and 3. Bytes
// left over after the last frame are accepted here; the reader hands them out as the trailer.
std::vector<frame_record> read_frame_table(std::span<const std::uint8_t> block) {
  check_header(block);
  const auto table = block.subspan(attached_header_size);
  if (table.size() < frame_table_count_bytes) throw attached_error("the frame table is cut short before its count");
  const std::uint32_t count = read_le32(table, 0);
  // Refusing a count of 0 lets callers use frames[0] whenever this function returns.
  if (count == 0 || count > frame_table_max_frames)
    throw attached_error("the frame table counts " + std::to_string(count) + " frames; it must count 1 to " +
                         std::to_string(frame_table_max_frames));
  const std::size_t table_size = frame_table_count_bytes + std::size_t{count} * frame_record_bytes;
  if (table.size() < table_size)
    throw attached_error("the frame table of " + std::to_string(count) + " frames is cut short by the block's end");
  std::vector<frame_record> frames;
  std::uint64_t left = table.size() - table_size, entries = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = frame_table_count_bytes + std::size_t{i} * frame_record_bytes;
    frame_record f{read_le64(table, at + frame_record_compressed_at), read_le64(table, at + frame_record_decoded_at),
                   read_le32(table, at + frame_record_first_entry_at), read_le32(table, at + frame_record_entries_at)};
    const std::string which = "the frame table's record of frame " + std::to_string(i) + " ";
    // Comparing with left before the subtraction below keeps the unsigned value from wrapping, and
    // keeps the sum of all frame sizes within the block.
    if (f.compressed == 0 || f.compressed > left)
      throw attached_error(which + "gives " + std::to_string(f.compressed) + " compressed bytes; " +
                           std::to_string(left) + " are left in the block");
    if (f.first_entry != entries)
      throw attached_error(which + "starts at entry " + std::to_string(f.first_entry) + "; the frames before hold " +
                           std::to_string(entries));
    left -= f.compressed;
    entries += f.entries;
    frames.push_back(f);
  }
  return frames;
}

frame_facts read_frame_facts(std::span<const std::uint8_t> block, std::uint32_t layout) {
  check_header(block);
  std::vector<std::size_t> starts = {attached_header_size};
  frame_facts facts;
  if (has_frame_table(layout)) {
    const std::vector<frame_record> frames = read_frame_table(block);
    if (layout == stream_layout_shared_dictionary && frames.size() > 1) facts.dictionary_size = frames[0].decoded;
    starts = {attached_header_size + frame_table_count_bytes + frames.size() * frame_record_bytes};
    // Each frame begins where the one before it ends, so the last record's size is not needed.
    // With the first frame at 100 and sizes 10, 20 and 5, the starts are 100, 110 and 130.
    for (std::size_t k = 0; k + 1 < frames.size(); ++k) starts.push_back(starts.back() + frames[k].compressed);
  }
  facts.frames = starts.size();
  for (std::size_t start : starts) {
    ZSTD_frameHeader header{};
    const std::size_t result = ZSTD_getFrameHeader(&header, block.data() + start, block.size() - start);
    // A positive result means that zstd needs more bytes than the block has, so only 0 stands for
    // a header that was read. The type test turns away skippable frames.
    if (ZSTD_isError(result) || result != 0 || header.frameType != ZSTD_frame)
      throw attached_error("the attached data holds no readable zstd frame header");
    facts.window_size = std::max<std::uint64_t>(facts.window_size, header.windowSize);
    facts.content_checksum = header.checksumFlag != 0;
    // With several frames, one header's content size would cover only part of the stream, so it is
    // recorded for a single frame alone.
    if (starts.size() == 1 && header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN)
      facts.content_size = header.frameContentSize;
  }
  return facts;
}

void entry_reader::free_context::operator()(ZSTD_DCtx_s* context) const { ZSTD_freeDCtx(context); }

entry_reader::entry_reader(std::span<const std::uint8_t> block, std::uint32_t layout, bool entry_flags)
    : entry_flags_(entry_flags), window_(attached_window_size), context_(ZSTD_createDCtx()) {
  check_header(block);
  if (!context_) throw std::bad_alloc();
  // Without a frame table the input runs to the block's end, trailer included; the decoder stops
  // by itself where the frame ends.
  input_ = block.subspan(attached_header_size);
  if (!has_frame_table(layout)) return;
  frames_ = read_frame_table(block);
  std::size_t at = attached_header_size + frame_table_count_bytes + frames_.size() * frame_record_bytes;
  // The input must be narrowed to frame 0 before load_dictionary(), which decodes input_.
  input_ = block.subspan(at, frames_[0].compressed);
  if (layout == stream_layout_shared_dictionary && frames_.size() > 1) load_dictionary();
  for (const frame_record& f : frames_) at += f.compressed;
  after_frames_ = block.subspan(at);
}

// Decodes the frame at hand to its end; every byte of it must have been read.
void entry_reader::drain_frame() {
  const std::string which = "frame " + std::to_string(frame_);
  // The unread bytes are counted before refill() overwrites the window. Even when the last entry
  // has been read, the decoder may still have a checksum or an end mark to take in, so the loop
  // goes on until its result is 0.
  std::uint64_t left = window_fill_ - window_position_;
  while (last_result_ != 0) {
    if (!refill()) fail(which + " is cut short");
    left += window_fill_;
  }
  if (left != 0)
    fail(which + " holds " + std::to_string(left) + " bytes after its " + std::to_string(frame_entries_) +
         " entries, as the frame table counts them");
  if (input_position_ != input_.size())
    fail(which + " ends after " + std::to_string(input_position_) + " compressed bytes; the frame table gives " +
         std::to_string(input_.size()));
  // position_ moves only in read(), so the difference counts the bytes handed out. As nothing was
  // left over, that is the frame's whole content.
  if (position_ - frame_start_ != frames_[frame_].decoded)
    fail(which + " decodes to " + std::to_string(position_ - frame_start_) + " bytes; the frame table gives " +
         std::to_string(frames_[frame_].decoded));
}

// Frame 0 decoded whole, as the launcher decodes it before the other frames.
void entry_reader::load_dictionary() {
  const frame_record& first = frames_[0];
  // The limit is checked before the resize, so a damaged record cannot ask for a huge buffer.
  if (first.decoded == 0 || first.decoded > frame_dictionary_max_bytes)
    fail("frame 0, the other frames' dictionary, gives " + std::to_string(first.decoded) +
         " decoded bytes in the frame table; it must give 1 to " + std::to_string(frame_dictionary_max_bytes));
  dictionary_.resize(first.decoded);
  // This decode is separate from context_ and leaves input_position_ at 0, so frame 0's entries
  // are still read through the window afterwards.
  const std::size_t got = ZSTD_decompress(dictionary_.data(), dictionary_.size(), input_.data(), input_.size());
  if (ZSTD_isError(got)) fail(std::string("frame 0, the other frames' dictionary: zstd: ") + ZSTD_getErrorName(got));
  // ZSTD_decompress accepts several frames in a row, so the first frame's compressed size must
  // also equal the whole input.
  if (got != first.decoded || ZSTD_findFrameCompressedSize(input_.data(), input_.size()) != input_.size())
    fail("frame 0, the other frames' dictionary, is not one frame that decodes to the " +
         std::to_string(first.decoded) + " bytes the frame table gives");
}

// Finishes and checks the frame at hand, then points the input at the bytes right after it, since
// the frames lie back to back. The caller makes sure that another frame exists. position_ runs on
// across frames, so its value here becomes the new frame's start.
void entry_reader::next_frame() {
  drain_frame();
  compressed_before_ += input_.size();
  const std::uint8_t* next = input_.data() + input_.size();
  ++frame_;
  input_ = std::span(next, frames_[frame_].compressed);
  input_position_ = 0;
  window_fill_ = window_position_ = 0;
  // Any value but 0 marks the frame as unfinished; a 0 kept from the last frame would make
  // drain_frame() skip its loop.
  last_result_ = 1;
  frame_entries_ = 0;
  frame_start_ = position_;
  ZSTD_DCtx_reset(context_.get(), ZSTD_reset_session_only);
  // Frame 0 is decoded without a dictionary. The load is by reference, so dictionary_ must stay
  // unchanged while context_ is in use; the session-only reset keeps it loaded for later frames.
  if (frame_ == 1 && !dictionary_.empty()) {
    // Kept for the frames after this one too.
    const std::size_t loaded = ZSTD_DCtx_loadDictionary_advanced(context_.get(), dictionary_.data(), dictionary_.size(),
                                                                 ZSTD_dlm_byRef, ZSTD_dct_rawContent);
    if (ZSTD_isError(loaded)) fail(std::string("the dictionary cannot be loaded: zstd: ") + ZSTD_getErrorName(loaded));
  }
}

entry_reader::~entry_reader() = default;

void entry_reader::fail(const std::string& what) const {
  if (at_end_) throw attached_error("the attached data cannot be decoded after the entry list's terminator: " + what);
  throw attached_error("the attached data cannot be read at byte " + std::to_string(position_) +
                       " of the entry stream (entry " + std::to_string(entries_ + 1) + "): " + what);
}

// One decoder call into the emptied window, as the launcher makes it.
bool entry_reader::refill() {
  // Used-up input is not yet the end: a call that filled the window may have left decoded bytes
  // inside the decoder, and another call without new input brings them out.
  if (input_position_ >= input_.size() && !last_call_filled_) return false;
  ZSTD_inBuffer in = {input_.data(), input_.size(), input_position_};
  ZSTD_outBuffer out = {window_.data(), window_.size(), 0};
  const std::size_t result = ZSTD_decompressStream(context_.get(), &out, &in);
  input_position_ = in.pos;
  last_call_filled_ = out.pos == out.size;
  if (ZSTD_isError(result)) fail(std::string("zstd: ") + ZSTD_getErrorName(result));
  last_result_ = result;
  window_fill_ = out.pos;
  window_position_ = 0;
  return true;
}

// Copies across window borders: with 5 bytes left in the window and a count of 8, it takes 5,
// refills and takes 3. A null destination drops the bytes but still advances position_. A refill
// may yield no bytes, in which case the loop simply asks again.
void entry_reader::read(std::uint8_t* destination, std::size_t count, const char* what) {
  last_call_filled_ = false;
  while (count > 0) {
    if (window_position_ < window_fill_) {
      const std::size_t take = std::min(count, window_fill_ - window_position_);
      if (destination != nullptr) {
        std::memcpy(destination, window_.data() + window_position_, take);
        destination += take;
      }
      window_position_ += take;
      position_ += take;
      count -= take;
      continue;
    }
    if (!refill()) fail(std::string("the frame ends inside ") + what);
  }
}

std::optional<entry_header> entry_reader::next() {
  if (content_left_ != 0) skip_content();
  // The last frame is never left here, because the terminator follows its entries in the same
  // frame.
  if (!frames_.empty() && frame_ + 1 < frames_.size() && frame_entries_ == frames_[frame_].entries) next_frame();
  entry_header header;
  for (;;) {
    std::uint8_t unit[2];
    read(unit, 2, header.name.empty() ? "the entry list, before its terminator" : "an entry's name");
    const char16_t value = read_le16(unit, 0);
    if (value == 0) break;
    // Tested before the unit is added, so a name of exactly entry_name_max_units still passes.
    if (header.name.size() == entry_name_max_units)
      fail("the name is longer than " + std::to_string(entry_name_max_units) + " UTF-16 units; the launcher stops here");
    header.name += value;
  }
  if (header.name.empty()) {
    if (!frames_.empty() && frame_entries_ != frames_[frame_].entries)
      fail("the entry list ends in frame " + std::to_string(frame_) + " after " + std::to_string(frame_entries_) +
           " of the " + std::to_string(frames_[frame_].entries) + " entries the frame table gives it");
    at_end_ = true;
    return std::nullopt;
  }
  // Only the last frame can get here with its count used up, as earlier ones were left above; at
  // this point it may hold nothing but the terminator.
  if (!frames_.empty() && frame_entries_ == frames_[frame_].entries)
    fail("the last frame holds more than the " + std::to_string(frames_[frame_].entries) +
         " entries the frame table gives it");
  ++frame_entries_;
  std::uint8_t size[entry_size_field_bytes];
  read(size, sizeof size, "an entry's size");
  header.size = read_le64(size, 0);
  if (entry_flags_) {
    header.flags = header.size & entry_flags_mask;
    // The flags must be out of the size before it becomes content_left_, or they would count as
    // content bytes. The time field is in the stream only when its flag is set.
    header.size &= entry_size_mask;
    if (header.flags & entry_flag_time) {
      std::uint8_t time[entry_time_field_bytes];
      read(time, sizeof time, "an entry's time");
      header.time = static_cast<std::int64_t>(read_le64(time, 0));
    }
  }
  content_left_ = header.size;
  ++entries_;
  return header;
}

// Content of 2.5 MiB reaches sink as pieces of 1, 1 and 0.5 MiB; empty content never calls it. The
// buffer is reused, so a span is valid only during the call.
void entry_reader::read_content(const std::function<void(std::span<const std::uint8_t>)>& sink) {
  bytes piece(sink ? std::min<std::uint64_t>(content_left_, content_piece) : 0);
  while (content_left_ > 0) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(content_left_, content_piece));
    read(sink ? piece.data() : nullptr, take, "an entry's content");
    content_left_ -= take;
    if (sink) sink(std::span(piece).first(take));
  }
}

// With a frame table, drain_frame() already throws for bytes after the terminator, so that count
// stays 0. With one frame they are counted and reported, and whatever input the decoder did not
// take is the trailer.
stream_end entry_reader::finish() {
  stream_end end;
  if (!frames_.empty()) {
    drain_frame();
    end.frame_size = compressed_before_ + input_position_;
    end.trailer = after_frames_;
    return end;
  }
  end.bytes_after_terminator = window_fill_ - window_position_;
  while (last_result_ != 0) {
    if (!refill()) fail("the frame is cut short");
    end.bytes_after_terminator += window_fill_;
  }
  end.frame_size = input_position_;
  end.trailer = input_.subspan(input_position_);
  return end;
}

}  // namespace quarne
