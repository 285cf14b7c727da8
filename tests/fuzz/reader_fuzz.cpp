// Fuzz target: the attached data reader and the entry loop over arbitrary
// blocks, in both roles, on a fake machine with faults.
//
// Input: a control byte, a parameter byte, then the rest:
//   control bit 0   the rest is an entry stream, which the target wraps into a
//                   block of stored zstd blocks (mutations then reach names and
//                   sizes directly); otherwise the rest is the whole block
//   control bit 1   child role instead of parent
//   control bit 2-4 fault: 0 none, 1 disk of 512 * parameter bytes, 2 the
//                   parameter-th write comes up short, 3 the temp folder is
//                   read-only, 4 a file where the target folder goes, 5 the
//                   heap runs dry after parameter blocks
//   control bit 6   the frame reaches the reader from a source in pieces (of
//                   1 + the block's size modulo 997 bytes), as from the image file
//   control bit 5   a target folder deep enough (3000 + 4 * parameter units)
//                   for entry paths to reach their bound
//   control bit 7   the image says the block has a frame table (in stream
//                   mode: a table of one frame that counts the stream's
//                   whole entries); the frames are decoded independently too.
//                   With parameter bit 7 as well, frame 0 is the other
//                   frames' dictionary (the shared-dictionary layout)
//
// Every input, taken whole as the file of a Linux image, also has its last
// bytes read as the trailer: an accepted trailer must name a block that lies
// wholly before it, as an independent reading of the same bytes says.
//
// Every input ends in one of three ways, or it is a finding:
//   success      what was written matches an independent decode of the frame
//   fatal report exit code 2 and one of the reader's and entry loop's reports
//   stop         exit code 57005, nothing printed, and the stream does hold a
//                name or path over its bound at the entry where the run stopped
// The independent decode loads frame 0 as raw content, as the launcher does.
#define ZSTD_STATIC_LINKING_ONLY
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shim/fake_system.h"

#include "launcher/common/attached_reader.h"
#include "launcher/linux/linux_trailer.h"
#include "launcher/windows/attached/frames.h"
#include "launcher/windows/attached/unpack.h"
#include "launcher/windows/process/target_dir.h"
#include "launcher/common/bounded_text.h"
#include "launcher/windows/runtime/runtime.h"
#include "format/linux_image.h"
#include "format/settings_block.h"
#include "packer/text/entry_name.h"

extern "C" settings_block quarne_settings_block;

