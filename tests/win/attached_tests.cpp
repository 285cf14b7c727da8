// The attached data reader and the entry loop: in-process where an operation
// returns, on real images (or in a fresh process) where it ends the run.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include <string>
#include <vector>

#include "launcher/common/attached_reader.h"
#include "launcher/windows/attached/unpack.h"
#include "launcher/windows/process/target_dir.h"
#include "launcher/common/bounded_text.h"
#include "launcher/windows/runtime/runtime.h"
#include "tests/support/test_blocks.h"
#include "tests/win/support/harness.h"

using namespace quarne;
using namespace quarne::test;

namespace {

const std::string header_report = "Error, couldn't find attached data header.\n";
const std::string decode_report = "Error, couldn't decode attached data.\n";

bytes read_all(std::size_t count, std::size_t piece) {
  bytes out(count);
  for (std::size_t at = 0; at < count; at += piece) read_attached(out.data() + at, std::min(piece, count - at));
  return out;
}

// ---- reader, in-process ----

TEST(Reader, ReadOfZeroBytesCallsNothing) {
  bytes block = block_of({{u"a", random_bytes(100, 1)}});
  open_attached_reader(block.data(), block.size());
  read_attached(nullptr, 0);
  EXPECT_EQ(attached_reader.input.pos, 0u);
  EXPECT_EQ(attached_reader.window_fill, 0u);
  close_attached_reader();
}

TEST(Reader, DeliversTheStreamWhateverTheReadSizes) {
  bytes stream = random_bytes(5 * attached_window_size + 12345, 2);
  bytes block = block_of_stream(stream);
  for (std::size_t piece : {std::size_t{2}, std::size_t{8}, std::size_t{32768}, attached_window_size,
                            attached_window_size + 1, std::size_t{777777}}) {
    open_attached_reader(block.data(), block.size());
    EXPECT_TRUE(read_all(stream.size(), piece) == stream) << "pieces of " << piece;
    close_attached_reader();
  }
}

// A source that hands the frame over piece by piece, as the image file does.
const unsigned char* source_next = nullptr;
std::size_t source_calls = 0;
std::size_t from_memory(void*, unsigned char* buffer, std::size_t capacity) {
  std::memcpy(buffer, source_next, capacity);
  source_next += capacity;
  ++source_calls;
  return capacity;
}

TEST(Reader, FrameFromASourceInPiecesGivesTheSameStreamAndEndsAsTheBlockDoes) {
  bytes stream = random_bytes(3 * attached_window_size + 999, 7);
  bytes block = block_of_stream(stream);
  for (std::size_t piece : {std::size_t{1}, std::size_t{13}, std::size_t{4096}, attached_window_size, std::size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    open_attached_reader(block.data(), block.size());
    source_next = block.data() + 3;
    source_calls = 0;
    read_attached_from(from_memory, nullptr, piece);
    EXPECT_TRUE(read_all(stream.size(), 32768) == stream);
    EXPECT_LE(source_calls, (block.size() - 3) / piece + 1) << "each piece is taken once";
    close_attached_reader();
  }
  // Reading past the stream meets the trailer as a frame that is none.
  bytes terminated = block_of({{u"a", random_bytes(10, 8)}});
  EXPECT_EXIT(
      {
        open_attached_reader(terminated.data(), terminated.size());
        source_next = terminated.data() + 3;
        read_attached_from(from_memory, nullptr, 5);
        bytes all(1000);
        read_attached(all.data(), all.size());
        rt_exit(0);
      },
      ::testing::ExitedWithCode(2), "");
}

TEST(Reader, ReadEndingAtTheWindowsEndLeavesItEmpty) {
  bytes stream = random_bytes(2 * attached_window_size, 3);
  bytes block = block_of_stream(stream);
  open_attached_reader(block.data(), block.size());
  bytes first(attached_window_size);
  read_attached(first.data(), first.size());
  EXPECT_EQ(attached_reader.window_position, attached_reader.window_fill);
  bytes second(attached_window_size);
  read_attached(second.data(), second.size());
  EXPECT_TRUE(bytes(stream.begin() + attached_window_size, stream.end()) == second);
  close_attached_reader();
}

TEST(Reader, WindowFilledExactlyAsTheInputRunsOut) {
  // One stored block of a whole window: a single decoder call fills the window
  // exactly and consumes all input; the read that asked for it is served.
  bytes stream = random_bytes(attached_window_size, 4);
  bytes block = make_block(hand_made_frame({{stream}}), false);
  open_attached_reader(block.data(), block.size());
  bytes read(stream.size());
  read_attached(read.data(), read.size());
  EXPECT_EQ(attached_reader.input.pos, attached_reader.input.size);
  EXPECT_EQ(attached_reader.window_fill, attached_window_size);
  EXPECT_TRUE(read == stream);
  close_attached_reader();
}

// ---- whole images ----

class Images : public scratch_test {
 protected:
  run_result run_block(const bytes& block, bool with_resource = true) {
    std::wstring image = dir + L"\\app.exe";
    write_image(image, block, with_resource);
    run_options options;
    options.temp_dir = temp;
    return run_image(image, options);
  }
};

TEST_F(Images, MissingOrWrongHeaderIsRefused) {
  bytes good = block_of({{u"main.dll", text_bytes("x")}});
  struct { const char* what; bytes block; bool resource; } cases[] = {
      {"no resource 27", {}, false},       {"0 bytes", {}, true},
      {"1 byte", block_cut_at(good, 1), true}, {"2 bytes", block_cut_at(good, 2), true},
      {"QXZ", block_with_third_byte('Z'), true}, {"QX0", block_with_third_byte(0), true},
  };
  for (const auto& c : cases) {
    run_result r = run_block(c.block, c.resource);
    EXPECT_EQ(r.exit_code, 2u) << c.what;
    EXPECT_EQ(r.out, header_report) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
  }
}

TEST_F(Images, DamagedDataEndsWithTheDecodeReport) {
  bytes content = random_bytes(300000, 5);
  bytes good = block_of({{u"main.dll", text_bytes("MZ")}, {u"data.bin", content}});
  bytes flipped = good;
  flipped[good.size() / 2] ^= 0xFF;
  bytes no_terminator;
  append_entry(no_terminator, u"main.dll", text_bytes("MZ"));
  struct { const char* what; bytes block; } cases[] = {
      {"frame cut short", block_cut_at(good, good.size() / 2)},
      {"a byte flipped in the middle of an entry", flipped},
      {"window above 2^27", block_with_window_log(28)},
      {"list reads on into the trailing bytes", block_of_stream(no_terminator)},
  };
  for (const auto& c : cases) {
    run_result r = run_block(c.block);
    EXPECT_EQ(r.exit_code, 2u) << c.what;
    EXPECT_EQ(r.out, decode_report) << c.what;
  }
}

TEST_F(Images, ChildMeetingTheTerminatorFirstReportsNoMainDll) {
  bytes empty_list;
  append_terminator(empty_list);
  std::wstring image = dir + L"\\app.exe";
  write_image(image, block_of_stream(empty_list));
  // A child of a live process of this image: the test starts the image as its
  // own child by naming a running copy of it as the parent.
  run_options parent_run;
  parent_run.temp_dir = temp;
  run_result as_parent = run_image(image, parent_run);
  EXPECT_EQ(as_parent.exit_code, 2u) << "the parent's child finds no main DLL either";
  EXPECT_EQ(as_parent.out, "Error, attached data holds no main DLL.\n");
  EXPECT_TRUE(target_dirs_in(temp).empty()) << "nothing is created, not even the target folder";
}

// ---- unpacking, end to end: the probe DLL copies the target folder out ----

std::vector<entry> probe_app(std::vector<entry> others) {
  others.insert(others.begin(), {u"probe_main.dll", read_file(fixture_path(L"probe_main.dll"))});
  return others;
}

TEST_F(Images, UnpacksNestedEntriesByteForByte) {
  std::vector<entry> entries = probe_app({
      {u"empty.txt", {}},
      {u"one", random_bytes(1, 6)},
      // One byte short of, exactly and one byte over the launcher's write.
      {u"a\\b\\c\\d\\short.bin", random_bytes(write_chunk_size - 1, 7)},
      {u"a\\b\\whole.bin", random_bytes(write_chunk_size, 8)},
      {u"a\\over.bin", random_bytes(write_chunk_size + 1, 9)},
      {u"a\\b\\c\\big.bin", random_bytes(5 * 1024 * 1024 + 3, 10)},
      {u"x\\y\\z\\w\\v\\deep.txt", text_bytes("deep")},
      {u"one", text_bytes("overwritten")},
      {u"\u00e9t\u00e9\\\u65e5\u672c.txt", text_bytes("non-ASCII names")},
  });
  std::wstring image = dir + L"\\app.exe";
  write_image(image, block_of(entries, {.level = 3}));
  run_options options;
  options.temp_dir = temp;
  options.arguments = {L"--copy-to", dir + L"\\copy"};
  run_result r = run_image(image, options);
  ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
  std::vector<std::wstring> expected = {
      L"a\\", L"a\\b\\", L"a\\b\\c\\", L"a\\b\\c\\big.bin", L"a\\b\\c\\d\\", L"a\\b\\c\\d\\short.bin",
      L"a\\b\\whole.bin", L"a\\over.bin", L"empty.txt", L"one", L"probe_main.dll", L"x\\", L"x\\y\\", L"x\\y\\z\\",
      L"x\\y\\z\\w\\", L"x\\y\\z\\w\\v\\", L"x\\y\\z\\w\\v\\deep.txt", L"\u00e9t\u00e9\\", L"\u00e9t\u00e9\\\u65e5\u672c.txt"};
  EXPECT_EQ(list_tree(dir + L"\\copy"), expected);
  for (size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].name == u"one" && i < 7) continue;  // overwritten below
    std::wstring path = dir + L"\\copy\\" + std::wstring(entries[i].name.begin(), entries[i].name.end());
    EXPECT_TRUE(read_file(path) == entries[i].content) << utf8(path);
  }
  EXPECT_TRUE(target_dirs_in(temp).empty()) << "the target folder is removed after the run";
}

