// How the entry stream is cut into frames: at entry boundaries, in even
// shares, and for the shared-dictionary layout with frame 0 ordered to hold
// one file of each group of similar files (packer/stream/similar_files.h).
// A frame plan is a list of cuts: frame k holds files [cuts[k], cuts[k+1]).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "packer/stream/app_file.h"

namespace quarne {

// The frames a --frames auto build aims at: one per this many bytes of entry
// stream, so that no frame is smaller than a few MiB, and at most auto_most_frames.
inline constexpr int frames_auto = 0;
inline constexpr std::uint64_t auto_frame_bytes = std::uint64_t{8} << 20;
inline constexpr int auto_most_frames = 32;
// The most frames --frames takes (format/attached_data.h's table limit).
inline constexpr int max_frames = 256;

// At most `frames` frames, cut at entry boundaries where the stream so far
// reaches the next even share; a frame never stays empty.
std::vector<std::size_t> plan_frames(const std::vector<app_file>& files, int frames);

// Orders files for frame 0 as the other frames' dictionary and returns how
// many files lead: frame 0 should hold them all. costs receives what each
// file, in the new order, costs the thread that unpacks it.
std::size_t put_one_of_each_group_first(std::vector<app_file>& files, std::vector<std::uint64_t>& costs);

// At most `frames` frames of files with these costs, each with an even share
// of the cost, frame 0 holding at least the first `leading` files.
std::vector<std::size_t> plan_frames_after(const std::vector<std::uint64_t>& costs, int frames, std::size_t leading);

// The stream bytes of frame k (the terminator with the last).
std::uint64_t frame_stream_size(const std::vector<app_file>& files, const std::vector<std::size_t>& cuts, std::size_t k);

// Keeps frame 0 within what a reader holds as a dictionary; false when no
// frame 0 can serve as one.
bool fit_dictionary_frame(const std::vector<app_file>& files, std::vector<std::size_t>& cuts);

// The number of frames --frames auto picks for these files.
int auto_frames(const std::vector<app_file>& files);

}  // namespace quarne
