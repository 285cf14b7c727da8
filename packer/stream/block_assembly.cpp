#include "packer/stream/block_assembly.h"

#include <algorithm>

#include "format/attached_data.h"
#include "packer/stream/image_id.h"

namespace quarne {

namespace {

// Compresses the entry records of files [first, last) (and the terminator
// when last) into one frame, feeding digest; with kept, the stream bytes go
// there too.
bytes pack_frame(const std::vector<app_file>& files, std::size_t first, std::size_t last, bool with_terminator,
                 frame_options options, image_id_digest& digest, const std::function<void(std::uint64_t)>& progress,
                 bytes* kept = nullptr) {
  std::uint64_t frame_stream = with_terminator ? entry_terminator_size : 0;
  for (std::size_t i = first; i < last; ++i) frame_stream += entry_record_size(files[i].name, files[i].size, files[i].flags);
  frame_compressor compressor(frame_stream, options);
  const auto add = [&](std::span<const std::uint8_t> bytes) {
    digest.add(bytes);
    compressor.add(bytes);
    if (kept != nullptr) kept->insert(kept->end(), bytes.begin(), bytes.end());
  };
  if (progress) compressor.on_progress(progress);
  bytes piece;
  for (std::size_t i = first; i < last; ++i) {
    const app_file& f = files[i];
    piece.clear();
    append_entry_header(piece, f.name, f.size, f.flags, f.time);
    add(piece);
    read_content(f, add);
  }
  if (with_terminator) {
    piece.clear();
    append_terminator(piece);
    add(piece);
  }
  return compressor.finish();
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
    std::vector<bytes> compressed;
    std::vector<frame_record> records;
    std::uint64_t before = 0;
    bytes dictionary;
    for (std::size_t k = 0; k < frames; ++k) {
      const bool last = k + 1 == frames;
      const std::uint64_t decoded = frame_stream_size(files, cuts, k);
      const auto report = [&](std::uint64_t done) {
        if (progress) progress(before + done, stream_size);
      };
      if (k == 1 && shared_dictionary) each.dictionary = dictionary;
      bytes* kept = k == 0 && shared_dictionary ? &dictionary : nullptr;
      compressed.push_back(pack_frame(files, cuts[k], cuts[k + 1], last, each, digest, report, kept));
      records.push_back({compressed.back().size(), decoded, static_cast<std::uint32_t>(cuts[k]),
                         static_cast<std::uint32_t>(cuts[k + 1] - cuts[k])});
      before += decoded;
    }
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
    const std::size_t leading = put_one_of_each_group_first(stored);
    cuts = plan_frames_after(stored, frames, leading);
  }
  const bool shared_dictionary = request.frame_dictionary && fit_dictionary_frame(stored, cuts);
  if (!shared_dictionary) {
    // One frame, or frames each by itself: in entry order, as they always were.
    stored = files;
    cuts = plan_frames(files, frames);
  }
  packed_stream packed;
  packed.block = pack_block(stored, cuts, shared_dictionary, options, request.progress, packed.id);
  packed.layout = cuts.size() <= 2     ? stream_layout_one_frame
                  : shared_dictionary ? stream_layout_shared_dictionary
                                      : stream_layout_frame_table;
  return packed;
}


}  // namespace quarne
