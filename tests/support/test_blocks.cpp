/*
 * Makes attached blocks in memory, both well-formed and damaged. Entries are encoded into a
 * stream, compressed into one or more frames and wrapped by make_block; the damaged variants build
 * a good block first and then change or drop bytes at known offsets. Hand-made frames bypass the
 * compressor and come back bare, so the caller wraps them.
 */
#include "tests/support/test_blocks.h"

#include <random>
#include <stdexcept>

namespace quarne::test {

bytes block_of(const std::vector<entry>& entries, const frame_options& options) {
  return block_of_stream(encode_entry_stream(entries), options);
}

namespace {

bytes frames_block(const std::vector<std::vector<entry>>& frames, const frame_options& options, bool shared_dictionary) {
  std::vector<frame_record> records;
  bytes compressed, first;
  std::uint32_t entries = 0;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    bytes stream;
    for (const entry& e : frames[k]) append_entry(stream, e.name, e.content);
    if (k + 1 == frames.size()) append_terminator(stream);
    // Kept uncompressed, since the later frames use the decoded bytes of frame 0 as their
    // dictionary.
    if (k == 0) first = stream;
    frame_options each = options;
    if (k > 0 && shared_dictionary) each.dictionary = first;
    const bytes frame = compress_frame(stream, each);
    // The running total is still the index of this frame's first entry; it grows only afterwards.
    records.push_back({frame.size(), stream.size(), entries, static_cast<std::uint32_t>(frames[k].size())});
    entries += static_cast<std::uint32_t>(frames[k].size());
    compressed.insert(compressed.end(), frame.begin(), frame.end());
  }
  bytes payload = encode_frame_table(records);
  payload.insert(payload.end(), compressed.begin(), compressed.end());
  return make_block(payload);
}

}  // namespace

bytes framed_block_of(const std::vector<std::vector<entry>>& frames, const frame_options& options) {
  return frames_block(frames, options, false);
}

bytes shared_dictionary_block_of(const std::vector<std::vector<entry>>& frames, const frame_options& options) {
  return frames_block(frames, options, true);
}

bytes block_of_stream(const bytes& stream, const frame_options& options) {
  return make_block(compress_frame(stream, options));
}

// The generator's sequence is fixed by the standard, so a seed gives the same bytes in every run.
bytes random_bytes(std::size_t count, std::uint32_t seed) {
  std::mt19937 generator(seed);
  bytes out(count);
  for (auto& b : out) b = static_cast<std::uint8_t>(generator());
  return out;
}

bytes text_bytes(const std::string& text) { return bytes(text.begin(), text.end()); }

std::u16string u16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

bytes block_with_third_byte(std::uint8_t third) {
  bytes block = block_of({{u"main.dll", text_bytes("x")}});
  block[2] = third;
  return block;
}

bytes block_cut_at(const bytes& block, std::size_t keep) {
  // A keep beyond the end returns the whole block.
  return bytes(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(std::min(keep, block.size())));
}

bytes block_with_window_log(int window_log) {
  // Frame header: magic (4 bytes), descriptor, then the window descriptor,
  // present because the frame is not single-segment (no content size).
  bytes block = block_of({{u"main.dll", text_bytes("x")}});
  // The block's own header takes 3 bytes and the frame's magic 4, so the descriptor is at index 7.
  std::uint8_t descriptor = block[3 + 4];
  // Bit 0x20 marks a single-segment frame, which has no window descriptor; the next byte would
  // then be something else.
  if (descriptor & 0x20) throw std::logic_error("expected a frame with a window descriptor");
  // The upper five bits hold the exponent above 2^10: 28 gives 18 << 3 = 0x90.
  block[3 + 5] = static_cast<std::uint8_t>((window_log - 10) << 3);
  return block;
}

}  // namespace quarne::test

namespace quarne::test {

bytes hand_made_frame(const std::vector<raw_block>& blocks) {
  bytes frame = {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x88};  // magic, descriptor 0, window 2^27
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const raw_block& block = blocks[i];
    std::uint32_t last = i + 1 == blocks.size() ? 1u : 0u;
    // Bit 0 marks the last block, bits 1-2 the type, the rest the size. A last stored block of
    // 131072 bytes gives 0x100001, written as 01 00 10.
    std::uint32_t header = static_cast<std::uint32_t>(block.content.size() << 3) | (block.rle ? 2u : 0u) | last;
    frame.push_back(static_cast<std::uint8_t>(header));
    frame.push_back(static_cast<std::uint8_t>(header >> 8));
    frame.push_back(static_cast<std::uint8_t>(header >> 16));
    if (block.rle)
      frame.push_back(block.content.at(0));
    else
      frame.insert(frame.end(), block.content.begin(), block.content.end());
  }
  return frame;
}

}  // namespace quarne::test
