// `quarne-pack list`, `extract` and `verify` on packed images, good and
// damaged, set against what the launcher does with the same images under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "format/attached_data.h"
#include "format/settings_block.h"
#include "packer/pe/image.h"
#include "packer/pe/resource_reader.h"
#include "packer/pe/resource_writer.h"
#include "packer/stream/block_encoder.h"
#include "tests/host/host_support.h"
#include "tests/support/test_blocks.h"

namespace fs = std::filesystem;
using namespace quarne;

namespace {

// Tests that need Wine or real Windows fixtures skip themselves when this is false; the others
// pack minimal_dll() and run anywhere.
bool have_wine() { return !std::string(QUARNE_WINE_RUN).empty(); }

// Every file and folder below root, "/" between components, folders with a
// trailing "/", with each file's content.
std::vector<std::pair<std::string, bytes>> tree_of(const fs::path& root) {
  std::vector<std::pair<std::string, bytes>> tree;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    // Relative paths with forward slashes let trees below different roots be compared directly.
    const std::string relative = e.path().lexically_relative(root).generic_string();
    if (e.is_directory()) tree.emplace_back(relative + "/", bytes{});
    else tree.emplace_back(relative, test::read_file(e.path()));
  }
  // Directory iteration has no fixed order, so two equal trees compare equal only once sorted.
  std::sort(tree.begin(), tree.end());
  return tree;
}

// Each test gets its own scratch folder. The usual path is to build a good image with packed(),
// take out its block with block_of(), change it, put it back with with_block(), and save the
// result with write() for quarne-pack or the launcher to read.
class Inspect : public ::testing::Test {
 protected:
  test::scratch_folder scratch;

  // Taken by value because the tool's own path is inserted in front as argv[0]. The exit code is
  // left for the test to check, since many runs are meant to fail.
  test::run_result pack(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), QUARNE_PACK);
    return test::run_program(arguments);
  }

  // A packed image of main (with a small data file), its bytes.
  bytes packed(const bytes& main) {
    test::write_file(scratch / "app" / "main.dll", main);
    test::write_file(scratch / "app" / "data" / "readme.txt", test::text_bytes("data"));
    // This name outlives the file: the list test expects the internal name "packed" although it
    // saves the image as app.exe.
    const fs::path out = scratch / "packed.exe";
    const test::run_result run = pack({"build", (scratch / "app").string(), "--main", "main.dll", "-o", out.string(),
                                       "--level", "3", "--company", "Acme \"Tools\"", "--version", "1.2.3.4"});
    if (run.exit_code != 0) throw std::runtime_error("quarne-pack build failed: " + run.err);
    // The input folder and the image are removed again, so a test can lay out its own app folder
    // afterwards without finding these files in it.
    fs::remove_all(scratch / "app");
    const bytes image = test::read_file(out);
    fs::remove(out);
    return image;
  }

  // image with its attached data block replaced (the other resources and the checksum kept right).
  static bytes with_block(const bytes& image, const bytes& block) {
    const pe::layout l = pe::read_layout(image);
    std::vector<pe::resource> resources;
    // Type 10 is RCDATA, the resource type that holds the attached block. The other resources are
    // passed on as spans over the original image, which has to stay alive until write_resources
    // has built the new one.
    for (const pe::resource_entry& r : pe::read_resources(image, l))
      resources.push_back({static_cast<std::uint16_t>(r.type), static_cast<std::uint16_t>(r.name),
                           static_cast<std::uint16_t>(r.language), r.type == 10 ? std::span<const std::uint8_t>(block) : r.data});
    return pe::write_resources(image, resources);
  }

  // The reverse of with_block: copies the first RCDATA resource out of the image. It is not
  // test::block_of, which makes a block from a list of entries.
  static bytes block_of(const bytes& image) {
    const pe::layout l = pe::read_layout(image);
    for (const pe::resource_entry& r : pe::read_resources(image, l))
      if (r.type == 10) return bytes(r.data.begin(), r.data.end());
    throw std::runtime_error("no attached data");
  }

  fs::path write(const std::string& name, const bytes& content) {
    test::write_file(scratch / name, content);
    return scratch / name;
  }
};

}  // namespace

