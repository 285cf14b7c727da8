// The attached data format as the packer writes it.
#include <gtest/gtest.h>
#include <zstd.h>

#include "packer/stream/block_encoder.h"
#include "tests/support/test_blocks.h"

using namespace quarne;

// An entry is its UTF-16LE name with a zero unit, a 64-bit little-endian size and the contents; a
// lone zero unit, an empty name, ends the stream. In the second row 0xE9 and the zero after it are
// one unit, and the ten zeros that follow are the terminator and a size of 0.
TEST(EntryStream, EncodesNamesSizesContentsAndTerminator) {
  std::vector<entry> entries = {{u"a", {1, 2}}, {u"d\\\u00e9", {}}};
  bytes expected = {'a', 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 2,
                    'd', 0, '\\', 0, 0xE9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                    0, 0};
  EXPECT_EQ(encode_entry_stream(entries), expected);
}

TEST(Block, HasHeaderFrameAndTrailerWithSizeMinusEight) {
  bytes stream = encode_entry_stream(std::vector<entry>{{u"main.dll", test::random_bytes(5000, 1)}});
  bytes frame = compress_frame(stream);
  bytes block = make_block(frame);
  ASSERT_EQ(block.size(), 3 + frame.size() + block_trailer_size);
  EXPECT_EQ(std::string(block.begin(), block.begin() + 3), "QXY");
  EXPECT_TRUE(std::equal(frame.begin(), frame.end(), block.begin() + 3));
  const std::uint8_t* trailer = block.data() + 3 + frame.size();
  // The OR is zero only when all three bytes are.
  EXPECT_EQ(trailer[0] | trailer[1] | trailer[2], 0);
  std::uint64_t recorded = 0;
  // The size is little-endian, so the loop starts at its top byte.
  for (int i = 7; i >= 0; --i) recorded = (recorded << 8) | trailer[3 + i];
  EXPECT_EQ(recorded, block.size() - 8);

  bytes decoded(stream.size());
  EXPECT_EQ(ZSTD_decompress(decoded.data(), decoded.size(), frame.data(), frame.size()), stream.size());
  EXPECT_EQ(decoded, stream);
}

// 1024 is exactly 2^10, while 1025 already needs 2^11. An empty stream still gets 10, and 2^30 is
// held at 27.
TEST(Frame, WindowIsTheSmallestPowerOfTwoCoveringTheStreamUpTo2To27) {
  struct { std::size_t size; int log; } cases[] = {{0, 10}, {1024, 10}, {1025, 11}, {1 << 20, 20}, {(1 << 20) + 1, 21},
                                                    {std::size_t{1} << 30, 27}};
  for (auto c : cases) EXPECT_EQ(default_window_log(c.size), c.log) << c.size;
}
