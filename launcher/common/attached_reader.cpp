// The dictionary's decoder state refers to the decoded bytes, not a copy.
#define ZSTD_STATIC_LINKING_ONLY
#include "launcher/common/attached_reader.h"

#include <cstring>

#include "format/little_endian.h"
#include "format/settings_block.h"
#include "launcher/common/build_settings.h"
#include "launcher/common/platform.h"
#include "launcher/common/report_texts.h"

attached_reader_state attached_reader;
attached_frame attached_frames[frame_table_max_frames];
uint32_t attached_frame_count = 0;

// Frame 0's content, decoded, and the decoder state that frames 1 to N-1 of
// the shared-dictionary layout share; nullptr until load_frame_dictionary.
static unsigned char* dictionary_bytes = nullptr;
static ZSTD_DDict* dictionary = nullptr;
static uint64_t dictionary_decoded_size = 0;  // frame 0's, from the table
// The reader that decodes it, process-wide so that a run ended while it
// decodes (a test's or the fuzzer's) can still release it.
static attached_reader_state dictionary_reader;
static image_file_pieces dictionary_file = {nullptr, nullptr};

static void take_next_piece(attached_reader_state& r);

// Decodes reader's whole frame straight into destination, which its content
// must fill exactly: the decoder writes there itself (a stable output
// buffer), so it needs no window of its own, nor a copy through the
// reader's. False when the frame is damaged or holds other than count bytes.
static bool decode_whole_frame(attached_reader_state& r, unsigned char* destination, uint64_t count) {
  if (ZSTD_isError(ZSTD_DCtx_setParameter(r.context, ZSTD_d_stableOutBuffer, 1))) return false;
  size_t decoded = 0;
  return decode_next(r, destination, static_cast<size_t>(count), decoded) == decode_step::frame_end &&
         decoded == count && r.input.pos == r.input.size && r.source_left == 0;
}

decode_step decode_next(attached_reader_state& r, unsigned char* destination, size_t capacity, size_t& decoded) {
  ZSTD_outBuffer output = {destination, capacity, 0};
  for (;;) {
    if (r.input.pos == r.input.size && r.source_left > 0) take_next_piece(r);
    size_t result = ZSTD_decompressStream(r.context, &output, &r.input);
    decoded = output.pos;
    if (ZSTD_isError(result)) return decode_step::damaged;
    r.last_result = result;
    if (result == 0) return decode_step::frame_end;
    if (output.pos == output.size) return decode_step::more;
    if (r.input.pos == r.input.size && r.source_left == 0) return decode_step::damaged;  // the frame ends early
  }
}

void load_frame_dictionary() {
  if (build_stream_layout() != stream_layout_shared_dictionary || attached_frame_count < 2 || dictionary != nullptr)
    return;
  uint64_t decoded = dictionary_decoded_size;
  if (decoded == 0 || decoded > frame_dictionary_max_bytes) fatal_error(report_damaged_data);
  dictionary_bytes = static_cast<unsigned char*>(rt_alloc(static_cast<size_t>(decoded)));
  if (dictionary_bytes == nullptr) fatal_error(report_no_memory);
  // Through a reader, as the frame's thread reads it: from the image file,
  // and checked to end with exactly the recorded size.
  open_frame_reader(dictionary_reader, attached_frames[0].start, attached_frames[0].size);
  read_frame_from_image_file(dictionary_reader, dictionary_file);
  bool whole = decode_whole_frame(dictionary_reader, dictionary_bytes, decoded);
  close_reader(dictionary_reader);
  close_image_file(dictionary_file);
  if (!whole) fatal_error(report_damaged_data);
  dictionary = ZSTD_createDDict_advanced(dictionary_bytes, static_cast<size_t>(decoded), ZSTD_dlm_byRef,
                                         ZSTD_dct_rawContent, ZSTD_defaultCMem);
  if (dictionary == nullptr) fatal_error(report_no_memory);
}

