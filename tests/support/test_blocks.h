// Attached data blocks for tests: good ones built with the packer's own
// format code, and broken ones made on purpose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packer/stream/block_encoder.h"

namespace quarne::test {

// A block with these entries, a checksummed frame and the trailer.
bytes block_of(const std::vector<entry>& entries, const frame_options& options = {});
// A block of the frame table layout: one frame per group of entries, the
// terminator in the last.
bytes framed_block_of(const std::vector<std::vector<entry>>& frames, const frame_options& options = {});
// The same with frames 1 on compressed against frame 0's content (the
// shared-dictionary layout).
bytes shared_dictionary_block_of(const std::vector<std::vector<entry>>& frames, const frame_options& options = {});
// A block whose frame holds exactly this entry stream.
bytes block_of_stream(const bytes& stream, const frame_options& options = {});

bytes random_bytes(std::size_t count, std::uint32_t seed);
bytes text_bytes(const std::string& text);
std::u16string u16(const std::string& ascii);

// Broken on purpose.
bytes block_with_third_byte(std::uint8_t third);  // "QX" and another byte
bytes block_cut_at(const bytes& block, std::size_t keep);  // the first keep bytes
bytes block_with_window_log(int window_log);  // a frame whose window descriptor asks for 2^window_log bytes

}  // namespace quarne::test

namespace quarne::test {

// A frame of hand-made blocks, with no checksum and no content size, so that
// block boundaries are exactly known. A stored block carries its bytes; an RLE
// block repeats one byte and takes a single byte of input.
struct raw_block {
  bytes content;
  bool rle = false;
};
bytes hand_made_frame(const std::vector<raw_block>& blocks);

}  // namespace quarne::test
