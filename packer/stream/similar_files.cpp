#include "packer/stream/similar_files.h"

#include <algorithm>
#include <array>

namespace quarne {

namespace {

// Cut a piece where the rolling hash's low bits are zero: pieces of some
// 512 bytes on average, from 64 on.
constexpr std::uint64_t cut_mask = (1u << 9) - 1;
constexpr std::size_t min_piece = 64;

// One random 64-bit value per byte value, for the rolling (gear) hash.
constexpr std::array<std::uint64_t, 256> gear = [] {
  std::array<std::uint64_t, 256> table{};
  std::uint64_t x = 0x9e3779b97f4a7c15;
  for (auto& value : table) {
    x += 0x9e3779b97f4a7c15;
    std::uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    value = z ^ (z >> 31);
  }
  return table;
}();

std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 33)) * 0xff51afd7ed558ccd;
  z = (z ^ (z >> 33)) * 0xc4ceb9fe1a85ec53;
  return z ^ (z >> 33);
}

}  // namespace

void sketch_builder::add(std::span<const std::uint8_t> bytes) {
  for (std::uint8_t byte : bytes) {
    rolling_ = (rolling_ << 1) + gear[byte];
    piece_ = (piece_ ^ byte) * 0x100000001b3;
    if (++piece_length_ >= min_piece && (rolling_ & cut_mask) == 0) {
      hashes_.push_back(mix(piece_));
      piece_ = 0xcbf29ce484222325;
      piece_length_ = 0;
    }
  }
}

content_sketch sketch_builder::finish() {
  std::sort(hashes_.begin(), hashes_.end());
  hashes_.erase(std::unique(hashes_.begin(), hashes_.end()), hashes_.end());
  if (hashes_.size() > sketch_size) hashes_.resize(sketch_size);
  return {std::move(hashes_)};
}

double resemblance(const content_sketch& a, const content_sketch& b) {
  if (a.smallest.empty() || b.smallest.empty()) return 0;
  // The smallest sketch_size hashes of the union, and how many of them both hold.
  std::size_t i = 0, j = 0, taken = 0, shared = 0;
  while (taken < sketch_size && (i < a.smallest.size() || j < b.smallest.size())) {
    if (j == b.smallest.size() || (i < a.smallest.size() && a.smallest[i] < b.smallest[j])) {
      ++i;
    } else if (i == a.smallest.size() || b.smallest[j] < a.smallest[i]) {
      ++j;
    } else {
      ++i, ++j, ++shared;
    }
    ++taken;
  }
  return static_cast<double>(shared) / static_cast<double>(taken);
}

std::vector<std::size_t> group_similar(std::span<const content_sketch> sketches) {
  std::vector<std::size_t> group(sketches.size());
  std::vector<std::size_t> firsts;
  for (std::size_t k = 0; k < sketches.size(); ++k) {
    group[k] = k;
    for (std::size_t first : firsts)
      if (resemblance(sketches[first], sketches[k]) >= similar_resemblance) {
        group[k] = first;
        break;
      }
    if (group[k] == k) firsts.push_back(k);
  }
  return group;
}

}  // namespace quarne