void use_frame_dictionary(attached_reader_state& reader, uint32_t frame) {
  if (dictionary == nullptr || frame == 0) return;
  if (ZSTD_isError(ZSTD_DCtx_refDDict(reader.context, dictionary))) fatal_error(report_no_memory);
}

bool open_dictionary_frame_reader(attached_reader_state& reader) {
  if (dictionary == nullptr) return false;
  if (!reader.window_is_borrowed) rt_free(reader.window);
  reader.window = dictionary_bytes;
  reader.window_is_borrowed = true;
  reader.window_fill = dictionary_decoded_size;
  reader.window_position = 0;
  reader.last_result = 0;  // the frame's end was checked when it was decoded
  reader.input = {nullptr, 0, 0};
  reader.source = nullptr;
  reader.source_context = nullptr;
  reader.source_left = 0;
  reader.piece = nullptr;
  return true;  // a decoder kept from an earlier frame stays for the next
}

void release_frame_dictionary() {
  close_reader(dictionary_reader);
  close_image_file(dictionary_file);
  ZSTD_freeDDict(dictionary);
  dictionary = nullptr;
  rt_free(dictionary_bytes);
  dictionary_bytes = nullptr;
}

void open_frame_reader(attached_reader_state& reader, const unsigned char* frame, uint64_t size) {
  // The window and the decoder a reader kept from its last frame (end_frame)
  // serve again: the decoder's buffers, as large as a frame's window, are not
  // allocated, faulted in and freed once per frame.
  if (reader.window == nullptr || reader.window_is_borrowed)
    reader.window = static_cast<unsigned char*>(rt_alloc(attached_window_size));
  reader.window_is_borrowed = false;
  if (reader.window == nullptr) fatal_error(report_no_memory);
  if (reader.context != nullptr) ZSTD_DCtx_reset(reader.context, ZSTD_reset_session_and_parameters);
  else reader.context = ZSTD_createDCtx();
  if (reader.context == nullptr) fatal_error(report_no_memory);
  reader.window_fill = 0;
  reader.window_position = 0;
  reader.last_result = 1;
  reader.input = {frame, static_cast<size_t>(size), 0};
  reader.source = nullptr;
  reader.source_context = nullptr;
  reader.source_left = 0;
  reader.piece = nullptr;
}

// Reads the frame table after the header into attached_frames and returns
// the table's size; a table that does not describe frames lying within the
// block is damaged data.
static uint64_t read_frame_table(const unsigned char* start, uint64_t size) {
  const unsigned char* table = start + attached_header_size;
  uint64_t left = size - attached_header_size;
  if (left < frame_table_count_bytes) fatal_error(report_damaged_data);
  uint64_t count = get_le(table, frame_table_count_bytes);
  if (count == 0 || count > frame_table_max_frames || left - frame_table_count_bytes < count * frame_record_bytes)
    fatal_error(report_damaged_data);
  uint64_t table_size = frame_table_count_bytes + count * frame_record_bytes;
  const unsigned char* frame = table + table_size;
  left -= table_size;
  uint64_t next_entry = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned char* record = table + frame_table_count_bytes + i * frame_record_bytes;
    attached_frame& f = attached_frames[i];
    f.start = frame;
    f.size = get_le(record + frame_record_compressed_at, 8);
    f.first_entry = static_cast<uint32_t>(get_le(record + frame_record_first_entry_at, 4));
    f.entries = static_cast<uint32_t>(get_le(record + frame_record_entries_at, 4));
    if (i == 0) dictionary_decoded_size = get_le(record + frame_record_decoded_at, 8);
    if (f.size == 0 || f.size > left || f.first_entry != next_entry) fatal_error(report_damaged_data);
    next_entry += f.entries;
    frame += f.size;
    left -= f.size;
  }
  attached_frame_count = static_cast<uint32_t>(count);
  return table_size;
}

