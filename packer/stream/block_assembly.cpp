#include "packer/stream/block_assembly.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include "format/attached_data.h"
#include "packer/stream/image_id.h"

namespace quarne {

namespace {

// Hands the entry records of files [first, last) (and the terminator with
// with_terminator) to take in pieces, as they are read from disk.
void append_stream_part(const std::vector<app_file>& files, std::size_t first, std::size_t last, bool with_terminator,
                        const std::function<void(std::span<const std::uint8_t>)>& take) {
  bytes piece;
  for (std::size_t i = first; i < last; ++i) {
    const app_file& f = files[i];
    piece.clear();
    append_entry_header(piece, f.name, f.size, f.flags, f.time);
    take(piece);
    read_content(f, take);
  }
  if (with_terminator) {
    piece.clear();
    append_terminator(piece);
    take(piece);
  }
}

// Compresses the entry records of files [first, last) (and the terminator
// when last) into one frame, feeding digest.
bytes pack_frame(const std::vector<app_file>& files, std::size_t first, std::size_t last, bool with_terminator,
                 const frame_options& options, image_id_digest& digest, const std::function<void(std::uint64_t)>& progress) {
  std::uint64_t frame_stream = with_terminator ? entry_terminator_size : 0;
  for (std::size_t i = first; i < last; ++i) frame_stream += entry_record_size(files[i].name, files[i].size, files[i].flags);
  frame_compressor compressor(frame_stream, options);
  if (progress) compressor.on_progress(progress);
  append_stream_part(files, first, last, with_terminator, [&](std::span<const std::uint8_t> bytes) {
    digest.add(bytes);
    compressor.add(bytes);
  });
  return compressor.finish();
}

// Frames [0, frames) compressed by up to `threads` threads at once, each
// frame by one libzstd worker (one job: a frame is within its window), so the
// frames are the same for any number of threads. progress gets the stream
// bytes of all frames compressed so far, in order and under one lock. The
// first failure is thrown after every thread ended.
std::vector<bytes> pack_frames_at_once(const std::vector<app_file>& files, const std::vector<std::size_t>& cuts,
                                       const frame_options& each, std::span<const std::uint8_t> dictionary,
                                       int threads, const std::function<void(std::uint64_t)>& progress) {
  const std::size_t frames = cuts.size() - 1;
  std::vector<bytes> compressed(frames);
  std::vector<std::exception_ptr> failures(frames);
  std::vector<std::uint64_t> done(frames, 0);
  std::mutex progress_lock;
  std::uint64_t reported = 0;
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t k; (k = next.fetch_add(1)) < frames;) {
      try {
        frame_options options = each;
        options.workers = 1;
        if (k > 0) options.dictionary = dictionary;
        image_id_digest unused;  // the stream's digest is taken in order by the caller
        const auto report = [&, k](std::uint64_t now) {
          const std::lock_guard lock(progress_lock);
          done[k] = now;
          std::uint64_t sum = 0;
          for (std::uint64_t d : done) sum += d;
          if (sum > reported && progress) progress(reported = sum);
        };
        if (k == 0 && !dictionary.empty()) {
          // Frame 0 from the bytes the others were given, read once.
          frame_compressor compressor(dictionary.size(), options);
          compressor.on_progress(report);
          compressor.add(dictionary);
          compressed[k] = compressor.finish();
        } else {
          compressed[k] = pack_frame(files, cuts[k], cuts[k + 1], k + 2 == cuts.size(), options, unused, report);
        }
      } catch (...) {
        failures[k] = std::current_exception();
      }
    }
  };
  {
    std::vector<std::jthread> pool;
    const std::size_t count = std::min<std::size_t>(frames, static_cast<std::size_t>(std::max(threads, 1)));
    for (std::size_t t = 1; t < count; ++t) pool.emplace_back(work);
    work();
  }
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
  return compressed;
}

