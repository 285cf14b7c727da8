// Groups of files whose contents are much alike (builds of one code base,
// versions of one module), found from small sketches of their contents, so
// that the packer can put one file of each group where every frame can
// reach it (frame 0, the other frames' dictionary).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quarne {

// A bottom-k sketch: the smallest hashes of the content's pieces, cut where
// the content itself says (so that an insertion shifts no later piece).
struct content_sketch {
  std::vector<std::uint64_t> smallest;  // sorted, at most sketch_size
};
inline constexpr std::size_t sketch_size = 64;

class sketch_builder {
 public:
  void add(std::span<const std::uint8_t> bytes);
  content_sketch finish();

 private:
  std::uint64_t rolling_ = 0;
  std::uint64_t piece_ = 0xcbf29ce484222325;  // FNV-1a of the piece so far
  std::size_t piece_length_ = 0;
  std::vector<std::uint64_t> hashes_;
};

// The share of pieces two sketches have in common, 0 to 1 (an estimate of
// the Jaccard similarity of their pieces).
double resemblance(const content_sketch& a, const content_sketch& b);

// For each sketch, the index of its group's first member (itself when it
// starts a group): a sketch joins the first group whose first member
// resembles it at least this much.
inline constexpr double similar_resemblance = 0.5;
std::vector<std::size_t> group_similar(std::span<const content_sketch> sketches);

}  // namespace quarne
