#include "packer/stream/entry_reader.h"

#include <algorithm>
#include <cstring>

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "format/attached_data.h"

namespace quarne {

namespace {

constexpr std::size_t content_piece = std::size_t{1} << 20;

// libzstd's decoder refuses larger windows by default, as the launcher's does.
static_assert(attached_max_window_log == ZSTD_WINDOWLOG_LIMIT_DEFAULT);

void check_header(std::span<const std::uint8_t> block) {
  const std::span<const std::uint8_t> header(attached_header);
  if (block.size() < header.size() || !std::equal(header.begin(), header.end(), block.begin()))
    throw attached_error("the attached data does not start with \"" + std::string(header.begin(), header.end()) + "\"");
}

}  // namespace

frame_facts read_frame_facts(std::span<const std::uint8_t> block) {
  check_header(block);
  ZSTD_frameHeader header{};
  const std::size_t result =
      ZSTD_getFrameHeader(&header, block.data() + attached_header_size, block.size() - attached_header_size);
  if (ZSTD_isError(result) || result != 0 || header.frameType != ZSTD_frame)
    throw attached_error("the attached data holds no readable zstd frame header");
  frame_facts facts;
  facts.window_size = header.windowSize;
  facts.content_checksum = header.checksumFlag != 0;
  if (header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN) facts.content_size = header.frameContentSize;
  return facts;
}

void entry_reader::free_context::operator()(ZSTD_DCtx_s* context) const { ZSTD_freeDCtx(context); }

entry_reader::entry_reader(std::span<const std::uint8_t> block)
    : window_(attached_window_size), context_(ZSTD_createDCtx()) {
  check_header(block);
  if (!context_) throw std::bad_alloc();
  input_ = block.subspan(attached_header_size);
}

entry_reader::~entry_reader() = default;

void entry_reader::fail(const std::string& what) const {
  if (at_end_) throw attached_error("the attached data cannot be decoded after the entry list's terminator: " + what);
  throw attached_error("the attached data cannot be read at byte " + std::to_string(position_) +
                       " of the entry stream (entry " + std::to_string(entries_ + 1) + "): " + what);
}

// One decoder call into the emptied window, as the launcher makes it.
bool entry_reader::refill() {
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
  entry_header header;
  for (;;) {
    std::uint8_t unit[2];
    read(unit, 2, header.name.empty() ? "the entry list, before its terminator" : "an entry's name");
    const char16_t value = read_le16(unit, 0);
    if (value == 0) break;
    if (header.name.size() == entry_name_max_units)
      fail("the name is longer than " + std::to_string(entry_name_max_units) + " UTF-16 units; the launcher stops here");
    header.name += value;
  }
  if (header.name.empty()) {
    at_end_ = true;
    return std::nullopt;
  }
  std::uint8_t size[entry_size_field_bytes];
  read(size, sizeof size, "an entry's size");
  header.size = read_le64(size, 0);
  content_left_ = header.size;
  ++entries_;
  return header;
}

void entry_reader::read_content(const std::function<void(std::span<const std::uint8_t>)>& sink) {
  bytes piece(sink ? std::min<std::uint64_t>(content_left_, content_piece) : 0);
  while (content_left_ > 0) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(content_left_, content_piece));
    read(sink ? piece.data() : nullptr, take, "an entry's content");
    content_left_ -= take;
    if (sink) sink(std::span(piece).first(take));
  }
}

stream_end entry_reader::finish() {
  stream_end end;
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