namespace {

struct entry_seen {
  std::u16string name;
  bool name_complete;  // its zero unit was in the stream
  std::uint64_t size;
  std::uint64_t hash;
  bool content_complete;
};

// The frame decoded independently of the reader (one zstd stream into a
// growing buffer, no window of its own), then split into entries. Like the
// reader, it goes on into a following frame when the stream asks for more.
struct independent_decode {
  bool header_ok = false;
  bool too_big = false;             // not decoded whole: no judgement on it
  std::size_t clean_through = 0;    // stream bytes of frames that decoded to their end without error
  bool terminated = false;          // the empty name was reached
  std::size_t terminator_end = 0;   // stream offset just past it
  std::vector<entry_seen> entries;
};

constexpr std::size_t decode_cap = 96u << 20;

// The compressed slices of the block: after the header, or, with a frame
// table, each frame as its record gives it; none when the table is no table.
std::vector<std::pair<std::size_t, std::size_t>> slices_of(const unsigned char* block, std::size_t size, bool table) {
  if (!table) return {{3, size - 3}};
  auto le = [&](std::size_t at, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | block[at + static_cast<std::size_t>(i)];
    return value;
  };
  if (size < 7) return {};
  std::uint64_t count = le(3, 4);
  if (count == 0 || count > 256 || size - 7 < count * 24) return {};
  std::vector<std::pair<std::size_t, std::size_t>> slices;
  std::size_t at = 7 + static_cast<std::size_t>(count) * 24;
  for (std::uint64_t k = 0; k < count; ++k) {
    std::uint64_t length = le(7 + static_cast<std::size_t>(k) * 24, 8);
    if (length == 0 || length > size - at) return {};
    slices.push_back({at, static_cast<std::size_t>(length)});
    at += static_cast<std::size_t>(length);
  }
  return slices;
}

independent_decode decode_independently(const unsigned char* block, std::size_t size, bool table, bool shared) {
  independent_decode d;
  d.header_ok = size >= 3 && block[0] == 'Q' && block[1] == 'X' && block[2] == 'Y';
  if (!d.header_ok) return d;
  std::vector<unsigned char> stream;
  // One context for all inputs: it keeps its buffers, so that a large window
  // costs its allocation once, not on every input.
  static ZSTD_DCtx* context = ZSTD_createDCtx();
  static std::vector<unsigned char> piece(1 << 17);
  std::vector<unsigned char> dictionary;  // frame 0's content, with a shared dictionary
  for (auto [start, length] : slices_of(block, size, table)) {
  // (Parameters too: that drops the dictionary of the input before.)
  ZSTD_DCtx_reset(context, ZSTD_reset_session_and_parameters);
  if (shared && start != slices_of(block, size, table)[0].first) {
    if (dictionary.empty()) dictionary.assign(stream.begin(), stream.end());
    ZSTD_DCtx_loadDictionary_advanced(context, dictionary.data(), dictionary.size(), ZSTD_dlm_byRef, ZSTD_dct_rawContent);
  }
  ZSTD_inBuffer input = {block + start, length, 0};
  for (;;) {
    ZSTD_outBuffer output = {piece.data(), piece.size(), 0};
    std::size_t result = ZSTD_decompressStream(context, &output, &input);
    stream.insert(stream.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(output.pos));
    if (ZSTD_isError(result)) break;
    if (result == 0) d.clean_through = stream.size();  // a call never goes past the end of a frame
    if (stream.size() > decode_cap) {
      d.too_big = true;
      break;
    }
    if (input.pos == input.size && output.pos < output.size) break;
  }
  if (d.too_big) break;
  }

  std::size_t at = 0;
  auto unit = [&](std::size_t i) { return static_cast<char16_t>(stream[i] | (stream[i + 1] << 8)); };
  for (;;) {
    entry_seen e{};
    while (at + 2 <= stream.size() && e.name.size() < entry_name_capacity) {
      char16_t c = unit(at);
      at += 2;
      if (c == 0) {
        e.name_complete = true;
        break;
      }
      e.name.push_back(c);
    }
    if (e.name_complete && e.name.empty()) {
      d.terminated = true;
      d.terminator_end = at;
      return d;
    }
    if (e.name_complete && at + 8 <= stream.size()) {
      for (int i = 7; i >= 0; --i) e.size = (e.size << 8) | stream[at + static_cast<std::size_t>(i)];
      at += 8;
      std::size_t available = stream.size() - at;
      e.content_complete = e.size <= available;
      std::size_t taken = e.content_complete ? static_cast<std::size_t>(e.size) : available;
      e.hash = fake::content_hash(stream.data() + at, taken, fake::content_hash_start);
      at += taken;
    }
    d.entries.push_back(e);
    if (!e.name_complete || !e.content_complete) return d;
  }
}

struct run_context {
  const unsigned char* block;
  std::size_t size;
  launch_role role;
  bool in_pieces;
};

// The frame, piece by piece, as the image file would give it.
const unsigned char* source_next = nullptr;
std::size_t piece_source(void*, unsigned char* buffer, std::size_t capacity) {
  std::memcpy(buffer, source_next, capacity);
  source_next += capacity;
  return capacity;
}

void run_entry_loop(void* argument) {
  auto* run = static_cast<run_context*>(argument);
  open_attached_reader(run->block, run->size);
  if (run->in_pieces) {
    source_next = run->block + 3;
    read_attached_from(piece_source, nullptr, 1 + run->size % 997);
  }
  unpack_attached_data(run->role);
}

void reset_launcher_state() {
  forget_created_dirs();
  release_frame_slots();
  main_dll_path[0] = L'\0';
  if (attached_reader.context != nullptr || attached_reader.window != nullptr) close_attached_reader();
  release_frame_dictionary();  // also when a run ended with frames' threads holding it
}

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }
bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

[[noreturn]] void finding(const char* what) { fake::finding("reader_fuzz", what); }

struct tally {
  unsigned long long success = 0, fatal = 0, stop = 0, escaped = 0, refused = 0;
  ~tally() {
    std::fprintf(stderr,
                 "reader_fuzz endings: %llu success, %llu fatal report (%llu of them a refused name), %llu stop; %llu "
                 "runs wrote outside the target folder\n",
                 success, fatal, refused, stop, escaped);
  }
} counts;

}  // namespace

