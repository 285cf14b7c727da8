#include "launcher/common/frame_walk.h"

#include "launcher/common/platform.h"
#include "launcher/common/report_texts.h"

void walk_frame(const frame_walk& walk, uint32_t index) {
  const attached_frame& frame = attached_frames[index];
  // Frame 0 of the shared-dictionary layout was decoded whole before the
  // threads started: its entries are copied from there.
  if (index != 0 || !open_dictionary_frame_reader(*walk.reader)) {
    open_frame_reader(*walk.reader, frame.start, frame.size);
    use_frame_dictionary(*walk.reader, index);
    read_frame_from_image_file(*walk.reader, *walk.file);
  }
  for (uint32_t i = 0; i < frame.entries && !rt_unpacking_stopped(); ++i) {
    if (!walk.read_name(walk.context)) fatal_error(report_damaged_data);
    walk.take_entry(walk.context, index, frame.first_entry + i);
  }
  // The last frame ends with the terminator, any other with its last entry:
  // otherwise the frame holds entries the table does not count.
  bool last = index + 1 == attached_frame_count;
  if (!rt_unpacking_stopped() && (last ? walk.read_name(walk.context) : !reader_at_frame_end(*walk.reader)))
    fatal_error(report_damaged_data);
  end_frame(*walk.reader);  // the decoder serves the thread's next frame
  close_image_file(*walk.file);
}

uint32_t frame_thread_count(uint32_t processors, uint32_t most_threads) {
  uint32_t threads = processors;
  if (threads > attached_frame_count) threads = attached_frame_count;
  if (threads > most_threads) threads = most_threads;
  return threads == 0 ? 1 : threads;
}