TEST_F(Images, OneFrameIsDecodedAheadAndDamageIsReportedWhereverItLies) {
  // 8 MiB in 32 files, a frame of some 4 MiB (a frame under 1 MiB stays on
  // one thread): the decoding thread runs at most 2 MiB ahead of the writing
  // one, so damage three quarters in is found while files are being written.
  // With one processor (the affinity the image inherits) the same frame is
  // read on one thread.
  std::vector<entry> others;
  for (int i = 0; i < 32; ++i) {
    bytes content = random_bytes(256 * 1024, 40 + i);
    for (std::uint8_t& b : content) b = static_cast<std::uint8_t>('a' + b % 16);
    const std::string name = "d\\f" + std::to_string(10 + i);
    others.push_back({std::u16string(name.begin(), name.end()), content});
  }
  const std::vector<entry> entries = probe_app(others);
  const bytes intact = block_of(entries, {.level = 1});
  ASSERT_GT(intact.size(), std::size_t{2} << 20);
  bytes damaged = intact;
  damaged[intact.size() * 3 / 4] ^= 0xFF;
  DWORD_PTR own = 0, system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &own, &system));
  for (const bool one_processor : {false, true}) {
    if (one_processor) ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), own & (~own + 1)));
    for (const bytes* block : {static_cast<const bytes*>(&intact), static_cast<const bytes*>(&damaged)}) {
      SCOPED_TRACE(std::string(block == &intact ? "intact" : "damaged") + (one_processor ? ", one processor" : ""));
      std::wstring image = dir + L"\\app.exe";
      write_image(image, *block);
      run_options options;
      options.temp_dir = temp;
      options.arguments = {L"--copy-to", dir + L"\\copy"};
      run_result r = run_image(image, options);
      if (block == &intact) {
        ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
        for (const entry& e : others)
          EXPECT_TRUE(read_file(dir + L"\\copy\\" + std::wstring(e.name.begin(), e.name.end())) == e.content);
        remove_tree(dir + L"\\copy");
        EXPECT_TRUE(target_dirs_in(temp).empty()) << "the target folder is removed";
      } else {
        EXPECT_EQ(r.exit_code, 2u);
        EXPECT_EQ(r.out, decode_report);
        // A fatal report leaves the run's folder, as on one thread.
        for (const std::wstring& folder : target_dirs_in(temp)) remove_tree(folder);
      }
    }
  }
  SetProcessAffinityMask(GetCurrentProcess(), own);
}

