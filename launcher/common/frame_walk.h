// One frame of the frame table layout read entry by entry, the way both
// launchers' frame threads read theirs, and how many such threads to run.
#pragma once

#include <cstdint>

#include "launcher/common/attached_reader.h"

// What a frame thread reads with and does with each entry.
struct frame_walk {
  attached_reader_state* reader;  // the thread's own reader
  image_file_pieces* file;        // where it reads its frame from the image file
  // Reads the next entry's name; false at the terminator (an empty name).
  bool (*read_name)(void* context);
  // Takes the entry whose name was just read: reads its size and writes or
  // skips its content. entry counts the entries of the whole stream from 0.
  void (*take_entry)(void* context, uint32_t frame, uint32_t entry);
  void* context;
};

// Reads every entry of frame index (attached_frames) with walk, then checks
// that the frame ends where its table record says: the last frame with the
// terminator, any other with its last entry. A damaged frame is a fatal
// report; once rt_unpacking_stopped, the walk stops early.
void walk_frame(const frame_walk& walk, uint32_t index);

// The threads that unpack the frames at once: one per processor the process
// may use, no more than there are frames or than most_threads, at least one.
uint32_t frame_thread_count(uint32_t processors, uint32_t most_threads);
