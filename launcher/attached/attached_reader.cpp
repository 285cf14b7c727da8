/*
 * Decodes the zstd frame behind the attached header and hands it out as one forward-only byte
 * stream. Opening checks the header and points the decoder's input at the mapped bytes; a source
 * may then take over as supplier of the same frame in pieces. Each read drains the decoded window
 * first and runs the decoder only once the window is empty. All of it works on one global state
 * without locking, so calls must come from one thread at a time.
 */
#include "launcher/attached/attached_reader.h"

#include <cstring>

#include "launcher/process/fatal_reports.h"
#include "launcher/runtime/runtime.h"

attached_reader_state attached_reader;

void open_attached_reader(const unsigned char* start, uint64_t size) {
  if (start == nullptr || size < attached_header_size || std::memcmp(start, attached_header, attached_header_size) != 0)
    fatal_error("Error, couldn't find attached data header.");
  attached_reader.window = static_cast<unsigned char*>(rt_alloc(attached_window_size));
  if (attached_reader.window == nullptr) fatal_error("Error, couldn't allocate memory.");
  attached_reader.context = ZSTD_createDCtx();
  if (attached_reader.context == nullptr) fatal_error("Error, couldn't allocate memory.");
  attached_reader.window_fill = 0;
  attached_reader.window_position = 0;
  attached_reader.input = {start + attached_header_size, static_cast<size_t>(size - attached_header_size), 0};
  attached_reader.source = nullptr;
  attached_reader.source_left = 0;
}

// Belongs between opening and the first read: it takes the whole input size as the amount the
// source has to deliver, and that would be too much once the decoder had consumed some. The empty
// input it leaves makes the first read fetch a piece.
void read_attached_from(attached_source source, size_t piece_capacity) {
  attached_reader_state& r = attached_reader;
  r.piece = static_cast<unsigned char*>(rt_alloc(piece_capacity));
  if (r.piece == nullptr) return;  // the frame stays where it is
  r.piece_capacity = piece_capacity;
  r.source = source;
  r.source_left = r.input.size;
  r.input = {r.piece, 0, 0};
}

// The next piece of the frame, once the one at hand is consumed.
static void take_next_piece(attached_reader_state& r) {
  // With 600 KiB left and a 256 KiB piece, successive calls ask for 256, 256 and 88 KiB.
  size_t wanted = r.source_left < r.piece_capacity ? static_cast<size_t>(r.source_left) : r.piece_capacity;
  size_t got = r.source(r.piece, wanted);
  r.source_left = got == wanted ? r.source_left - got : 0;  // a source that falls short has nothing more
  r.input = {r.piece, got, 0};
}

void read_attached(void* destination, uint64_t count) {
  auto* out = static_cast<unsigned char*>(destination);
  attached_reader_state& r = attached_reader;
  // Set when a decoder call of this read filled the whole window: the decoder
  // may then still hold decoded bytes although all input is consumed.
  bool filled_window = false;
  while (count > 0) {
    uint64_t available = r.window_fill - r.window_position;
    if (available > 0) {
      uint64_t take = count < available ? count : available;
      std::memcpy(out, r.window + r.window_position, static_cast<size_t>(take));
      r.window_position += take;
      out += take;
      count -= take;
    } else if (r.input.pos < r.input.size || r.source_left > 0 || filled_window) {
      if (r.input.pos == r.input.size && r.source_left > 0) take_next_piece(r);
      // Overwriting the window from its start loses nothing, as this branch runs only after every
      // decoded byte was copied out.
      ZSTD_outBuffer output = {r.window, attached_window_size, 0};
      size_t result = ZSTD_decompressStream(r.context, &output, &r.input);
      filled_window = output.pos == attached_window_size;
      if (ZSTD_isError(result)) fatal_error("Error, couldn't decode attached data.");
      r.window_fill = output.pos;
      r.window_position = 0;
    } else {
      // The stream ended before count bytes were delivered.
      fatal_error("Error, couldn't decode attached data.");
    }
  }
}

void close_attached_reader() {
  ZSTD_freeDCtx(attached_reader.context);
  attached_reader.context = nullptr;
  rt_free(attached_reader.window);
  attached_reader.window = nullptr;
  rt_free(attached_reader.piece);
  attached_reader.piece = nullptr;
  attached_reader.source = nullptr;
  attached_reader.source_left = 0;
}
