// docs/format.md shows the bytes of a small packed image, for whoever writes
// another reader: the attached block, its decoded entry stream, the
// settings block, the block of the same folder in two frames sharing frame 0
// as their dictionary, a splash picture and a list of entries brought in.
// This packs the same folder and holds each dump on the page to what the
// packer makes now.
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "format/settings_block.h"
#include "format/splash_picture.h"
#include "packer/image/packed_image.h"
#include "packer/pe/image.h"
#include "packer/pe/resource_reader.h"
#include "packer/resources/brought_in_list.h"
#include "tests/host/host_support.h"
#include "tests/support/test_blocks.h"

namespace fs = std::filesystem;
using namespace quarne;

namespace {

// The bytes as `hexdump -C` prints them: 16 to a line, a run of lines equal
// to the one before folded into "*", the length on the last line.
std::string hex_dump(std::span<const std::uint8_t> data) {
  std::string text;
  char line[100];
  bool folding = false;
  for (std::size_t at = 0; at < data.size(); at += 16) {
    const std::size_t count = std::min<std::size_t>(16, data.size() - at);
    if (at >= 16 && count == 16 && std::equal(data.begin() + at, data.begin() + at + 16, data.begin() + at - 16)) {
      if (!folding) text += "*\n";
      folding = true;
      continue;
    }
    folding = false;
    int used = std::snprintf(line, sizeof line, "%08zx ", at);
    for (std::size_t i = 0; i < 16; ++i) {
      if (i == 8) line[used++] = ' ';
      used += i < count ? std::snprintf(line + used, sizeof line - used, " %02x", data[at + i])
                        : std::snprintf(line + used, sizeof line - used, "   ");
    }
    text.append(line, used);
    text += "  |";
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t c = data[at + i];
      text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
    }
    text += "|\n";
  }
  std::snprintf(line, sizeof line, "%08zx\n", data.size());
  return text + line;
}

// The fenced block that follows the line "<!-- dump: NAME -->" on the page.
std::string dump_on_page(const std::string& page, const std::string& name) {
  const std::string marker = "<!-- dump: " + name + " -->\n```text\n";
  const std::size_t start = page.find(marker);
  if (start == std::string::npos) return "(no dump named " + name + " on the page)";
  const std::size_t body = start + marker.size();
  const std::size_t end = page.find("```", body);
  return end == std::string::npos ? page.substr(body) : page.substr(body, end - body);
}

}  // namespace