TEST_F(Inspect, ListShowsEveryEntryTheTotalsTheWindowAndTheSettings) {
  const bytes image = packed(test::minimal_dll());
  const fs::path path = write("app.exe", image);
  const test::run_result run = pack({"list", path.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Names are counted in 2-byte units with their terminator: 9 for main.dll and 16 for
  // data\readme.txt. With the two 8-byte sizes, 1024 and 4 bytes of content and the 2-byte end
  // mark, that is 18 + 8 + 1024 + 32 + 8 + 4 + 2 = 1096. It is just past 1024, which is why the
  // window below is 2^11.
  const std::size_t stream = 2 * 9 + 8 + test::minimal_dll().size() + 2 * 16 + 8 + 4 + 2;
  // The lines are searched for one by one, so their order in the output is not checked. The
  // compressed size is left out of its line because it depends on the compressor.
  for (const std::string& line :
       {std::string("        1024  main.dll\n"), std::string("           4  data\\readme.txt\n"),
        std::string("        1028  2 entries\n"), "entry stream:      " + std::to_string(stream) + " bytes, compressed to ",
        std::string("frame window:      2 KiB (2^11)\n"), std::string("content checksum:  yes\n"),
        std::string("company:           Acme \"Tools\"\n"), std::string("version:           1.2.3.4\n"),
        std::string("internal name:     packed\n"), std::string("signed:            no\n")})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\nin\n" << run.out;

  // The JSON form, read back with Python.
  const test::run_result json = pack({"list", "--json", path.string()});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  const fs::path json_file = write("list.json", test::text_bytes(json.out));
  // A real JSON parser shows that the quotes in the company name and the backslash in the entry
  // name were escaped properly; a text comparison would not.
  const test::run_result read = test::run_program(
      {QUARNE_PYTHON, "-c",
       "import json, sys\n"
       "d = json.load(open(sys.argv[1]))\n"
       "print([(e['name'], e['size']) for e in d['entries']], d['content_total'], d['stream_size'], d['window_size'],"
       " d['content_checksum'], d['settings']['company'], d['settings']['manifest_name'], d['signed'])",
       json_file.string()});
  // Python prints the names inside the list in quoted form, with the backslash doubled, and C++
  // doubles it once more here. The other values are printed plainly, so the company shows its bare
  // quotes.
  EXPECT_EQ(read.out, "[('main.dll', 1024), ('data\\\\readme.txt', 4)] 1028 " + std::to_string(stream) +
                          " 2048 True Acme \"Tools\" Quarne.Onefile.Application False\n")
      << read.err;
}

// Unpacks one image twice, with quarne-pack extract and with the launcher's --copy-to, and expects
// identical trees. The expected names are also spelled out, so that both sides going wrong in the
// same way would still be noticed.
TEST_F(Inspect, ExtractWritesTheSameFilesAsTheLauncherUnderWine) {
  if (!have_wine()) GTEST_SKIP() << "no Windows build tree (QUARNE_WIN_BUILD) to run Wine from";
  // Names that repeat (also in other letter cases) overwrite what came before under the first spelling.
  const std::vector<entry> entries = {
      {u"probe_main.dll", test::windows_fixture("probe_main.dll")},
      {u"data\\one.txt", test::text_bytes("first")},
      {u"Data\\Two.txt", test::text_bytes("two")},
      {u"empty.txt", {}},
      {u"a\\b\\c\\big.bin", test::random_bytes(700'000, 3)},
      {u"DATA\\ONE.TXT", test::text_bytes("second, longer than the first")},
      {u"\u00e9t\u00e9\\\u65e5\u672c.txt", test::text_bytes("non-ASCII names")},
  };
  // The small image only supplies the launcher and the settings; its own block is replaced by one
  // holding the entries above.
  const fs::path image = write("app.exe", with_block(packed(test::minimal_dll()), test::block_of(entries)));

  const fs::path extracted = scratch / "extracted";
  const test::run_result run = pack({"extract", image.string(), extracted.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The sixth entry lands on the file of the second, so seven entries leave six files.
  EXPECT_EQ(run.out, extracted.string() + ": 6 files from 7 entries\n");

  const fs::path copied = scratch / "copied";
  const test::run_result wine = test::run_under_wine(image, {"--copy-to", test::wine_path(copied)});
  ASSERT_EQ(wine.exit_code, 0) << wine.out << wine.err.substr(0, 2000);
  const auto launcher_tree = tree_of(copied), extracted_tree = tree_of(extracted);
  std::vector<std::string> names;
  for (const auto& [name, content] : extracted_tree) names.push_back(name);
  // The order is by bytes: 'T' comes before 'o', and the non-ASCII names come last. Data\Two.txt
  // is found under data/, the spelling that came first, and no second folder appears.
  EXPECT_EQ(names, (std::vector<std::string>{"a/", "a/b/", "a/b/c/", "a/b/c/big.bin", "data/", "data/Two.txt",
                                             "data/one.txt", "empty.txt", "probe_main.dll", "\u00e9t\u00e9/",
                                             "\u00e9t\u00e9/\u65e5\u672c.txt"}));
  // Compared through a bool so that a mismatch does not print the 700,000-byte file; the loop
  // below then names the files that differ.
  EXPECT_TRUE(launcher_tree == extracted_tree);
  for (const auto& [name, content] : launcher_tree) {
    const auto found = std::find_if(extracted_tree.begin(), extracted_tree.end(), [&](const auto& e) { return e.first == name; });
    EXPECT_TRUE(found != extracted_tree.end() && found->second == content) << name;
  }
}

// In several cases a harmless entry comes before the bad one, so the check for an empty folder
// also covers files that could have been written before the refusal.
TEST_F(Inspect, ExtractRefusesUnsafeNamesAndBusyFoldersLeavingNothing) {
  const bytes image = packed(test::minimal_dll());
  struct refusal {
    std::string what;
    std::vector<entry> entries;
    std::string message;
  };
  // The "file then folder" case uses x and X\y: Windows ignores letter case, so the file x stands
  // where the folder X would have to be.
  const std::vector<refusal> cases = {
      {"parent folder", {{u"main.dll", {}}, {u"..\\outside.txt", test::text_bytes("x")}},
       "entry 2 '..\\outside.txt': the name holds a '..' component; nothing is written for such a name"},
      {"drive", {{u"C:\\Windows\\evil.dll", {}}}, "entry 1 'C:\\Windows\\evil.dll': the name holds a ':'"},
      {"absolute", {{u"\\evil.dll", {}}}, "the name holds an empty path component"},
      {"device", {{u"main.dll", {}}, {u"con", {}}}, "entry 2 'con': the name holds a device name Windows reserves"},
      {"file then folder", {{u"main.dll", {}}, {u"x", {}}, {u"X\\y", {}}},
       "entry 3 'X\\y': a folder in its path is a file written before; the launcher fails here"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = write("bad.exe", with_block(image, test::block_of(c.entries)));
    // The target is the folder dir, not yet there, inside out. Checking that out is empty thus
    // shows that not even the target folder remains, and leaves the next case a clean start.
    fs::create_directories(scratch / "out");
    const test::run_result run = pack({"extract", path.string(), (scratch / "out" / "dir").string()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_empty(scratch / "out")) << "extract leaves nothing behind";
  }
  const fs::path good = write("good.exe", image);
  // An empty file is enough: what counts is that the folder has an entry at all.
  test::write_file(scratch / "busy" / "file", {});
  const test::run_result run = pack({"extract", good.string(), (scratch / "busy").string()});
  EXPECT_EQ(run.exit_code, 1);
  // The scratch path changes from run to run, so only its last component is matched.
  EXPECT_NE(run.err.find("/busy: exists and is not an empty folder"), std::string::npos) << run.err;
}

// Each row damages the image in one way and gives both verdicts. Verify is the stricter of the
// two: with a damaged trailer or a wrong PE checksum it fails, while the launcher still runs the
// main DLL and exits with 7.
TEST_F(Inspect, VerifyPassesGoodImagesAndNamesEachDamageWhileTheLauncherShowsWhatItMeans) {
  if (!have_wine()) GTEST_SKIP() << "no Windows build tree (QUARNE_WIN_BUILD) to run Wine from";
  const bytes good = packed(test::windows_fixture("probe_main.dll"));
  const bytes block = block_of(good);
  struct damage {
    std::string what;
    std::function<bytes()> make;
    std::string verify_message;  // empty: verify passes
    int launcher_exit;           // 7: run_code ran (the probe returns --exit 7)
    std::string launcher_message;
  };
  auto changed_block = [&](std::function<void(bytes&)> change) {
    // change is captured by value because it is a parameter that is gone when the returned
    // function is called; block and good belong to the test and can be held by reference. Each
    // call starts from a fresh copy of the good block.
    return [&, change] {
      bytes damaged = block;
      change(damaged);
      return with_block(good, damaged);
    };
  };
  // Offset of the first trailer byte. The byte before it is the last one of the frame's content
  // checksum, so flipping that leaves the compressed data intact and only the final comparison
  // fails.
  const std::size_t frame_end = block.size() - block_trailer_size;
  // The "damaged trailer" row changes the second byte from the end, which is the second highest of
  // the 64-bit recorded size, so the size becomes wrong by 2^48. The frame itself is untouched.
  const std::vector<damage> cases = {
      {"good image", [&] { return good; }, "", 7, ""},
      {"truncated block", changed_block([](bytes& b) { b.resize(b.size() / 2); }),
       "the attached data cannot be read at byte ", 2, "Error, couldn't decode attached data."},
      {"flipped byte in the frame", changed_block([](bytes& b) { b[b.size() / 2] ^= 0x20; }),
       "the attached data cannot be read", 2, "Error, couldn't decode attached data."},
      {"broken content checksum", changed_block([&](bytes& b) { b[frame_end - 1] ^= 0xFF; }),
       "zstd: Restored data doesn't match checksum",
       2, "Error, couldn't decode attached data."},
      {"damaged trailer", changed_block([](bytes& b) { b[b.size() - 2] ^= 0x01; }),
       "the attached data's trailing bytes do not match", 7, ""},
      {"non-DLL main entry",
       [&] { return with_block(good, test::block_of({{u"main.dll", test::text_bytes("not a DLL")}})); },
       "entry 1 'main.dll', the main DLL: not a PE image (no MZ header)", 2, "Error, load DLL."},
      {"main DLL without run_code",
       [&] { return with_block(good, test::block_of({{u"main.dll", test::windows_fixture("no_entry.dll")}})); },
       "entry 1 'main.dll', the main DLL: the DLL exports no function named run_code", 2,
       "Error, DLL entry point not found."},
      {"broken PE checksum",
       [&] {
         bytes image = good;
         // The stored checksum becomes wrong by one and nothing else in the image changes. This
         // case edits the file directly because with_block would set the checksum right again.
         image[pe::read_layout(image).field_offset(pe::opt_checksum)] ^= 0x01;
         return image;
       },
       "the PE checksum in the header is 0x", 7, ""},
  };
  for (const damage& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path image = write("damaged.exe", c.make());
    const test::run_result verify = pack({"verify", image.string()});
    if (c.verify_message.empty()) {
      EXPECT_EQ(verify.exit_code, 0) << verify.err;
      EXPECT_NE(verify.out.find("damaged.exe: ok\n"), std::string::npos) << verify.out;
    } else {
      EXPECT_EQ(verify.exit_code, 1);
      // rfind with position 0 can match only at the start, so this demands the message's prefix.
      EXPECT_EQ(verify.err.rfind("quarne-pack verify: ", 0), 0u) << verify.err;
      EXPECT_NE(verify.err.find(c.verify_message), std::string::npos) << verify.err;
    }
    // The launcher is run on every image, also on those that verify has just refused. The
    // arguments reach the probe's run_code, which is how 7 comes back when it ran.
    const test::run_result run = test::run_under_wine(image, {"--exit", "7"});
    EXPECT_EQ(run.exit_code, c.launcher_exit) << run.out << run.err.substr(0, 2000);
    if (!c.launcher_message.empty()) {
      // The message may appear on either stream, so both are searched.
      EXPECT_NE((run.out + run.err).find(c.launcher_message), std::string::npos) << run.out << run.err.substr(0, 2000);
    }
  }
}

TEST_F(Inspect, FramesUnpackAsOneFrameDoesAndDamagedFrameTablesAreRefused) {
  if (!have_wine()) GTEST_SKIP() << "no Windows build tree (QUARNE_WIN_BUILD) to run Wine from";
  test::write_file(scratch / "app" / "main.dll", test::windows_fixture("probe_main.dll"));
  // Even numbers go to d0 and odd ones to d1, with sizes from 300,000 to 305,000 bytes. Each file
  // has its own seed, so the contents differ.
  for (int i = 0; i < 6; ++i)
    test::write_file(scratch / "app" / ("d" + std::to_string(i % 2)) / ("f" + std::to_string(i) + ".bin"),
                     test::random_bytes(300'000 + 1000 * i, i));
  test::write_file(scratch / "app" / "empty.txt", {});
  // more fills the last argument: "-q" by default, or a further option in its place.
  const auto build = [&](const std::string& name, const std::string& frames, const std::string& more = "-q") {
    const fs::path out = scratch / name;
    const test::run_result run = pack({"build", (scratch / "app").string(), "--main", "main.dll", "-o", out.string(),
                                       "--level", "3", "--frames", frames, more});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return out;
  };
  // framed: frames 1 on compressed against frame 0; alone: every frame by itself.
  const fs::path framed = build("framed.exe", "4"), single = build("single.exe", "1"),
                 alone = build("alone.exe", "4", "--no-frame-dictionary");
  // The tree unpacked from the one-frame image is the reference for all the comparisons below, so
  // a failure here ends the test.
  ASSERT_EQ(pack({"extract", single.string(), (scratch / "single").string()}).exit_code, 0);
  // The table: a count (u32), then per frame compressed (u64), decoded (u64), first entry (u32), entries (u32).
  const bytes good = test::read_file(framed), block = block_of(good);
  // A record is 8 + 8 + 4 + 4 = 24 bytes, with fields at 0, 8, 16 and 20. The entry count of frame
  // 1 is therefore at the header size + 4 + 24 + 20.
  const auto record = [](std::size_t frame, std::size_t field) { return attached_header_size + 4 + 24 * frame + field; };
  // Reads 32 bits also from the two 64-bit sizes. That gives the whole value here, as the input is
  // only about 2 MB and the upper halves are zero.
  const auto field = [&](std::size_t frame, std::size_t at) { return read_le32(block, record(frame, at)); };
  const std::string frame_0_size = std::to_string(field(0, 8));
  // Both pairs must deduce to the same type for the list, so "none" is made a std::string
  // explicitly.
  for (const auto& [image, dictionary] :
       {std::pair{framed, "frame 0, " + frame_0_size + " bytes held while the others decode; adds 0 bytes to the block"},
        std::pair{alone, std::string("none")}}) {
    SCOPED_TRACE(image.filename().string());
    const test::run_result list = pack({"list", image.string()});
    EXPECT_NE(list.out.find(", the largest of 4 frames\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\nframe dictionary:  " + dictionary + "\n"), std::string::npos) << list.out;
    EXPECT_EQ(pack({"verify", image.string()}).exit_code, 0);
    const fs::path extracted = scratch / ("extracted-" + image.stem().string());
    ASSERT_EQ(pack({"extract", image.string(), extracted.string()}).exit_code, 0);
    // However the entries were spread over frames, the files must come out the same.
    EXPECT_TRUE(tree_of(extracted) == tree_of(scratch / "single"));
  }
  const test::run_result wine = test::run_under_wine(framed, {"--copy-to", test::wine_path(scratch / "copied")});
  ASSERT_EQ(wine.exit_code, 0) << wine.out << wine.err.substr(0, 2000);
  EXPECT_TRUE(tree_of(scratch / "copied") == tree_of(scratch / "single"));

  // Damage is written as values to store at offsets in the block, so one case can change several
  // fields of the table together.
  struct damage {
    std::string what;
    std::vector<std::pair<std::size_t, std::uint32_t>> writes;  // (offset, u32 value)
    std::string verify_message;
  };
  // Writing 1 to the upper half of frame 1's compressed size adds 2^32 to it, as the expected
  // message shows. In the case of an entry counted in the next frame, three writes keep the table
  // consistent in itself: frame 0 has one entry less, and frame 1 starts one earlier and has one
  // more. Only decoding can then show that frame 0 holds something else than its record says.
  const std::vector<damage> cases = {
      {"no frame", {{attached_header_size, 0}}, "the frame table counts 0 frames; it must count 1 to 256"},
      {"too many frames", {{attached_header_size, 257}}, "the frame table counts 257 frames"},
      {"compressed size beyond the block", {{record(1, 0) + 4, 1}},
       "the frame table's record of frame 1 gives " + std::to_string((std::uint64_t{1} << 32) + field(1, 0))},
      {"first frame a byte short", {{record(0, 0), field(0, 0) - 1}},
       "the attached data holds no readable zstd frame header"},
      {"entries miscounted", {{record(0, 20), field(0, 20) + 1}}, "the frame table's record of frame 1 starts at entry"},
      {"an entry counted in the next frame",
       {{record(0, 20), field(0, 20) - 1}, {record(1, 16), field(1, 16) - 1}, {record(1, 20), field(1, 20) + 1}},
       "frame 0 holds "},
      {"decoded size wrong", {{record(2, 8), field(2, 8) + 1}}, "frame 2 decodes to"},
      // Frame 0 is decoded whole first, as the other frames' dictionary.
      {"frame 0's decoded size wrong", {{record(0, 8), field(0, 8) + 1}},
       "frame 0, the other frames' dictionary, is not one frame that decodes to the " +
           std::to_string(field(0, 8) + 1) + " bytes"},
      {"frame 0's decoded size a byte short", {{record(0, 8), field(0, 8) - 1}},
       "frame 0, the other frames' dictionary: zstd: Destination buffer is too small"},
  };
  for (const damage& c : cases) {
    SCOPED_TRACE(c.what);
    bytes damaged = block;
    // The new values were computed from the undamaged block when the table was built, so the cases
    // do not affect each other.
    for (const auto& [at, value] : c.writes) write_le32(damaged, at, value);
    const fs::path image = write("damaged.exe", with_block(good, damaged));
    const test::run_result verify = pack({"verify", image.string()});
    EXPECT_EQ(verify.exit_code, 1);
    EXPECT_NE(verify.err.find(c.verify_message), std::string::npos) << verify.err;
    if (c.what == "decoded size wrong") continue;  // the launcher never reads it
    const test::run_result run = test::run_under_wine(image);
    EXPECT_EQ(run.exit_code, 2) << run.out << run.err.substr(0, 2000);
    // The whole output is compared here, so nothing but this one line may be printed.
    EXPECT_EQ(run.out, "Error, couldn't decode attached data.\n") << run.err.substr(0, 2000);
  }
}

TEST_F(Inspect, FramesOfNearCopiesStayNearTheOneFrameSize) {
  // Near copies of one file, named to fall in every frame but frame 0: alone,
  // each frame would hold one more copy; with one of them moved into frame 0,
  // every frame compresses its copies against it.
  test::write_file(scratch / "app" / "main.dll", test::minimal_dll());
  // Three unrelated files of 400,000 random bytes, whose names sort before the folder z and put
  // distance between the start of the stream and the copies.
  for (int i = 0; i < 3; ++i) test::write_file(scratch / "app" / ("a" + std::to_string(i) + ".bin"), test::random_bytes(400'000, 20 + i));
  const bytes copied = test::random_bytes(400'000, 30);
  for (int i = 0; i < 8; ++i) {
    bytes copy = copied;
    // Each copy differs from the original in one byte, at offsets 1000 to 8000, and so from any
    // other copy in two. No two are identical, yet one is almost free to store when another is
    // within reach.
    copy[1000 * (i + 1)] ^= 0x5A;
    test::write_file(scratch / "app" / "z" / ("copy" + std::to_string(i) + ".bin"), copy);
  }
  // Measures the attached block, not the whole image, since the launcher's fixed size would blur
  // the ratios. Verify also runs on each image, so a small but broken block cannot pass.
  const auto block_size = [&](const std::string& name, std::vector<std::string> options) {
    const fs::path out = scratch / name;
    std::vector<std::string> arguments = {"build", (scratch / "app").string(), "--main", "main.dll", "-o", out.string(),
                                          "-q", "--level", "9"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const test::run_result run = pack(arguments);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(pack({"verify", out.string()}).exit_code, 0);
    // Converted to double so that the divisions below give fractions.
    return static_cast<double>(block_of(test::read_file(out)).size());
  };
  // One frame needs to store the three random files and one copy in full, about 1.6 MB.
  const double one = block_size("one.exe", {});
  // A margin of 3 percent is about 48 KB, far less than the 400,000 bytes of one more full copy.
  EXPECT_LE(block_size("shared.exe", {"--frames", "4"}) / one, 1.03);
  // One extra copy would make the ratio about 1.25, so passing 1.3 takes more than one. It shows
  // that the small size above comes from the dictionary and not from the way the files happen to
  // be divided.
  EXPECT_GT(block_size("alone.exe", {"--frames", "4", "--no-frame-dictionary"}) / one, 1.3) << "the copies cost without it";
  // Moving a copy into frame 0 must change only where it is stored: both images have to unpack to
  // the same tree.
  ASSERT_EQ(pack({"extract", (scratch / "shared.exe").string(), (scratch / "shared").string()}).exit_code, 0);
  ASSERT_EQ(pack({"extract", (scratch / "one.exe").string(), (scratch / "one").string()}).exit_code, 0);
  EXPECT_TRUE(tree_of(scratch / "shared") == tree_of(scratch / "one"));
}

// An image of the older layout is imitated by changing only the version number in a current one;
// the rest of the settings block stays as the packer wrote it.
TEST_F(Inspect, ImagesOfTheEarlierSettingsLayoutAreStillRead) {
  // Layout 2 ended after the image id: its images hold one frame and a DLL main.
  bytes image = packed(test::minimal_dll());
  const auto magic = std::begin(settings_block_magic);
  // The block has no fixed place in the image and is found by its magic, of which the first match
  // is taken.
  const auto at = std::search(image.begin(), image.end(), magic, magic + sizeof settings_block_magic) - image.begin();
  // The layout version is the 32-bit number 16 bytes after the start of the magic. The PE checksum
  // is not recomputed, so the test goes on with list and extract and does not run verify, which
  // would refuse the image.
  write_le32(image, static_cast<std::size_t>(at) + 16, 2);
  const fs::path path = write("layout2.exe", image);
  const test::run_result list = pack({"list", path.string()});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_NE(list.out.find("target folder:     {TEMP}\\onefile_{PID}_{TIME}\n"), std::string::npos) << list.out;
  // A label followed directly by the line end would mean an empty id, so the text must be absent.
  EXPECT_EQ(list.out.find("image id:          \n"), std::string::npos) << "the image id is read";
  const test::run_result extract = pack({"extract", path.string(), (scratch / "out").string()});
  EXPECT_EQ(extract.exit_code, 0) << extract.err;
  // One file read back shows that the block is still found and decoded under the older version
  // number.
  EXPECT_EQ(test::read_file(scratch / "out" / "data" / "readme.txt"), test::text_bytes("data"));
}