// The attached data block of these files (in this order): the entry stream,
// compressed as it is read from disk into one frame, or into independent
// frames behind a frame table when cuts has more than one (with
// shared_dictionary, frames 1 on against frame 0's content). The stream's
// image id goes to id.
bytes pack_block(const std::vector<app_file>& files, const std::vector<std::size_t>& cuts, bool shared_dictionary,
                 const frame_options& options, const progress_report& progress, std::string& id) {
  std::uint64_t stream_size = entry_terminator_size;
  for (const app_file& f : files) stream_size += entry_record_size(f.name, f.size, f.flags);
  if (progress) progress(0, stream_size);

  image_id_digest digest;
  const std::size_t frames = cuts.size() - 1;
  bytes payload;
  if (frames > 1) {
    frame_options each = options;
    each.content_size = true;  // each frame's decoded size, for readers that check the table
    bytes dictionary;
    if (shared_dictionary) {
      // Frame 0's content first, so that every frame can start at once.
      const auto keep = [&](std::span<const std::uint8_t> piece) { dictionary.insert(dictionary.end(), piece.begin(), piece.end()); };
      append_stream_part(files, cuts[0], cuts[1], false, keep);
    }
    const auto report = [&](std::uint64_t done) {
      if (progress) progress(done, stream_size);
    };
    std::vector<bytes> compressed;
    std::exception_ptr digest_failure;
    {
      // The digest of the stream in order, read again beside the compression.
      std::jthread digesting([&] {
        try {
          append_stream_part(files, 0, files.size(), true, [&](std::span<const std::uint8_t> piece) { digest.add(piece); });
        } catch (...) {
          digest_failure = std::current_exception();
        }
      });
      compressed = pack_frames_at_once(files, cuts, each, dictionary, options.workers, report);
    }
    if (digest_failure) std::rethrow_exception(digest_failure);
    std::vector<frame_record> records;
    for (std::size_t k = 0; k < frames; ++k)
      records.push_back({compressed[k].size(), frame_stream_size(files, cuts, k), static_cast<std::uint32_t>(cuts[k]),
                         static_cast<std::uint32_t>(cuts[k + 1] - cuts[k])});
    payload = encode_frame_table(records);
    for (const bytes& frame : compressed) payload.insert(payload.end(), frame.begin(), frame.end());
  } else {
    const auto report = [&](std::uint64_t done) {
      if (progress) progress(done, stream_size);
    };
    payload = pack_frame(files, 0, files.size(), true, options, digest, report);
  }
  id = digest.id();
  if (progress) progress(stream_size, stream_size);
  return make_block(payload);
}

}  // namespace

packed_stream pack_stream(const std::vector<app_file>& files, const stream_request& request) {
  frame_options options;
  options.level = request.level;
  options.workers = std::max(request.workers, 1);
  int frames = request.frames;
  if (frames == frames_auto) {
    frames = auto_frames(files);
    if (request.frames_chosen) request.frames_chosen(frames);
  }
  std::vector<app_file> stored = files;
  std::vector<std::size_t> cuts = plan_frames(stored, frames);
  if (request.frame_dictionary && cuts.size() > 2) {
    std::vector<std::uint64_t> costs;
    const std::size_t leading = put_one_of_each_group_first(stored, costs);
    cuts = plan_frames_after(costs, frames, leading);
  }
  const bool shared_dictionary = request.frame_dictionary && fit_dictionary_frame(stored, cuts);
  if (!shared_dictionary) {
    // One frame, or frames each by itself: in entry order, as they always were.
    stored = files;
    cuts = plan_frames(files, frames);
  }
  if (cuts.size() <= 2) {
    options.job_size = one_frame_job_bytes;
    options.overlap_log = one_frame_overlap_log;
    options.long_distance = true;
  }
  packed_stream packed;
  packed.block = pack_block(stored, cuts, shared_dictionary, options, request.progress, packed.id);
  packed.layout = cuts.size() <= 2     ? stream_layout_one_frame
                  : shared_dictionary ? stream_layout_shared_dictionary
                                      : stream_layout_frame_table;
  return packed;
}


}  // namespace quarne
