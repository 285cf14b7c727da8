#include "launcher/common/decode_ahead.h"

#include <cstdint>

#include "launcher/common/platform.h"
#include "launcher/common/report_texts.h"

namespace {

// Four windows of 512 KiB: the decoder runs up to three ahead of the
// writer, enough to carry it over a slow file's creation, while a window's
// handover stays rare beside the decoding and writing it carries. (Measured
// against 256 KiB and 1 MiB windows and eight of them: no faster, or slower.)
constexpr uint32_t ring_windows = 4;
constexpr size_t ring_window_size = 512 * 1024;
// A frame smaller than this decodes in about the time that the second
// thread's start, its ring's fresh pages and the handovers cost: it stays on
// one thread.
constexpr uint64_t smallest_frame_decoded_ahead = 1024 * 1024;

// Guarded by the platform's handover lock; the decoder signals
// handover_signal::decoded_one when it handed over a window or ended, the
// writer handover_signal::freed_one when it gave one back or stops it.
struct {
  unsigned char* windows[ring_windows];
  size_t fill[ring_windows];
  uint32_t handed_over;  // windows the decoder filled, counted from the frame's start
  uint32_t given_back;   // windows the writer is done with
  bool writer_holds;     // the writer reads window given_back % ring_windows
  bool ended;            // the decoder is done: the frame's end, damage, or stopped
} ring = {{}, {}, 0, 0, false, false};

void release_windows() {
  for (unsigned char*& window : ring.windows) {
    rt_free(window);
    window = nullptr;
  }
}

// The decoding thread: fills the ring's windows in turn, waiting while all
// of them are ahead of the writer. It reports nothing itself: the writer
// reports a damaged frame when it needs what the decoder could not give.
void decode_frame() {
  for (uint32_t next = 0;; ++next) {
    rt_handover_lock();
    while (next - ring.given_back == ring_windows && !ring.ended) rt_handover_wait(handover_signal::freed_one);
    bool stopped = ring.ended;
    rt_handover_unlock();
    if (stopped) return;
    uint32_t at = next % ring_windows;
    size_t decoded = 0;
    decode_step step = decode_next(attached_reader, ring.windows[at], ring_window_size, decoded);
    rt_handover_lock();
    if (step != decode_step::damaged) {
      ring.fill[at] = decoded;
      ring.handed_over = next + 1;
    }
    if (step != decode_step::more) ring.ended = true;
    rt_handover_signal(handover_signal::decoded_one);
    rt_handover_unlock();
    if (step != decode_step::more) return;
  }
}

// The writer's next window: the one it read is given back, and the next one
// waited for.
void take_next_window(attached_reader_state& reader) {
  rt_handover_lock();
  if (ring.writer_holds) {
    ++ring.given_back;
    ring.writer_holds = false;
    rt_handover_signal(handover_signal::freed_one);
  }
  while (ring.given_back == ring.handed_over && !ring.ended) rt_handover_wait(handover_signal::decoded_one);
  bool none = ring.given_back == ring.handed_over;
  if (!none) {
    uint32_t at = ring.given_back % ring_windows;
    reader.window = ring.windows[at];
    reader.window_fill = ring.fill[at];
    reader.window_position = 0;
    ring.writer_holds = true;
  }
  rt_handover_unlock();
  // Past the frame's end, or where the decoder found the frame damaged.
  if (none) fatal_error(report_damaged_data);
}

}  // namespace

bool start_decoding_ahead(attached_reader_state& reader) {
  const attached_reader_state& frame = attached_reader;
  if (frame.input.size - frame.input.pos + frame.source_left < smallest_frame_decoded_ahead) return false;
  for (unsigned char*& window : ring.windows) {
    window = static_cast<unsigned char*>(rt_alloc(ring_window_size));
    if (window == nullptr) {
      release_windows();
      return false;
    }
  }
  ring.handed_over = ring.given_back = 0;
  ring.writer_holds = false;
  ring.ended = false;
  if (!rt_start_helper_thread(decode_frame)) {
    release_windows();
    return false;
  }
  reader = {};
  reader.window_is_borrowed = true;
  reader.next_window = take_next_window;
  return true;
}

void stop_decoding_ahead(attached_reader_state& reader) {
  rt_handover_lock();
  ring.ended = true;
  rt_handover_signal(handover_signal::freed_one);
  rt_handover_unlock();
  rt_join_helper_thread();
  release_windows();
  reader = {};
}
