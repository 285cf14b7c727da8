// The sketches by which the packer finds files much alike, to put one of
// each group in frame 0 (the other frames' dictionary).
#include <gtest/gtest.h>

#include "packer/stream/similar_files.h"
#include "tests/support/test_blocks.h"

using namespace quarne;

namespace {

// Feeds the content in pieces of the given size, the last one shorter if need be. piece must not
// be 0, or the loop would not end; empty content adds nothing before finish().
content_sketch sketch(const bytes& content, std::size_t piece = 1 << 20) {
  sketch_builder builder;
  for (std::size_t at = 0; at < content.size(); at += piece)
    builder.add(std::span(content).subspan(at, std::min(piece, content.size() - at)));
  return builder.finish();
}

// A near copy: a few bytes changed and some inserted in the middle.
bytes near_copy(bytes content, std::uint32_t seed) {
  // seed | 1 is odd, so each XOR changes its byte. In 300,000 bytes this touches six, at 1000,
  // 51000 and so on to 251000.
  for (std::size_t at = 1000; at < content.size(); at += 50000) content[at] ^= static_cast<std::uint8_t>(seed | 1);
  const bytes inserted = test::random_bytes(3000, seed);
  // Shifts the second half by 3000 bytes, so a comparison at fixed offsets would no longer match
  // there.
  content.insert(content.begin() + static_cast<std::ptrdiff_t>(content.size() / 2), inserted.begin(), inserted.end());
  return content;
}

}  // namespace

TEST(SimilarFiles, NearCopiesResembleAndOtherContentDoesNot) {
  const bytes base = test::random_bytes(300'000, 1);
  struct pair_case {
    const char* what;
    bytes other;
    double at_least, at_most;
  } cases[] = {
      {"the same bytes", base, 1.0, 1.0},
      {"a near copy", near_copy(base, 2), similar_resemblance, 1.0},
      {"the second half alone", bytes(base.begin() + 150'000, base.end()), 0.3, 0.7},
      {"other content", test::random_bytes(300'000, 3), 0.0, 0.05},
      {"nothing", {}, 0.0, 0.0},
  };
  const content_sketch a = sketch(base);
  EXPECT_EQ(a.smallest.size(), sketch_size);
  for (const pair_case& c : cases) {
    SCOPED_TRACE(c.what);
    const double r = resemblance(a, sketch(c.other));
    EXPECT_GE(r, c.at_least);
    EXPECT_LE(r, c.at_most);
    EXPECT_EQ(r, resemblance(sketch(c.other), a)) << "symmetric";
  }
  // 777 does not divide 300,000: the last of the 387 pieces has 78 bytes.
  EXPECT_EQ(resemblance(a, sketch(base, 777)), 1.0) << "the pieces do not depend on how the content is handed over";
}

TEST(SimilarFiles, EachJoinsTheFirstGroupItResembles) {
  const bytes x = test::random_bytes(200'000, 4), y = test::random_bytes(200'000, 5);
  const std::vector<content_sketch> sketches = {sketch(x), sketch(y), sketch(near_copy(x, 6)), sketch({}),
                                                sketch(near_copy(y, 7)), sketch(near_copy(x, 8)), sketch({})};
  // Each value is the index of its group's first member: sketches 2 and 5 join x at 0, and 4 joins
  // y at 1. The empty ones, 3 and 6, resemble nothing, not even each other, and stay alone.
  EXPECT_EQ(group_similar(sketches), (std::vector<std::size_t>{0, 1, 0, 3, 1, 0, 6}));
}
