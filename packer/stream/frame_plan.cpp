#include "packer/stream/frame_plan.h"

#include <algorithm>
#include <numeric>

#include "format/attached_data.h"
#include "packer/stream/block_encoder.h"
#include "packer/stream/similar_files.h"

namespace quarne {

namespace {

// What the order for frame 0 as the dictionary needs to know of a file: the
// sketch of its content (similar_files.h), whether its start compresses at
// all (random or already compressed data teaches the other frames nothing),
// and how much work its unpacking is.
struct file_look {
  content_sketch sketch;
  bool compresses = true;
  std::uint64_t cost = 0;
};

// What a file's entry costs the thread that unpacks it, in bytes: decoding
// takes time in step with the compressed bytes (their sequences and
// literals), which the file compressed alone at level 1 stands for; data
// that does not compress is copied, at some eight times the speed; and each
// entry costs its file's making, about what decoding 512 bytes takes.
constexpr std::uint64_t entry_cost_bytes = 512;
constexpr std::uint64_t stored_cost_divisor = 8;

file_look look_at(const app_file& f) {
  file_look look;
  sketch_builder sketch;
  frame_compressor probe(f.size, {.level = 1, .checksum = false});
  bool first = true;
  read_content(f, [&](std::span<const std::uint8_t> got) {
    sketch.add(got);
    probe.add(got);
    constexpr std::size_t probe_bytes = 128 * 1024;
    if (first && got.size() >= probe_bytes)
      look.compresses = compress_frame(got.first(probe_bytes), {.level = 1, .checksum = false}).size() < probe_bytes * 97 / 100;
    first = false;
  });
  look.sketch = sketch.finish();
  const std::uint64_t compressed = probe.finish().size();
  look.cost = entry_cost_bytes + (compressed < f.size ? compressed : f.size / stored_cost_divisor);
  return look;
}

}  // namespace

// The entries of each frame: frame k holds files [cuts[k], cuts[k+1]). At
// most `frames` frames, cut at entry boundaries where the stream so far
// reaches the next even share; a frame never stays empty.
std::vector<std::size_t> plan_frames(const std::vector<app_file>& files, int frames) {
  std::uint64_t total = 0;
  for (const app_file& f : files) total += entry_record_size(f.name, f.size, f.flags);
  std::vector<std::size_t> cuts = {0};
  std::uint64_t done = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    done += entry_record_size(files[i].name, files[i].size, files[i].flags);
    const auto k = static_cast<std::uint64_t>(cuts.size());
    if (k < static_cast<std::uint64_t>(frames) && i + 1 < files.size() && done * frames >= total * k)
      cuts.push_back(i + 1);
  }
  cuts.push_back(files.size());
  return cuts;
}

// For frame 0 as the other frames' dictionary: the main file, then the first
// file of each group of similar files, then the others in entry order, and
// last those that do not compress, so that a frame finds in frame 0 a file
// like each of its own (near copies split across frames would otherwise be
// compressed once per frame) and frame 0 holds no bytes that teach nothing.
// Returns how many files lead: frame 0 should hold them all.
std::size_t put_one_of_each_group_first(std::vector<app_file>& files, std::vector<std::uint64_t>& costs) {
  std::vector<file_look> looks;
  for (const app_file& f : files) looks.push_back(look_at(f));
  std::vector<content_sketch> sketches;
  for (const file_look& look : looks) sketches.push_back(look.sketch);
  const std::vector<std::size_t> group = group_similar(sketches);
  enum place { lead, middle, last };
  std::vector<place> places(files.size(), middle);
  for (std::size_t k = 0; k < files.size(); ++k)
    if (!looks[k].compresses) places[k] = last;
  for (std::size_t k = 0; k < files.size(); ++k)
    if (group[k] != k) places[group[k]] = lead;
  places[0] = lead;
  std::vector<app_file> ordered;
  costs.clear();
  for (place p : {lead, middle, last})
    for (std::size_t k = 0; k < files.size(); ++k)
      if (places[k] == p) {
        ordered.push_back(files[k]);
        costs.push_back(looks[k].cost);
      }
  files = std::move(ordered);
  return static_cast<std::size_t>(std::count(places.begin(), places.end(), lead));
}

// Frame 0 holds at least the first `leading` files, or its even share of the
// cost; then each frame takes, at entry boundaries, an even share of what is
// left to the frames after it, so that a large file that overshoots a share
// leaves no nearly empty frame behind it.
std::vector<std::size_t> plan_frames_after(const std::vector<std::uint64_t>& costs, int frames, std::size_t leading) {
  const std::uint64_t total = std::accumulate(costs.begin(), costs.end(), std::uint64_t{0});
  std::vector<std::size_t> cuts = {0};
  std::uint64_t left = total;
  std::size_t i = 0;
  for (int k = 0; k + 1 < frames && i < costs.size(); ++k) {
    const std::uint64_t share = left / static_cast<std::uint64_t>(frames - k);
    std::uint64_t taken = 0;
    do taken += costs[i++];
    while (i < costs.size() && (taken < share || (k == 0 && i < leading)));
    left -= taken;
    if (i == costs.size()) break;
    cuts.push_back(i);
  }
  cuts.push_back(costs.size());
  return cuts;
}

// The stream bytes of frame k (the terminator with the last).
std::uint64_t frame_stream_size(const std::vector<app_file>& files, const std::vector<std::size_t>& cuts, std::size_t k) {
  std::uint64_t size = k + 2 == cuts.size() ? entry_terminator_size : 0;
  for (std::size_t i = cuts[k]; i < cuts[k + 1]; ++i) size += entry_record_size(files[i].name, files[i].size, files[i].flags);
  return size;
}

// For the shared-dictionary layout: frame 0, the other frames' dictionary,
// must stay within what a reader holds. A larger frame 0 gives its entries
// beyond the limit to frame 1; with a first entry larger than the limit, or
// a single frame, there is no dictionary (false).
bool fit_dictionary_frame(const std::vector<app_file>& files, std::vector<std::size_t>& cuts) {
  if (cuts.size() < 3) return false;
  while (frame_stream_size(files, cuts, 0) > frame_dictionary_max_bytes && cuts[1] > 1) --cuts[1];
  return frame_stream_size(files, cuts, 0) <= frame_dictionary_max_bytes;
}

int auto_frames(const std::vector<app_file>& files) {
  std::uint64_t total = 0;
  for (const app_file& f : files) total += entry_record_size(f.name, f.size, f.flags);
  return static_cast<int>(std::clamp<std::uint64_t>(total / auto_frame_bytes, 1, auto_most_frames));
}

}  // namespace quarne
