#include "tests/support/test_blocks.h"

#include <random>
#include <stdexcept>

namespace quarne::test {

bytes block_of(const std::vector<entry>& entries, const frame_options& options) {
  return block_of_stream(encode_entry_stream(entries), options);
}

bytes block_of_stream(const bytes& stream, const frame_options& options) {
  return make_block(compress_frame(stream, options));
}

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
  return bytes(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(std::min(keep, block.size())));
}

bytes block_with_window_log(int window_log) {
  // Frame header: magic (4 bytes), descriptor, then the window descriptor,
  // present because the frame is not single-segment (no content size).
  bytes block = block_of({{u"main.dll", text_bytes("x")}});
  std::uint8_t descriptor = block[3 + 4];
  if (descriptor & 0x20) throw std::logic_error("expected a frame with a window descriptor");
  block[3 + 5] = static_cast<std::uint8_t>((window_log - 10) << 3);
  return block;
}

}  // namespace quarne::test
