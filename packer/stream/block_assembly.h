// The attached block of an application's files: the entry stream read from
// disk as it is compressed, in one frame or in frames behind a frame table
// (packer/stream/frame_plan.h), with the stream's image id.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "format/settings_block.h"
#include "packer/byte_order.h"
#include "packer/stream/app_file.h"
#include "packer/stream/block_encoder.h"
#include "packer/stream/frame_plan.h"

namespace quarne {

// Called with the stream bytes compressed so far and the stream's size.
using progress_report = std::function<void(std::uint64_t done, std::uint64_t total)>;

// A one-frame stream is compressed in jobs of this size, on as many threads
// as the request allows, with long-distance matching over the whole stream
// and each job with a prefix of the bytes before it (overlap log 7: at level
// 19 the last 4 MiB): fixed here, so the image is the same on any number of
// threads. Measured on 62 MB of DLLs and on Python's library at level 19
// (docs/performance.md): a job never sees more prefix than its own size,
// larger jobs leave fewer to share the threads, and the long-distance
// matches win back most of what lies before the prefix.
inline constexpr std::size_t one_frame_job_bytes = std::size_t{6} << 20;
inline constexpr int one_frame_overlap_log = 7;

struct stream_request {
  int level = default_level;
  int workers = 1;  // compression threads; the output is the same for any number from 1 up
  int frames = 1;   // independent frames, at most this many (frames_auto: chosen for the payload)
  // With frames: frame 0's content is the other frames' dictionary (the
  // shared-dictionary layout); false: each frame stands alone.
  bool frame_dictionary = true;
  progress_report progress;  // may be empty
  // Called with the number of frames a frames_auto request chose; may be empty.
  std::function<void(int frames)> frames_chosen;
};

// The attached block of files and what the settings block records of it.
struct packed_stream {
  bytes block;
  std::string id;
  std::uint32_t layout = stream_layout_one_frame;
};

// Compresses files (the main first) into the attached block, in frames as the
// request asks. Throws input_error when a file cannot be read as collected.
packed_stream pack_stream(const std::vector<app_file>& files, const stream_request& request);

}  // namespace quarne
