// Writes the seed corpora of the fuzz targets into DIR/<target>/: real blocks
// made with the tests' block builders (whole, damaged, in both roles and with
// each fault), path specs and command lines. Usage: make_seeds DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "format/linux_image.h"
#include "tests/support/test_blocks.h"

using namespace quarne;
using namespace quarne::test;
namespace fs = std::filesystem;

namespace {

// Set by main before the first seed is written; each seed path is built from it.
fs::path root;
// Goes up once per call of seed, so it counts calls. A name used twice within one target would be
// counted twice but leave one file, since opening the stream truncates the earlier one.
int written = 0;

// The folder is created on each call, which does no harm when it already exists. Binary mode
// matters: text mode on Windows would put a carriage return before each 0x0A byte and shift
// everything after it.
void seed(const std::string& target, const std::string& name, const bytes& content) {
  fs::create_directories(root / target);
  std::ofstream out(root / target / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  ++written;
}

// The left side is taken by value, so a chain such as header + block + trailer grows a copy and
// leaves the named pieces usable for the next seed.
bytes operator+(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Low byte first, as the targets read units back: U+65E5 becomes E5 65. No zero unit is added at
// the end; callers append bytes{0, 0} where a field or argument has to end.
bytes utf16(const std::u16string& text) {
  bytes out;
  for (char16_t c : text) out.push_back(static_cast<std::uint8_t>(c)), out.push_back(static_cast<std::uint8_t>(c >> 8));
  return out;
}

void reader_seeds() {
  std::u16string nested, deep;
  for (int i = 0; i < 24; ++i) nested += u"d\\";
  for (int i = 0; i < 500; ++i) deep += u"d\\";  // a package nested as deep as a 1023-unit name allows
  // The framed and shared dictionary blocks below pick these entries by index, 0 to 5 in pairs, so
  // removing or reordering one changes those seeds too.
  std::vector<entry> app = {{u"main.dll", text_bytes("MZ main")},
                            {u"lib\\helper.dll", random_bytes(3000, 1)},
                            {u"data\\a\\b\\message.txt", text_bytes("hello")},
                            {u"empty.txt", {}},
                            {nested + u"deep.txt", text_bytes("deep")},
                            {u"\u00e9t\u00e9\\\u65e5\u672c.txt", text_bytes("names")}};
  std::vector<entry> big = {{u"main.dll", text_bytes("MZ")}, {u"big.bin", random_bytes(60000, 2)}};
  bytes stream = encode_entry_stream(app);
  bytes empty_list;
  append_terminator(empty_list);
  bytes no_terminator;
  append_entry(no_terminator, u"main.dll", text_bytes("MZ"));

  bytes block = block_of(app, {.level = 3});
  bytes framed = framed_block_of({{app[0], app[1]}, {app[2], app[3]}, {app[4], app[5]}}, {.level = 3});
  bytes shared = shared_dictionary_block_of({{app[0], app[1]}, {app[2], app[3]}, {app[4], app[5]}}, {.level = 3});
  // Byte by byte: the name "m" and its zero unit, an eight-byte size of 1, the single content byte
  // 'x', then a zero unit where the next name would start, which ends the list.
  bytes hand_made = make_block(hand_made_frame({{utf16(u"m") + bytes{0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'x', 0, 0}}}));
  hand_made[3 + 5] = 0;  // a window of 1 KiB instead of 2^27 bytes
  // Control bits as the rows use them: 1 for a bare entry stream, 2 for the child role, a fault
  // number from 1 to 5 shifted left by two, 32 for a deep target, 128 for frames. So
  // "stream-disk-full" is 1 | 4 = 5, with 4 as its parameter.
  struct { const char* name; std::uint8_t control, parameter; bytes rest; } seeds[] = {
      {"block", 0, 0, block},
      {"block-child", 2, 0, block},
      {"block-big", 0, 0, block_of(big, {.level = 1})},
      {"block-no-checksum", 0, 0, block_of(app, {.level = 1, .checksum = false, .content_size = true})},
      {"block-empty-list", 0, 0, block_of_stream(empty_list)},
      {"block-empty-list-child", 2, 0, block_of_stream(empty_list)},
      {"block-no-terminator", 0, 0, block_of_stream(no_terminator)},
      {"block-cut", 0, 0, block_cut_at(block, block.size() / 2)},
      {"block-wrong-header", 0, 0, block_with_third_byte('Z')},
      {"block-window-2-28", 0, 0, block_with_window_log(28)},
      {"block-hand-made", 0, 0, hand_made},
      {"frames", 128, 0, framed},
      {"frames-child", 128 | 2, 0, framed},
      {"frames-cut", 128, 0, block_cut_at(framed, framed.size() / 2)},
      {"frames-short-write", 128 | (2 << 2), 3, framed},
      {"frames-shared-dictionary", 128, 0x80, shared},
      {"frames-shared-dictionary-child", 128 | 2, 0x80, shared},
      {"frames-shared-dictionary-no-memory", 128 | (5 << 2), 0x80 | 2, shared},
      {"stream-frames", 128 | 1, 0, stream},
      {"stream", 1, 0, stream},
      {"stream-child", 3, 0, stream},
      {"stream-disk-full", 1 | (1 << 2), 4, stream},
      {"stream-short-write", 1 | (2 << 2), 2, stream},
      {"stream-read-only", 1 | (3 << 2), 0, stream},
      {"stream-file-in-the-way", 1 | (4 << 2), 0, stream},
      {"stream-no-memory", 1 | (5 << 2), 0, stream},
      {"stream-little-memory", 1 | (5 << 2), 3, stream},
      {"stream-deep-target", 1 | 32, 200, stream},
      {"stream-deep-nest", 1, 0, encode_entry_stream(std::vector<entry>{{u"m", {}}, {deep + u"f", text_bytes("f")}})},
      {"stream-long-name", 1, 0, encode_entry_stream(std::vector<entry>{{u"m", {}}, {std::u16string(1023, u'n'), {}}})},
  };
  for (const auto& s : seeds) seed("reader_fuzz", s.name, bytes{s.control, s.parameter} + s.rest);
  // The same block as a Linux image holds it: the whole input is the file,
  // the block starts after the two control bytes, the trailer ends it, with
  // a machine field before it (aarch64's) or, as the first images, without.
  bytes trailer;
  // Two eight-byte fields, low byte first: where the block starts, then its size. The start is 2
  // because two control bytes precede the block; a size of 300 would be written as 2C 01 and six
  // zeros.
  for (std::uint64_t field : {std::uint64_t{2}, std::uint64_t{block.size()}})
    for (int i = 0; i < 8; ++i) trailer.push_back(static_cast<std::uint8_t>(field >> (8 * i)));
  // Copied before either magic is appended, so that each variant ends in its own.
  bytes without_machine = trailer;
  without_machine.insert(without_machine.end(), linux_trailer_magic_without_machine,
                         linux_trailer_magic_without_machine + sizeof linux_trailer_magic_without_machine);
  seed("reader_fuzz", "linux-trailer", bytes{0, 0} + block + without_machine);
  trailer.insert(trailer.end(), linux_trailer_magic, linux_trailer_magic + sizeof linux_trailer_magic);
  bytes machine_field(linux_machine_field_bytes, 0);
  machine_field[linux_machine_field_machine_at] = linux_elf_machine_aarch64;
  seed("reader_fuzz", "linux-trailer-machine", bytes{0, 0} + block + machine_field + trailer);
}

// Must match parse in path_spec_fuzz.cpp: 15 fixed bytes, then the fields. Capacity 300 is written
// as 2C 01, and the process id bytes 92 10 00 00 read back as 4242. Id and time are constants, so
// every run gives the same seeds.
bytes spec_input(std::uint16_t capacity, const std::vector<std::u16string>& fields, std::uint8_t present) {
  bytes out = {static_cast<std::uint8_t>(capacity), static_cast<std::uint8_t>(capacity >> 8), 0x92, 0x10, 0, 0};
  std::uint64_t time = 133000000000000000ULL;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(time >> (8 * i)));
  out.push_back(present);
  // Seven fields need six separators. Leaving out an empty field would move the spec into the
  // profile folder's place.
  for (std::size_t i = 0; i < fields.size(); ++i) out = out + utf16(fields[i]) + (i + 1 < fields.size() ? bytes{0, 0} : bytes{});
  return out;
}

void path_spec_seeds() {
  const std::u16string specs[] = {
      u"{TEMP}\\onefile_{PID}_{TIME}", u"{HOME}\\{COMPANY}\\{PRODUCT}\\{VERSION}", u"{CACHE_DIR}\\x",
      u"{PROGRAM_BASE}.log", u"{PROGRAM_DIR}\\{PROGRAM}", u"{temp}{Pid}{unknown}", u"a}b{c", u"{TEMP"};
  int i = 0;
  for (const auto& spec : specs) {
    seed("path_spec_fuzz", "spec-" + std::to_string(i), spec_input(4096, {u"", u"", u"", u"", u"", u"", spec}, 0));
    // The same spec with room for 23 characters and the terminator. The number goes up only here,
    // so both seeds of a pair share it.
    seed("path_spec_fuzz", "spec-small-" + std::to_string(i++), spec_input(24, {u"", u"", u"", u"", u"", u"", spec}, 0));
  }
  // 0x3D sets bits 0, 2, 3, 4 and 5: everything but TEMP is present.
  seed("path_spec_fuzz", "markers",
       spec_input(4096, {u"C:\\T\\\\", u"", u"0042", u"17", u"C:\\dir\\app.EXE", u"C:\\users\\me", specs[0]}, 0x3D));
  // 0x0C presents only the two markers, one with a leading blank and one with a trailing letter.
  seed("path_spec_fuzz", "bad-markers", spec_input(4096, {u"", u"", u" 12", u"12a", u"", u"", specs[0]}, 0x0C));
  seed("path_spec_fuzz", "long-temp",
       spec_input(300, {std::u16string(257, u't'), u"", u"", u"", u"", u"", specs[0]}, 0x01));
}

void command_line_seeds() {
  // Mode 0 with the first image path; the seeds starting {0, 1} and {0, 2} take the other two.
  bytes whole = {0, 0};
  seed("command_line_fuzz", "plain", whole + utf16(u"app.exe a b c"));
  seed("command_line_fuzz", "quoted", bytes{0, 1} + utf16(u"\"app with space.exe\" \"two words\" \"\" last\\ a\\\\\"b \"c\\\\\" \"\"\"x"));
  seed("command_line_fuzz", "tabs", bytes{0, 2} + utf16(u"a\t\"b\tc\"\td\\\\\\\"e"));
  seed("command_line_fuzz", "at-the-bound", bytes{2, 0, 0} + utf16(u"a b"));
  // The third byte is the distance from the bound: 0 above aims at 32767 characters, 1 here at
  // 32768, which has to end in the fatal report.
  seed("command_line_fuzz", "one-over-the-bound", bytes{2, 0, 1} + utf16(u"a b"));
  // Each of the three empty arguments is dropped from the child's list but still costs one blank
  // in the shortest length.
  seed("command_line_fuzz", "at-the-bound-empty-arguments", bytes{2, 0, 0} + utf16(u"a \"\" b \"\" \"\""));
  // Backslashes before a quote at the end of the line: the split once wrote
  // them all before halving them, past its block (the first is the finding
  // as the fuzzer gave it, its zero units and odd byte included).
  seed("command_line_fuzz", "finding-backslashes-before-quote",
       bytes{0x00, 0x12, 0x71, 0x00, 0x09, 0x00, 0x22, 0x00, 0x62, 0x00, 0x09, 0x00, 0x6d, 0x00, 0x22, 0x00,
             0x5c, 0x00, 0x5c, 0x00, 0x00, 0x00, 0x5c, 0x00, 0x5c, 0x00, 0x22, 0x00, 0x00, 0x00, 0x70});
  // An even run halves to two backslashes and the quote opens a quoted part; the odd run of five
  // below gives two backslashes and a literal quote.
  seed("command_line_fuzz", "four-backslashes-quote", whole + utf16(u"a \\\\\\\\\""));
  seed("command_line_fuzz", "five-backslashes-quote", whole + utf16(u"a \\\\\\\\\\\""));
  seed("command_line_fuzz", "quoted-path-doubled-backslash", whole + utf16(u"tool \"C:\\My Dir\\\\\""));
  // Mode 1 with a capacity of 64 units.
  bytes list = {1, 0x40, 0};
  // The two separators in a row after the fourth argument put an empty one in the list.
  seed("command_line_fuzz", "arguments", list + utf16(u"plain") + bytes{0, 0} + utf16(u"two words") + bytes{0, 0} +
                                              utf16(u"back\\slash\\") + bytes{0, 0} + utf16(u"q\"uote\\\"") + bytes{0, 0} +
                                              bytes{0, 0} + utf16(u"\\\\\"\""));
  // With 9 units, p "a b" takes 7 characters and the next blank makes 8, which with the terminator
  // fills the line. The second argument needs 7 more, so it is refused.
  seed("command_line_fuzz", "arguments-tight", bytes{1, 9, 0} + utf16(u"a b") + bytes{0, 0} + utf16(u"c\\\""));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  root = argv[1];
  reader_seeds();
  path_spec_seeds();
  command_line_seeds();
  std::printf("make_seeds: %d seeds in %s\n", written, argv[1]);
  return 0;
}