TEST_F(Images, EntryNestedAsDeepAsItsNameAllowsIsUnpacked) {
  // 509 folders in one 1023-unit name, none of them there yet: making them
  // must not take stack by the level (the image's main thread has 1 MiB).
  std::u16string name;
  while (name.size() + 2 + 5 <= 1023) name += u"d\\";
  name += u"f.txt";
  std::wstring image = dir + L"\\app.exe";
  write_image(image, block_of(probe_app({{name, text_bytes("deep")}}), {.level = 1}));
  run_options options;
  options.temp_dir = temp;
  options.arguments = {L"--read", std::wstring(name.begin(), name.end())};
  run_result r = run_image(image, options);
  // Under Wine an overrun stack ends the image with code 0 and no output, the folder left behind.
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.out, "deep") << "what the main DLL reads from the deepest file";
  // The folder is removed by handle, one level at a time, so the depth does
  // not matter to its removal either.
  std::vector<std::wstring> left = target_dirs_in(temp);
  EXPECT_TRUE(left.empty()) << "the run's folder stays";
  for (const std::wstring& folder : left) remove_tree(folder);
}

TEST_F(Images, ATreeDeeperThanAPlainPathGoesUnpacksRunsAndIsRemoved) {
  // Past 260 units below the temp folder: on a Windows without long paths
  // enabled only paths in long form reach these files.
  const std::u16string deep = u"lib\\" + std::u16string(100, u'a') + u"\\" + std::u16string(100, u'b') + u"\\" +
                              std::u16string(100, u'c') + u"\\data.txt";
  std::wstring image = dir + L"\\app.exe";
  write_image(image, block_of(probe_app({{deep, text_bytes("deep")}, {u"lib\\near.txt", text_bytes("near")}}), {.level = 1}));
  run_options options;
  options.temp_dir = temp;
  options.arguments = {L"--read", std::wstring(deep.begin(), deep.end())};
  run_result r = run_image(image, options);
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_EQ(r.out, "deep") << "what the main DLL reads from the deepest file";
  EXPECT_GT(temp.size() + 1 + 32 + deep.size(), 260u);
  EXPECT_TRUE(target_dirs_in(temp).empty()) << "the whole tree is removed at the end";
}

