// Unpacking the independent frames of a block (the frame table layout) at
// once: up to one thread per processor this process may run on, each taking
// the next frame not yet taken and writing its entries' files itself.
#pragma once

#include <cstdint>

#include "launcher/windows/attached/unpack.h"

// Called on a frame's thread for each of its entries, once the name and the
// size are read and slot.path is composed under the root: writes or skips
// the entry's content. entry counts the entries of the whole stream from 0.
using entry_action = void (*)(entry_slot& slot, uint32_t frame, uint32_t entry, uint64_t size, void* context);

// The processors this process may run on: its affinity mask's, or every
// active one of every group where the mask reads zero (threads spanning groups).
uint32_t processors_to_use();

// Runs action over every entry of attached_frames (open_attached_reader read
// them), making root first; with the shared-dictionary layout, frame 0 is
// decoded first and held as the other frames' dictionary. Returns when every frame is done; a failure on
// any thread ends the run with one report, the first, after every thread has
// ended.
void unpack_frames(const wchar_t* root, entry_action action, void* context);

// Releases what the threads of an unpacking that was ended in the middle
// still hold, so that a new run in the same process (a test or the fuzzer)
// starts as a process does.
void release_frame_slots();

// For loops that read the entries either way: with frames, unpack_frames;
// otherwise the entries from attached_reader, one after another on this
// thread (frame 0), up to the terminator.
void for_each_entry(const wchar_t* root, entry_action action, void* context);