// The example folder: a main DLL of 1 KiB (a minimal PE32+ DLL that exports
// run_code and holds no code) and one data file, packed with no option.
TEST(FormatPage, DumpsAreThoseOfTheExampleFolderPackedNow) {
  test::scratch_folder scratch;
  test::write_file(scratch / "app" / "main.dll", test::minimal_dll());
  test::write_file(scratch / "app" / "data" / "hello.txt", test::text_bytes("Hello!\r\n"));
  const fs::path image_path = scratch / "example.exe";
  const test::run_result run = test::run_program(
      {QUARNE_PACK, "build", (scratch / "app").string(), "--main", "main.dll", "-o", image_path.string(), "-q"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The same folder in two frames, frame 1 compressed against frame 0.
  const fs::path framed_path = scratch / "framed.exe";
  const test::run_result framed_run = test::run_program({QUARNE_PACK, "build", (scratch / "app").string(), "--main",
                                                         "main.dll", "-o", framed_path.string(), "-q", "--frames", "2"});
  ASSERT_EQ(framed_run.exit_code, 0) << framed_run.err;
  const packed_image framed = load_packed_image(framed_path);
  ASSERT_EQ(framed.stream_layout, stream_layout_shared_dictionary);

  const packed_image image = load_packed_image(image_path);
  const std::span<const std::uint8_t> block = image.block;
  const bytes stream = test::decoded_stream(block);

  const std::string magic(settings_block_magic, sizeof settings_block_magic);
  const auto at = std::search(image.file.begin(), image.file.end(), magic.begin(), magic.end());
  ASSERT_NE(at, image.file.end());
  const std::span<const std::uint8_t> settings(&*at, sizeof(settings_block));

  std::ifstream in(QUARNE_FORMAT_PAGE, std::ios::binary);
  ASSERT_TRUE(in) << "cannot read " << QUARNE_FORMAT_PAGE;
  std::stringstream page;
  page << in.rdbuf();
  EXPECT_EQ(dump_on_page(page.str(), "block"), hex_dump(block)) << "the attached block's dump on the page is out of date";
  EXPECT_EQ(dump_on_page(page.str(), "entry stream"), hex_dump(stream))
      << "the entry stream's dump on the page is out of date";
  EXPECT_EQ(dump_on_page(page.str(), "settings block"), hex_dump(settings))
      << "the settings block's dump on the page is out of date";
  EXPECT_EQ(dump_on_page(page.str(), "shared dictionary block"), hex_dump(framed.block))
      << "the shared-dictionary block's dump on the page is out of date";
}

// The splash picture's resource for a picture of 4x2 opaque pixels, red
// rising to the right and green downwards.
TEST(FormatPage, SplashDumpIsThatOfTheExamplePicturePackedNow) {
  test::scratch_folder scratch;
  test::write_file(scratch / "app" / "main.dll", test::minimal_dll());
  std::vector<std::uint8_t> rgba;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) rgba.insert(rgba.end(), {static_cast<std::uint8_t>(x * 64), static_cast<std::uint8_t>(y * 128), 0, 255});
  ASSERT_NE(stbi_write_png((scratch / "splash.png").c_str(), 4, 2, 4, rgba.data(), 4 * 4), 0);
  const fs::path image_path = scratch / "example.exe";
  const test::run_result run =
      test::run_program({QUARNE_PACK, "build", (scratch / "app").string(), "--main", "main.dll", "-o",
                         image_path.string(), "-q", "--splash", (scratch / "splash.png").string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const bytes file = test::read_file(image_path);
  std::span<const std::uint8_t> splash;
  for (const pe::resource_entry& r : pe::read_resources(file, pe::read_layout(file)))
    if (r.type == splash_resource_type && r.name == splash_resource_id) splash = r.data;

  std::ifstream in(QUARNE_FORMAT_PAGE, std::ios::binary);
  ASSERT_TRUE(in) << "cannot read " << QUARNE_FORMAT_PAGE;
  std::stringstream page;
  page << in.rdbuf();
  EXPECT_EQ(dump_on_page(page.str(), "splash picture"), hex_dump(splash))
      << "the splash picture's dump on the page is out of date";
}

// The list of entries brought in for a main beside two DLLs of the mingw
// runtime, as build writes it.
TEST(FormatPage, BroughtInListDumpIsWhatThePackerWritesNow) {
  std::ifstream in(QUARNE_FORMAT_PAGE, std::ios::binary);
  ASSERT_TRUE(in) << "cannot read " << QUARNE_FORMAT_PAGE;
  std::stringstream page;
  page << in.rdbuf();
  EXPECT_EQ(dump_on_page(page.str(), "brought-in list"),
            hex_dump(brought_in_resource({u"libgcc_s_seh-1.dll", u"libwinpthread-1.dll"})))
      << "the brought-in list's dump on the page is out of date";
}

// A Linux image of a "#!" script, a data file and a link to it, packed with
// no option into the stand-in launcher, with SOURCE_DATE_EPOCH as the latest
// time kept: its entry stream, where executables, links and times show in
// the sizes' top bits, and its trailer; and the trailer of the same folder
// packed for aarch64.
TEST(FormatPage, LinuxDumpsAreThoseOfTheExampleFolderPackedNow) {
  test::scratch_folder scratch;
  test::write_file(scratch / "app" / "run.sh", test::text_bytes("#!/bin/sh\nexec cat \"${0%/*}/data/hello.txt\"\n"));
  fs::permissions(scratch / "app" / "run.sh", fs::perms(0755));
  test::write_file(scratch / "app" / "data" / "hello.txt", test::text_bytes("Hello!\n"));
  fs::create_symlink("data/hello.txt", scratch / "app" / "latest");
  test::write_file(scratch / "quarne-launcher-linux", test::minimal_linux_launcher());
  const fs::path image_path = scratch / "example.run";
  const test::run_result run =
      test::run_program({QUARNE_PACK, "build", (scratch / "app").string(), "--main", "run.sh", "-o",
                         image_path.string(), "-q", "--launcher", (scratch / "quarne-launcher-linux").string()},
                        {"SOURCE_DATE_EPOCH=1700000000"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const packed_image image = load_packed_image(image_path);
  const std::span<const std::uint8_t> file = image.file;

  std::ifstream in(QUARNE_FORMAT_PAGE, std::ios::binary);
  ASSERT_TRUE(in) << "cannot read " << QUARNE_FORMAT_PAGE;
  std::stringstream page;
  page << in.rdbuf();
  EXPECT_EQ(dump_on_page(page.str(), "linux entry stream"), hex_dump(test::decoded_stream(image.block)))
      << "the Linux entry stream's dump on the page is out of date";
  EXPECT_EQ(dump_on_page(page.str(), "linux trailer"), hex_dump(file.last(40)))
      << "the Linux trailer's dump on the page is out of date";

  // The same folder for aarch64: the same block, the machine field aarch64's.
  test::write_file(scratch / "quarne-launcher-linux-aarch64", test::minimal_linux_launcher(183));
  const fs::path arm_path = scratch / "example-aarch64.run";
  const test::run_result arm_run = test::run_program(
      {QUARNE_PACK, "build", (scratch / "app").string(), "--main", "run.sh", "-o", arm_path.string(), "-q", "--arch",
       "aarch64", "--launcher", (scratch / "quarne-launcher-linux-aarch64").string()},
      {"SOURCE_DATE_EPOCH=1700000000"});
  ASSERT_EQ(arm_run.exit_code, 0) << arm_run.err;
  const packed_image arm = load_packed_image(arm_path);
  EXPECT_TRUE(std::ranges::equal(arm.block, image.block));
  EXPECT_EQ(dump_on_page(page.str(), "linux aarch64 trailer"), hex_dump(std::span(arm.file).last(40)))
      << "the aarch64 Linux trailer's dump on the page is out of date";
}