void open_attached_reader(const unsigned char* start, uint64_t size) {
  if (start == nullptr || size < attached_header_size || std::memcmp(start, attached_header, attached_header_size) != 0)
    fatal_error(report_no_header);
  attached_frame_count = 0;
  release_frame_dictionary();  // an earlier block's (a test's or the fuzzer's)
  uint64_t table_size = has_frame_table(build_stream_layout()) ? read_frame_table(start, size) : 0;
  uint64_t skipped = attached_header_size + table_size;
  open_frame_reader(attached_reader, start + skipped, size - skipped);
}

void read_attached_from(attached_source source, void* context, size_t piece_capacity) {
  read_from_source(attached_reader, source, context, piece_capacity);
}

void read_from_source(attached_reader_state& r, attached_source source, void* context, size_t piece_capacity) {
  r.piece = static_cast<unsigned char*>(rt_alloc(piece_capacity));
  if (r.piece == nullptr) return;  // the frame stays where it is
  r.piece_capacity = piece_capacity;
  r.source = source;
  r.source_context = context;
  r.source_left = r.input.size;
  r.input = {r.piece, 0, 0};
}

// The next piece of the frame, once the one at hand is consumed.
static void take_next_piece(attached_reader_state& r) {
  size_t wanted = r.source_left < r.piece_capacity ? static_cast<size_t>(r.source_left) : r.piece_capacity;
  size_t got = r.source(r.source_context, r.piece, wanted);
  r.source_left = got == wanted ? r.source_left - got : 0;  // a source that falls short has nothing more
  r.input = {r.piece, got, 0};
}

void read_attached(void* destination, uint64_t count) { read_from(attached_reader, destination, count); }

void read_from(attached_reader_state& r, void* destination, uint64_t count) {
  auto* out = static_cast<unsigned char*>(destination);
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
      ZSTD_outBuffer output = {r.window, attached_window_size, 0};
      size_t result = ZSTD_decompressStream(r.context, &output, &r.input);
      filled_window = output.pos == attached_window_size;
      if (ZSTD_isError(result)) fatal_error(report_damaged_data);
      r.last_result = result;
      r.window_fill = output.pos;
      r.window_position = 0;
    } else if (r.next_window != nullptr) {
      r.next_window(r);
    } else {
      fatal_error(report_damaged_data);
    }
  }
}

bool reader_at_frame_end(attached_reader_state& r) {
  if (r.window_position != r.window_fill) return false;
  while (r.last_result != 0) {
    if (r.input.pos == r.input.size) return false;
    ZSTD_outBuffer output = {r.window, attached_window_size, 0};
    r.last_result = ZSTD_decompressStream(r.context, &output, &r.input);
    if (ZSTD_isError(r.last_result) || output.pos != 0) return false;
  }
  return r.input.pos == r.input.size;
}

void close_attached_reader() {
  close_reader(attached_reader);
  release_frame_dictionary();
}

void end_frame(attached_reader_state& reader) {
  if (reader.window_is_borrowed) reader.window = nullptr;
  reader.window_is_borrowed = false;
  rt_free(reader.piece);
  reader.piece = nullptr;
  reader.source = nullptr;
  reader.source_left = 0;
}

void close_reader(attached_reader_state& reader) {
  ZSTD_freeDCtx(reader.context);
  reader.context = nullptr;
  if (!reader.window_is_borrowed) rt_free(reader.window);
  reader.window = nullptr;
  reader.window_is_borrowed = false;
  rt_free(reader.piece);
  reader.piece = nullptr;
  reader.source = nullptr;
  reader.source_left = 0;
}

bool read_entry_name_units(attached_reader_state& reader, wchar_t* name) {
  for (size_t at = 0;; ++at) {
    if (at == entry_name_max_units + 1) rt_stop_without_report();
    unsigned char unit[2];
    read_from(reader, unit, 2);
    name[at] = static_cast<wchar_t>(get_le(unit, 2));
    if (name[at] == L'\0') return at != 0;
  }
}