// The trailer at the input's end, read by the launcher and independently.
static void check_linux_trailer(const unsigned char* data, std::size_t size) {
  if (size < linux_trailer_bytes) return;
  const unsigned char* trailer = data + size - linux_trailer_bytes;
  auto le = [&](std::size_t at) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | trailer[at + static_cast<std::size_t>(i)];
    return value;
  };
  unsigned __int128 offset = le(linux_trailer_block_offset_at), length = le(linux_trailer_block_size_at);
  // With the current magic a machine field lies before the trailer's fixed part.
  const bool with_machine =
      std::memcmp(trailer + linux_trailer_magic_at, linux_trailer_magic, sizeof linux_trailer_magic) == 0;
  const bool without_machine = std::memcmp(trailer + linux_trailer_magic_at, linux_trailer_magic_without_machine,
                                           sizeof linux_trailer_magic_without_machine) == 0;
  const std::size_t whole = linux_trailer_bytes + (with_machine ? linux_machine_field_bytes : 0);
  bool expected = (with_machine || without_machine) && size >= whole && length != 0 && offset + length <= size - whole;
  block_place place = {0, 0};
  bool accepted = read_linux_trailer(trailer, size, place);
  if (accepted != expected || (accepted && (place.offset != offset || place.size != length))) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  check_linux_trailer(data, size);
  if (size < 2) return -1;
  unsigned control = data[0], parameter = data[1];
  bool stream_mode = (control & 1) != 0;
  launch_role role = (control & 2) != 0 ? launch_role::child : launch_role::parent;
  unsigned fault = (control >> 2) & 7;
  if (fault > 5) return -1;
  bool frame_table = (control & 128) != 0;
  std::vector<unsigned char> block = stream_mode ? fake::stored_block(data + 2, size - 2)
                                                 : std::vector<unsigned char>(data + 2, data + size);
  if (stream_mode && frame_table) {
    // A table of one frame that counts the stream's whole entries (as far as they go).
    std::uint32_t entries = 0;
    for (std::size_t at = 2; at < size;) {
      std::size_t name = at;
      while (name + 1 < size && (data[name] | data[name + 1]) != 0) name += 2;
      if (name + 1 >= size || name == at) break;
      std::uint64_t length = 0;
      if (name + 2 + 8 > size) break;
      for (int i = 7; i >= 0; --i) length = (length << 8) | data[name + 2 + static_cast<std::size_t>(i)];
      if (length > size - (name + 10)) break;
      at = name + 10 + static_cast<std::size_t>(length);
      ++entries;
    }
    std::uint64_t frame = block.size() - 3 - 11;
    std::vector<unsigned char> table = {1, 0, 0, 0};
    for (int i = 0; i < 8; ++i) table.push_back(static_cast<unsigned char>(frame >> (8 * i)));
    for (int i = 0; i < 8; ++i) table.push_back(static_cast<unsigned char>((size - 2) >> (8 * i)));
    for (int i = 0; i < 4; ++i) table.push_back(0);
    for (int i = 0; i < 4; ++i) table.push_back(static_cast<unsigned char>(entries >> (8 * i)));
    block.insert(block.begin() + 3, table.begin(), table.end());
  }
  const bool shared_dictionary = frame_table && (parameter & 0x80) != 0;
  quarne_settings_block.stream_layout = shared_dictionary ? stream_layout_shared_dictionary
                                        : frame_table     ? stream_layout_frame_table
                                                          : stream_layout_one_frame;

  fake::reset();
  std::u16string target = u"C:\\fuzz\\temp";
  if ((control & 32) != 0) {
    std::size_t length = 3000 + 4 * parameter;
    while (target.size() + 1 + 200 + 20 < length) target += u"\\" + std::u16string(200, u'd');
    target += u"\\" + std::u16string(length - target.size() - 20 - 1, u'e');
  }
  target += u"\\onefile_4242_1234567";
  switch (fault) {
    case 1: fake::set_disk_capacity(512ULL * parameter); break;
    case 2: fake::set_short_write(parameter); break;
    case 3: fake::set_read_only(u"C:\\fuzz\\temp"); break;
    case 4: fake::make_file(target); break;
    case 5: fake::set_heap_failure(parameter); break;
  }
  reset_launcher_state();
  wide_copy(target_dir, fake::wide(target));

  run_context run{block.data(), block.size(), role, (control & 64) != 0};
  fake::outcome end = fake::run_guarded(run_entry_loop, &run);
  independent_decode d = decode_independently(block.data(), block.size(), frame_table, shared_dictionary);
  const std::string& out = fake::standard_output();
  const std::string& err = fake::standard_error();
  const auto& files = fake::created_files();

  // The first entry that breaks a bound, had the run reached it.
  std::size_t over_bound = d.entries.size();
  for (std::size_t i = 0; i < d.entries.size() && over_bound == d.entries.size(); ++i) {
    const entry_seen& e = d.entries[i];
    std::size_t path = target.size() + 1 + e.name.size();
    if ((!e.name_complete && e.name.size() >= entry_name_capacity) ||
        (e.name_complete && (path > entry_path_capacity - 1 || (i == 0 && path > main_dll_path_capacity - 1))))
      over_bound = i;
  }

  // The first complete name within its bound that the packer's rules refuse,
  // judged by the packer's own code: the run must refuse it before writing it.
  std::size_t first_refused = d.entries.size();
  for (std::size_t i = 0; i < d.entries.size() && first_refused == d.entries.size(); ++i)
    if (d.entries[i].name_complete && d.entries[i].name.size() < entry_name_capacity &&
        !quarne::entry_name_problem(d.entries[i].name).empty())
      first_refused = i;

  if (d.too_big) {
    // Too much to judge here; the run itself still had to end cleanly.
  } else if (end.how == fake::ending::returned) {
    ++counts.success;
    if (!out.empty() || !err.empty()) finding("a run that returned printed something");
    if (role == launch_role::child) {
      if (d.entries.empty() || !d.entries[0].name_complete) finding("the child returned without a first name");
      if (over_bound == 0) finding("the child took a main DLL path over its bound");
      if (fake::u16(main_dll_path) != target + u"\\" + d.entries[0].name) finding("the child's main DLL path is wrong");
      if (!files.empty() || fake::is_directory(target)) finding("the child wrote to the disk");
      if (first_refused == 0) finding("the child took a first name that verify refuses");
    } else {
      if (!d.terminated) finding("the parent returned on a stream without terminator");
      if (over_bound != d.entries.size()) finding("the parent went past an entry over its bound");
      if (files.size() != d.entries.size()) finding("the parent wrote another number of files than the stream holds");
      for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].path != target + u"\\" + d.entries[i].name) finding("a file was written under another path");
        if (files[i].size != d.entries[i].size || files[i].hash != d.entries[i].hash)
          finding("a file's content differs from its entry");
        if (!files[i].closed) finding("a file was left open");
        if (!fake::lies_below(files[i].path, target)) ++counts.escaped, finding("a file was written outside the target folder");
      }
      if (first_refused < d.entries.size()) finding("the parent wrote a name that verify refuses");
      if (attached_reader.window != nullptr) finding("the parent did not close the reader");
    }
  } else if (end.how == fake::ending::exited) {
    ++counts.fatal;
    if (end.code != 2) finding("a fatal report with an exit code other than 2");
    bool on_output = !out.empty() && err.empty(), on_error = out.empty() && !err.empty();
    bool header = out == "Error, couldn't find attached data header.\n";
    bool memory = out == "Error, couldn't allocate memory.\n";
    bool decode = out == "Error, couldn't decode attached data.\n";
    bool no_main = out == "Error, attached data holds no main DLL.\n";
    bool open = on_error && starts_with(err, "Error, failed to open 'C:\\fuzz\\temp\\") && ends_with(err, "' for writing.\n");
    bool refusal = on_error && starts_with(err, "Error, entry name '");
    if (refusal) ++counts.refused;
    if (refusal && first_refused == d.entries.size()) finding("a name refused that verify takes");
    bool unpack = on_error && (err == "Error, the disk is full: couldn't unpack file to target folder '" +
                                          std::string(target.begin(), target.end()) + "'.\n" ||
                               err == "Error, couldn't unpack file to target path. ([Error 29] Write fault.\r\n)\n");
    // A file where the run's folder goes (fault 4) is something already there.
    bool taken = on_error && fault == 4 && starts_with(err, "Error, target folder 'C:\\fuzz\\temp\\") &&
                 ends_with(err, "' exists already; a fresh one is needed.\n");
    if (!(on_output && (header || memory || decode || no_main)) && !open && !unpack && !taken && !refusal)
      finding("an unknown report");
    if (header != !d.header_ok) finding("the header report does not match the header");
    if (memory && fault != 5) finding("a memory report with memory to spare");
    // (A frame table that does not count what its frames hold is damaged data too.)
    if (decode && !frame_table && d.terminated && d.terminator_end <= d.clean_through && over_bound == d.entries.size())
      finding("a decode report on cleanly decoded data");
    if (no_main && (role != launch_role::child || d.entries.size() != 0 || !d.terminated))
      finding("a report of no main DLL where there is one");
    if ((open || unpack) && role == launch_role::child) finding("the child wrote to the disk");
    if (unpack && fault != 1 && fault != 2) finding("a write failed without a fault");
  } else {
    ++counts.stop;
    if (end.code != stop_exit_code) finding("a stop with an exit code other than 57005");
    if (!out.empty() || !err.empty()) finding("a stop printed something");
    if (over_bound == d.entries.size() && !d.too_big) finding("a stop with no entry over its bound");
    std::size_t reached = role == launch_role::child ? 0 : files.size();
    if (over_bound < d.entries.size() && over_bound != reached) finding("a stop at another entry than the one over its bound");
  }
  reset_launcher_state();
  return 0;
}
