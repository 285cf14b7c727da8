#include "launcher/linux/decode_ahead.h"

#include <pthread.h>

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

struct {
  pthread_mutex_t lock;
  pthread_cond_t decoded_one;  // the decoder handed over a window, or ended
  pthread_cond_t freed_one;    // the writer gave a window back, or stops the decoder
  unsigned char* windows[ring_windows];
  size_t fill[ring_windows];
  uint32_t handed_over;  // windows the decoder filled, counted from the frame's start
  uint32_t given_back;   // windows the writer is done with
  bool writer_holds;     // the writer reads window given_back % ring_windows
  bool ended;            // the decoder is done: the frame's end, damage, or stopped
  pthread_t thread;
} ring = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, PTHREAD_COND_INITIALIZER, {}, {}, 0, 0, false, false,
          {}};

void release_windows() {
  for (unsigned char*& window : ring.windows) {
    rt_free(window);
    window = nullptr;
  }
}

// The decoding thread: fills the ring's windows in turn, waiting while all
// of them are ahead of the writer. It reports nothing itself: the writer
// reports a damaged frame when it needs what the decoder could not give.
void* decode_frame(void*) {
  for (uint32_t next = 0;; ++next) {
    pthread_mutex_lock(&ring.lock);
    while (next - ring.given_back == ring_windows && !ring.ended)
      pthread_cond_wait(&ring.freed_one, &ring.lock);
    bool stopped = ring.ended;
    pthread_mutex_unlock(&ring.lock);
    if (stopped) return nullptr;
    uint32_t at = next % ring_windows;
    size_t decoded = 0;
    decode_step step = decode_next(attached_reader, ring.windows[at], ring_window_size, decoded);
    pthread_mutex_lock(&ring.lock);
    if (step != decode_step::damaged) {
      ring.fill[at] = decoded;
      ring.handed_over = next + 1;
    }
    if (step != decode_step::more) ring.ended = true;
    pthread_cond_signal(&ring.decoded_one);
    pthread_mutex_unlock(&ring.lock);
    if (step != decode_step::more) return nullptr;
  }
}

// The writer's next window: the one it read is given back, and the next one
// waited for.
void take_next_window(attached_reader_state& reader) {
  pthread_mutex_lock(&ring.lock);
  if (ring.writer_holds) {
    ++ring.given_back;
    ring.writer_holds = false;
    pthread_cond_signal(&ring.freed_one);
  }
  while (ring.given_back == ring.handed_over && !ring.ended)
    pthread_cond_wait(&ring.decoded_one, &ring.lock);
  bool none = ring.given_back == ring.handed_over;
  if (!none) {
    uint32_t at = ring.given_back % ring_windows;
    reader.window = ring.windows[at];
    reader.window_fill = ring.fill[at];
    reader.window_position = 0;
    ring.writer_holds = true;
  }
  pthread_mutex_unlock(&ring.lock);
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
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  bool started = pthread_create(&ring.thread, &attributes, decode_frame, nullptr) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) {
    release_windows();
    return false;
  }
  reader = {};
  reader.window_is_borrowed = true;
  reader.next_window = take_next_window;
  return true;
}

void stop_decoding_ahead(attached_reader_state& reader) {
  pthread_mutex_lock(&ring.lock);
  ring.ended = true;
  pthread_cond_signal(&ring.freed_one);
  pthread_mutex_unlock(&ring.lock);
  pthread_join(ring.thread, nullptr);
  release_windows();
  reader = {};
}
