// The attached data block and its decompressing reader.
//
// Block: the header "QX" "Y", one zstd frame holding the entry stream, then trailing
// bytes the launcher never reads. The entry stream is decoded into a window of
// 128 KiB and copied out of it on demand; it is never held whole.
#pragma once

#include <cstddef>
#include <cstdint>

#include <zstd.h>

#include "format/attached_data.h"

struct attached_data {
  const unsigned char* start;  // nullptr when the image carries no block
  uint64_t size;
};

// Delivers the next bytes of the frame into buffer (at most capacity) and
// returns how many; never fewer than asked while the frame has them. context
// is what the reader was given with the source.
using attached_source = size_t (*)(void* context, unsigned char* buffer, size_t capacity);

struct attached_reader_state;
// Hands reader its next window of stream decoded elsewhere (window,
// window_fill and window_position set, the window borrowed), or ends the
// process with its report when the stream has no more.
using attached_window_source = void (*)(attached_reader_state& reader);

struct attached_reader_state {
  // The frame's bytes at hand: the whole frame (block start + 3, block size
  // - 3) or, with a source, the piece it delivered last; and bytes consumed.
  ZSTD_inBuffer input;
  attached_source source;    // nullptr: the whole frame is in input
  void* source_context;
  unsigned char* piece;      // the source's pieces land here
  size_t piece_capacity;
  uint64_t source_left;      // frame bytes the source has yet to deliver
  unsigned char* window;     // attached_window_size bytes of decoded stream
  bool window_is_borrowed;   // the window is content decoded before, which the reader does not own
  uint64_t window_fill;      // bytes the last decoder call left in the window
  uint64_t window_position;  // bytes of the window already handed out
  size_t last_result;        // the decoder's last result: 0 at a frame's end
  ZSTD_DCtx* context;
  // Set on a reader that decodes nothing itself: another thread decodes the
  // frame ahead and this gives it the decoded windows one by one.
  attached_window_source next_window;
};

extern attached_reader_state attached_reader;

// One frame of the block: its compressed bytes and the entry records it holds
// (format/attached_data.h, the frame table layout).
struct attached_frame {
  const unsigned char* start;
  uint64_t size;
  uint32_t first_entry;
  uint32_t entries;
};

// The frames open_attached_reader found: with the frame table layout, one per
// table record; with the one-frame layout none (the count is 0).
extern attached_frame attached_frames[frame_table_max_frames];
extern uint32_t attached_frame_count;

// The shared-dictionary layout: frame 0's content is the dictionary of the
// other frames. load_frame_dictionary decodes it (once, before the frames are
// unpacked at once; it does nothing with another layout or a single frame);
// use_frame_dictionary has a reader just set up on the given frame load it
// (frame 0 and other layouts: nothing to load); release_frame_dictionary
// frees it once no reader needs it.
void load_frame_dictionary();
void use_frame_dictionary(attached_reader_state& reader, uint32_t frame);
void release_frame_dictionary();
// Sets up reader on frame 0 when its content is loaded as the dictionary:
// reads copy that content, so frame 0 is not decoded a second time. False
// (reader untouched) when no dictionary is loaded.
bool open_dictionary_frame_reader(attached_reader_state& reader);

// The attached data resource of the running image; nothing is tested here.
attached_data find_attached_data();
// After open_attached_reader: the frame is read from the image's file in
// pieces rather than through the image's mapped pages, which would stay in
// memory once passed (a large frame would cost its whole size). Where the
// file cannot serve (moved away, changed, unreadable), the mapped block does.
void read_attached_from_image_file(const attached_data& attached);
// The same for reader, set up with open_frame_reader on a frame of the
// block: file holds the image file's handle it opens for the reader (or
// nothing), which close_image_file releases.
struct image_file_pieces {
  void* file;                       // the image file's handle; nullptr when the mapping serves
  const unsigned char* mapped_next;  // the mapped byte the next piece starts at
};
void read_frame_from_image_file(attached_reader_state& reader, image_file_pieces& file);
void close_image_file(image_file_pieces& file);
// Tests the header (and, with the frame table layout, the table) and sets up
// the reader at the first frame; the frames that follow are read on as one
// stream. Every failure ends the process with its report.
void open_attached_reader(const unsigned char* start, uint64_t size);
// Sets up reader on the compressed bytes of one frame, as open_attached_reader
// sets up attached_reader (with the decoder and window end_frame kept, when
// it did); close_reader releases it.
void open_frame_reader(attached_reader_state& reader, const unsigned char* frame, uint64_t size);
void close_reader(attached_reader_state& reader);
// Ends reader's frame but keeps its decoder and its own window for the next
// open_frame_reader on it; close_reader releases them.
void end_frame(attached_reader_state& reader);
// True when all of reader's frame was read: nothing decoded is left over, the
// decoder reaches the frame's end without giving more, and no input is left.
bool reader_at_frame_end(attached_reader_state& reader);
// read_attached on reader instead of attached_reader.
void read_from(attached_reader_state& reader, void* destination, uint64_t count);
// How decode_next left the frame.
enum class decode_step { more, frame_end, damaged };
// Decodes reader's frame on straight into destination, filling it unless the
// frame ends first; decoded receives the count. For a thread that decodes a
// frame ahead of its reader; the reader's own window is left alone.
decode_step decode_next(attached_reader_state& reader, unsigned char* destination, size_t capacity, size_t& decoded);
// Takes the frame's bytes from source, in pieces of up to piece_capacity
// bytes, instead of from the block in memory, whose pages then stay untouched
// (the reader holds one piece, not the frame). Called right after
// open_attached_reader; the source starts at the frame's first byte.
void read_attached_from(attached_source source, void* context, size_t piece_capacity);
void read_from_source(attached_reader_state& reader, attached_source source, void* context, size_t piece_capacity);
// Reads the next entry's name into name (entry_name_max_units + 1 units):
// UTF-16LE units through its zero unit. False at the terminator (an empty
// name); a name whose zero unit does not fit is a stop without report.
bool read_entry_name_units(attached_reader_state& reader, wchar_t* name);
// Copies exactly the next count bytes of the entry stream, or ends the process.
void read_attached(void* destination, uint64_t count);
// Releases attached_reader and the frames' dictionary.
void close_attached_reader();