TEST_F(Images, FileThatCannotBeCreatedIsReportedWithItsPath) {
  // "d" first becomes a folder, then an entry wants a file of that name.
  std::vector<entry> entries = probe_app({{u"kept.txt", text_bytes("k")}, {u"d\\f", {}}, {u"d", text_bytes("x")}});
  run_result r = run_block(block_of(entries));
  EXPECT_EQ(r.exit_code, 2u);
  std::vector<std::wstring> targets = target_dirs_in(temp);
  ASSERT_EQ(targets.size(), 1u) << "a fatal report leaves the target folder";
  EXPECT_EQ(r.err, "Error, failed to open '" + utf8(targets[0]) + "\\d' for writing.\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(exists(targets[0] + L"\\kept.txt")) << "files written so far stay";
}

TEST_F(Images, AFileThatCannotBeCreatedIsReportedBeforeDamageFurtherOn) {
  // The files are written while the next entries decode; the first failure in
  // the stream's order is the one reported, whichever thread meets it.
  bytes stream;
  append_entry(stream, u"main.dll", read_file(fixture_path(L"probe_main.dll")));
  append_entry(stream, u"d\\f", {});
  append_entry(stream, u"d", text_bytes("x"));
  append_entry(stream, u"big.bin", random_bytes(3 * 1024 * 1024, 9));
  // Stored blocks of 128 KiB, the frame cut in the middle of big.bin.
  std::vector<raw_block> blocks;
  for (size_t at = 0; at < stream.size() - 1024 * 1024; at += 128 * 1024)
    blocks.push_back({bytes(stream.begin() + at, stream.begin() + std::min(at + 128 * 1024, stream.size()))});
  run_result r = run_block(make_block(hand_made_frame(blocks), false));
  EXPECT_EQ(r.exit_code, 2u);
  std::vector<std::wstring> targets = target_dirs_in(temp);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(r.err, "Error, failed to open '" + utf8(targets[0]) + "\\d' for writing.\n");
  EXPECT_EQ(r.out, "") << "not the decoding's report, which comes later in the stream";
}

TEST_F(Images, FramesFailingOnSeveralThreadsMakeOneReport) {
  // Each frame fails (a file where a folder of that name was made, or data
  // that does not decode) while the others still write; whichever thread
  // fails first, the run ends with exactly its report.
  const auto failing = [](const std::u16string& folder) {
    return std::vector<entry>{{folder + u"\\f", {}}, {folder, text_bytes("x")}, {folder + u".bin", random_bytes(1 << 20, 3)}};
  };
  std::vector<entry> first = failing(u"d");
  first.insert(first.begin(), {u"main.dll", read_file(fixture_path(L"probe_main.dll"))});
  const bytes two_open_failures = framed_block_of({first, failing(u"e"), {{u"late.bin", random_bytes(1 << 20, 4)}}});
  bytes open_failure_and_damage = framed_block_of({first, {{u"z.bin", random_bytes(1 << 20, 5)}}}, {.level = 1});
  open_failure_and_damage[open_failure_and_damage.size() - 40] ^= 0x55;  // inside the last frame's data
  struct failure {
    const char* what;
    bytes block;
    std::vector<std::pair<std::string, std::string>> reports;  // (standard output, standard error): one of them
  } failures[] = {
      {"two files that cannot be opened", two_open_failures,
       {{"", "Error, failed to open '{target}\\d' for writing.\n"}, {"", "Error, failed to open '{target}\\e' for writing.\n"}}},
      {"a file that cannot be opened and damaged data", open_failure_and_damage,
       {{"", "Error, failed to open '{target}\\d' for writing.\n"}, {decode_report, ""}}},
  };
  for (const failure& f : failures) {
    SCOPED_TRACE(f.what);
    std::wstring image = dir + L"\\app.exe";
    write_image(image, f.block);
    write_stream_layout(image, 1);
    run_options options;
    options.temp_dir = temp;
    run_result r = run_image(image, options);
    EXPECT_EQ(r.exit_code, 2u);
    std::vector<std::wstring> targets = target_dirs_in(temp);
    ASSERT_EQ(targets.size(), 1u) << "a fatal report leaves the target folder";
    bool one_of_them = false;
    for (auto [out, err] : f.reports) {
      if (size_t at = err.find("{target}"); at != std::string::npos) err.replace(at, 8, utf8(targets[0]));
      one_of_them = one_of_them || (r.out == out && r.err == err);
    }
    EXPECT_TRUE(one_of_them) << "out: " << r.out << "err: " << r.err;
    remove_tree(targets[0]);
  }
}

TEST_F(Images, FramesSharingFrameZeroAsDictionaryUnpackOnlyWithIt) {
  // copy.bin in frame 2 repeats shared.bin of frame 0: random bytes that
  // compress only against the dictionary, so a reader that does not load it
  // (or loads other bytes) cannot decode frame 2.
  const bytes shared = random_bytes(200000, 11);
  const std::vector<std::vector<entry>> frames = {
      probe_app({{u"shared.bin", shared}}), {{u"d\\other.bin", random_bytes(70000, 12)}}, {{u"d\\copy.bin", shared}}};
  const bytes good = shared_dictionary_block_of(frames, {.level = 3});
  ASSERT_LT(good.size() + shared.size() / 2, framed_block_of(frames, {.level = 3}).size())
      << "copy.bin is compressed against frame 0";
  // Frame k's record: after the header and the count, 24 bytes each; its decoded size at 8.
  const auto with_frame0_decoded = [&](std::uint64_t size) {
    bytes b = good;
    for (int i = 0; i < 8; ++i) b[3 + 4 + 8 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    return b;
  };
  std::uint64_t frame0_decoded = 0;
  for (int i = 7; i >= 0; --i) frame0_decoded = frame0_decoded << 8 | good[3 + 4 + 8 + i];
  struct layout_case {
    const char* what;
    bytes block;
    std::uint32_t layout;
    bool unpacks;
  } cases[] = {
      {"frame 0 as the dictionary", good, 2, true},
      {"read as independent frames", good, 1, false},
      {"frame 0's decoded size a byte more", with_frame0_decoded(frame0_decoded + 1), 2, false},
      {"frame 0's decoded size a byte less", with_frame0_decoded(frame0_decoded - 1), 2, false},
      {"frame 0 larger than a dictionary may be", with_frame0_decoded(frame_dictionary_max_bytes + 1), 2, false},
  };
  for (const layout_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::wstring image = dir + L"\\app.exe";
    write_image(image, c.block);
    write_stream_layout(image, c.layout);
    run_options options;
    options.temp_dir = temp;
    options.arguments = {L"--copy-to", dir + L"\\copy"};
    run_result r = run_image(image, options);
    if (c.unpacks) {
      ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
      EXPECT_TRUE(read_file(dir + L"\\copy\\d\\copy.bin") == shared);
      EXPECT_TRUE(read_file(dir + L"\\copy\\d\\other.bin") == frames[1][0].content);
      EXPECT_TRUE(read_file(dir + L"\\copy\\shared.bin") == shared);
      EXPECT_TRUE(target_dirs_in(temp).empty());
    } else {
      EXPECT_EQ(r.exit_code, 2u);
      EXPECT_EQ(r.out, decode_report);
      for (const std::wstring& target : target_dirs_in(temp)) remove_tree(target);
    }
  }
}

// Names the packer refuses, in hand-made images, one frame or frames
// written at once: each is refused before the system sees its path, so that
// nothing lands outside the run's folder, on a device or in a stream.
TEST_F(Images, EntryNamesThatLeaveTheFolderOrNameADeviceAreRefused) {
  const std::string dot_dot = "' holds a '.' or '..' component.\n",
                    empty = "' holds an empty component (a leading, trailing or doubled '\\').\n",
                    colon = "' holds a ':', which names a drive or a file stream.\n",
                    cannot = "' holds a character Windows file names cannot hold.\n",
                    trailing = "' holds a component ending in a dot or blank.\n", device = "' holds a device name.\n";
  const struct {
    std::u16string name;
    std::string refusal;
  } names[] = {
      {u"..\\..\\escape.txt", dot_dot}, {u"a\\..\\..\\..\\escape.txt", dot_dot}, {u"a\\.\\b.txt", dot_dot},
      {u"\\escape.txt", empty},        {u"a\\\\b.txt", empty},                  {u"a\\", empty},
      {u"C:\\escape.txt", colon},      {u"C:escape.txt", colon},                {u"main.dll:stream", colon},
      {u"a/../../escape.txt", cannot},  {u"a<b", cannot},                        {u"a\x01", cannot},
      {u"tail.", trailing},             {u"d \\x.txt", trailing},               {u"CON", device},
      {u"nul.txt", device},             {u"a\\Com1 .log", device},              {u"lpt\u00B9", device},
      {u"CONOUT$", device},
  };
  const bytes main_dll = read_file(fixture_path(L"probe_main.dll"));
  // Each case in a folder of its own, all of them run at once.
  struct run_case {
    std::wstring name, folder;
    std::string refusal;
    started_run run;
  };
  std::vector<run_case> runs;
  for (const auto& n : names)
    for (bool frames : {false, true}) {
      run_case& c = runs.emplace_back();
      c.name.assign(n.name.begin(), n.name.end());
      c.refusal = n.refusal;
      c.folder = dir + L"\\" + std::to_wstring(runs.size());
      CreateDirectoryW(c.folder.c_str(), nullptr);
      CreateDirectoryW((c.folder + L"\\temp").c_str(), nullptr);
      std::vector<entry> main = {{u"main.dll", main_dll}}, bad = {{n.name, text_bytes("no")}};
      const std::wstring image = c.folder + L"\\app.exe";
      if (frames) {
        write_image(image, framed_block_of({main, bad}, {.level = 1}));
        write_stream_layout(image, 1);
      } else {
        main.push_back(bad[0]);
        write_image(image, block_of(main, {.level = 1}));
      }
      run_options options;
      options.temp_dir = c.folder + L"\\temp";
      c.run = start_image(image, options);
    }
  for (run_case& c : runs) {
    SCOPED_TRACE(utf8(c.name) + " in " + utf8(c.folder));
    run_result r = finish_run(c.run);
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error, entry name '" + utf8(c.name) + c.refusal);
    for (const std::wstring& path : list_tree(c.folder)) {
      bool expected = path == L"app.exe" || path == L"temp\\" ||
                      (path.starts_with(L"temp\\onefile_") &&
                       (path.find(L'\\', 5) == path.size() - 1 || path.ends_with(L"\\main.dll")));
      EXPECT_TRUE(expected) << utf8(path);
    }
  }
  EXPECT_FALSE(exists(dir + L"\\escape.txt"));
  EXPECT_FALSE(exists(dir + L"\\..\\escape.txt"));
}

TEST(ChildRole, ReadsOnlyTheFirstNameAndWritesNothing) {
  // The stream ends right after the first name: a parent would fail on the
  // missing size, the child never reads it.
  bytes stream;
  for (char16_t unit : std::u16string(u"sub\\main.dll")) stream.push_back(static_cast<std::uint8_t>(unit)), stream.push_back(0);
  stream.push_back(0), stream.push_back(0);
  std::wstring root = scratch_dir(L"ChildRole");
  std::wstring target = root + L"\\target";
  wide_copy(target_dir, target.c_str());
  static bytes block;
  block = block_of_stream(stream);
  EXPECT_EXIT(
      {
        open_attached_reader(block.data(), block.size());
        unpack_attached_data(launch_role::child);
        rt_exit(std::wstring(main_dll_path) == target + L"\\sub\\main.dll" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(exists(target)) << "no folder and no file";
}

// ---- bounds, in-process and in a fresh process for the stops ----

class Bounds : public ::testing::Test {
 protected:
  void SetUp() override {
    // A short folder on the Linux side, so that 4095-unit paths stay within the host's own limit.
    // A folder of its own for each test (and its death tests' processes): the
    // folders an earlier test made stay remembered by the unpacking code of
    // this process after they are removed.
    wchar_t short_root[] = L"Z:\\tmp";
    root = std::wstring(short_root) + L"\\qb" + std::to_wstring(test_program_id()) + L"-" +
           widen(::testing::UnitTest::GetInstance()->current_test_info()->name());
    remove_tree(root);
    CreateDirectoryW(root.c_str(), nullptr);
    wide_copy(target_dir, (root + L"\\t").c_str());
  }
  void TearDown() override { remove_tree(root); }

  // A name of `units` units made of 200-unit components, so no component exceeds the host's limit.
  static std::u16string long_name(size_t units) {
    std::u16string name;
    while (name.size() < units) {
      size_t left = units - name.size();
      if (!name.empty()) name += u'\\', --left;
      name.append(std::min<size_t>(left, 200), u'n');
    }
    return name;
  }
  void unpack(const std::vector<entry>& entries, launch_role role = launch_role::parent) {
    static bytes block;
    block = block_of(entries, {.level = 1});
    open_attached_reader(block.data(), block.size());
    unpack_attached_data(role);
  }
  // Lets a later entry's path grow beyond what a first entry's may.
  static void first_entry_seen() { wide_copy(main_dll_path, L"Z:\\main.dll"); }
  std::wstring root;
};

TEST_F(Bounds, NameOf1023UnitsIsWrittenAnd1024StopsWithoutReport) {
  std::u16string name(1023, u'n');
  for (size_t at = 200; at < name.size(); at += 201) name[at] = u'\\';
  first_entry_seen();
  unpack({{u"m", {}}, {name, text_bytes("x")}});
  std::wstring path = std::wstring(target_dir) + L"\\" + std::wstring(name.begin(), name.end());
  EXPECT_TRUE(exists(path));
  name.push_back(u'n');
  EXPECT_EXIT(unpack({{u"m", {}}, {name, text_bytes("x")}}), ::testing::ExitedWithCode(stop_exit_code), "^$");
}

TEST_F(Bounds, EntryPathOf4095UnitsPassesAndOneMoreStopsBeforeTouchingAnything) {
  // Names over 1023 units cannot be entries: reach 4095 units through a deep target folder.
  std::wstring deep = target_dir;
  while (deep.size() + 1 + 1000 < 4095 - 1) deep += L"\\" + std::wstring(200, L'd');
  wide_copy(target_dir, deep.c_str());
  std::u16string name = long_name(4095 - deep.size() - 1);
  ASSERT_LE(name.size(), 1023u);
  first_entry_seen();
  // Wine reaches a file through its prefix's drive links, so a path this long
  // can exceed the Linux path limit: the file is written or its open is
  // reported, but the bound itself lets the path through.
  auto passed_the_bound = [](int code) { return code == 0 || code == 2; };
  EXPECT_EXIT(
      {
        unpack({{u"m", {}}, {name, text_bytes("x")}});
        rt_exit(0);
      },
      passed_the_bound, "");

  name.back() = u'\\';
  name.push_back(u'q');  // one unit more, below a folder that must not be made
  EXPECT_EXIT(unpack({{u"m", {}}, {name, text_bytes("x")}}), ::testing::ExitedWithCode(stop_exit_code), "^$");
  std::u16string folder = name.substr(0, name.size() - 2);
  EXPECT_FALSE(is_directory(deep + L"\\" + std::wstring(folder.begin(), folder.end())));
}

TEST_F(Bounds, LongPathsAreWritten) {
  std::wstring deep = std::wstring(target_dir) + L"\\" + std::wstring(200, L'd') + L"\\" + std::wstring(200, L'e');
  wide_copy(target_dir, deep.c_str());
  std::u16string name = long_name(1023);
  first_entry_seen();
  unpack({{u"m", {}}, {name, text_bytes("x")}});
  EXPECT_TRUE(exists(deep + L"\\" + std::wstring(name.begin(), name.end())));
}

TEST_F(Bounds, FirstEntryPathLongerThan1023UnitsStops) {
  std::wstring deep = std::wstring(target_dir) + L"\\" + std::wstring(200, L'd') + L"\\" + std::wstring(200, L'd') +
                      L"\\" + std::wstring(200, L'd');
  wide_copy(target_dir, deep.c_str());
  size_t fits = 1023 - deep.size() - 1;
  std::u16string name(fits, u'm');
  EXPECT_EXIT(
      {
        unpack({{name, {}}}, launch_role::child);
        rt_exit(wide_length(main_dll_path) == 1023 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  name.push_back(u'm');
  EXPECT_EXIT(unpack({{name, {}}}, launch_role::child), ::testing::ExitedWithCode(stop_exit_code), "^$");
  EXPECT_EXIT(unpack({{name, {}}}), ::testing::ExitedWithCode(stop_exit_code), "^$");
}

}  // namespace
