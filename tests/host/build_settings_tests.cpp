// `quarne-pack build` with build settings: the resources it writes, read back
// by an independent reader (pe_listing.py: pefile, Python's XML parser, zlib),
// the launcher's settings block read back from the file, and what it refuses.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "format/settings_block.h"
#include "packer/text/utf.h"
#include "tests/host/host_support.h"
#include "tests/support/test_blocks.h"

namespace fs = std::filesystem;
using namespace quarne;

namespace {

using listing = std::vector<std::vector<std::string>>;
using rgba = std::array<std::uint8_t, 4>;

// Ascending order matters: size i has icon resource id i + 1 in expect_resource_set, and the tests
// use the same i to pair a decoded PNG with its size. So sizes[2], 32 pixels, is resource 3/3 and
// pngs.at(2).
const std::vector<int> sizes = {16, 24, 32, 48, 64, 128, 256};

// Writes a PNG of width x height pixels with this many channels (1 grey, 2
// grey and alpha, 3 RGB, 4 RGBA), each pixel from colour(x, y).
void write_png(const fs::path& path, int width, int height, int channels,
               const std::function<rgba(int, int)>& colour) {
  // Filled row by row without padding, so a row is width * channels bytes, the stride handed to
  // stbi_write_png below.
  std::vector<std::uint8_t> pixels;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const rgba c = colour(x, y);
      // The grey value is the colour's red part; green and blue are dropped. With two channels
      // {200, 200, 200, 255} becomes the bytes 200, 255, and with four all its bytes go in as they
      // are. Alpha comes last either way.
      if (channels <= 2) pixels.push_back(c[0]);
      if (channels == 2) pixels.push_back(c[3]);
      if (channels >= 3) pixels.insert(pixels.end(), c.begin(), c.begin() + 3);
      if (channels == 4) pixels.push_back(c[3]);
    }
  // Makes the folder too, so callers may name one that does not exist yet, as the refusal test
  // does with its icons folder.
  fs::create_directories(path.parent_path());
  // stb reports failure by returning 0. Throwing here ends the test at once rather than letting it
  // pack a picture that is not there.
  if (stbi_write_png(path.c_str(), width, height, channels, pixels.data(), width * channels) == 0)
    throw std::runtime_error("cannot write " + path.string());
}

// Red and green carry the size, so that an icon can be told from the others by its colour. 256
// does not fit a byte and wraps to 0, which makes that icon black, still different from the other
// six.
rgba solid(int size) { return {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size), 0, 255}; }

// A decoded RGBA image.
struct decoded {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  rgba at(int x, int y) const {
    // Rows run from the top, four bytes a pixel: in a 16 pixel wide image (2, 8) starts at byte (8
    // * 16 + 2) * 4 = 520. x and y must lie inside the image.
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
  }
};

// The last argument, 4, makes stb expand the pixels to RGBA whatever the file holds, which is what
// lets decoded::at step by four. The file's own channel count lands in channels and is not used.
decoded decode_png(const bytes& png) {
  decoded image;
  int channels = 0;
  // The pointer owns stb's buffer and gives it back through stbi_image_free, also when the copy
  // into image.pixels throws.
  std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> pixels(
      stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &image.width, &image.height, &channels, 4),
      stbi_image_free);
  if (!pixels) throw std::runtime_error("cannot decode an icon");
  image.pixels.assign(pixels.get(), pixels.get() + static_cast<std::size_t>(image.width) * image.height * 4);
  return image;
}

// The listing's lines of one kind, each without its first word and with its
// text words decoded, joined by spaces.
std::vector<std::string> texts_of(const listing& lines, const std::string& kind) {
  // Stays empty when the listing has no line of this kind; expect_resource_set relies on that to
  // show that there are no warnings.
  std::vector<std::string> texts;
  for (const auto& line : test::lines_of(lines, kind)) {
    std::string text;
    // Word 0 is the kind, so the text starts at word 1. Each word is unquoted by itself before the
    // joining, so a space inside a word and one between words look alike in the result.
    for (std::size_t i = 1; i < line.size(); ++i) {
      if (i > 1) text += ' ';
      text += test::unquote(line[i]);
    }
    texts.push_back(text);
  }
  return texts;
}

// The zero-terminated text of a settings field, as UTF-8.
std::string field_text(const char16_t* units, std::size_t capacity) {
  // When the field holds no zero, std::find returns its end and the whole capacity is the text, so
  // nothing beyond the field is read.
  return utf16_to_utf8(std::u16string_view(units, static_cast<std::size_t>(std::find(units, units + capacity, u'\0') - units)));
}

// Every settings block in a file, as the launcher reads it.
std::vector<settings_block> settings_blocks_in(const bytes& image) {
  std::vector<settings_block> blocks;
  const auto magic = std::begin(settings_block_magic);
  // The search goes on one byte after a match instead of after the whole block, so a second magic
  // inside the first block counts too. magic + sizeof is the end of the magic because its elements
  // are single bytes.
  for (auto at = image.begin();
       (at = std::search(at, image.end(), magic, magic + sizeof settings_block_magic)) != image.end(); ++at) {
    settings_block block{};
    // A magic too near the end of the file has no full block behind it; copying would read past
    // the image.
    if (image.end() - at < static_cast<std::ptrdiff_t>(sizeof block)) throw std::runtime_error("block cut short");
    // Copied rather than cast, since the magic may stand at any offset and the block need not be
    // aligned in the buffer.
    std::memcpy(&block, &*at, sizeof block);
    blocks.push_back(block);
  }
  return blocks;
}

// Whether every unit after the first zero in a field is zero too.
bool zero_after_text(const char16_t* units, std::size_t capacity) {
  // field_text stops at the first zero and cannot see what lies behind it, so this looks for
  // remains of an earlier, longer text. A field without a zero leaves an empty range and counts as
  // true.
  const char16_t* end = std::find(units, units + capacity, u'\0');
  return std::all_of(end, units + capacity, [](char16_t u) { return u == 0; });
}

struct expected_settings {
  std::string company, product, version;
  std::uint32_t version_ms = 0, version_ls = 0;
  std::string internal_name, manifest_name;
};

// GoogleTest makes a new fixture for each test, so each has a scratch folder, application folder
// and output folder of its own, and files added to app by one test do not reach the next.
class BuildSettings : public ::testing::Test {
 protected:
  // Declared first because members are initialised in order and the three paths below are built
  // from it.
  test::scratch_folder scratch;
  const fs::path app = scratch / "app";
  const fs::path out_dir = scratch / "out";
  const fs::path dump = scratch / "dump";

  // The application starts as a single small DLL, the file that pack names with --main. Tests that
  // run the packed image under Wine put a probe DLL in its place before they pack.
  void SetUp() override {
    test::write_file(app / "main.dll", test::minimal_dll());
    fs::create_directories(out_dir);
    fs::create_directories(dump);
  }

  test::run_result pack(const fs::path& out, std::vector<std::string> arguments) {
    // The fixed part goes in front, so the test's own options follow it on the command line. The
    // vector is taken by value, which leaves the caller's list as it was.
    arguments.insert(arguments.begin(),
                     {QUARNE_PACK, "build", app.string(), "--main", "main.dll", "-o", out.string(), "--level", "1"});
    return test::run_program(arguments);
  }

  // Checks the packed image's resources, as the independent reader sees
  // them, against the settings; returns the seven icons' PNG data.
  std::vector<bytes> expect_resource_set(const fs::path& image, const expected_settings& want) {
    // Besides printing lines, the reader leaves each icon's data in dump as
    // type-name-language.bin, which is read back below. The checks here are EXPECT and not ASSERT
    // because ASSERT needs a function returning void; at(0) throws where a missing line would make
    // going on pointless.
    const listing lines = test::pe_listing(image, dump);
    EXPECT_EQ(texts_of(lines, "warning"), std::vector<std::string>{});
    EXPECT_EQ(texts_of(lines, "unreadable"), std::vector<std::string>{});
    const auto checksum = test::lines_of(lines, "checksum").at(0);
    EXPECT_EQ(checksum[1], checksum[2]);

    // Exactly these resources, each once, language neutral, code page 1252.
    std::vector<std::string> resources;
    // Maps type/name to the size the resource directory gives. The icon group repeats the size of
    // each icon, and the two have to agree.
    std::map<std::string, std::string> size_of;
    for (const auto& r : test::lines_of(lines, "resource")) {
      resources.push_back(r[1] + "/" + r[2] + "/" + r[3] + "/" + r[4]);
      size_of[r[1] + "/" + r[2]] = r[6];
    }
    // The first number is the Windows resource type: 3 an icon, 10 raw data, 14 the icon group, 16
    // the version, 24 the manifest. The list is compared whole and in order, so an image packed
    // with --splash, which adds 10/28, would not pass here.
    EXPECT_EQ(resources, (std::vector<std::string>{"3/1/0/1252", "3/2/0/1252", "3/3/0/1252", "3/4/0/1252",
                                                   "3/5/0/1252", "3/6/0/1252", "3/7/0/1252", "10/27/0/1252",
                                                   "14/1/0/1252", "16/1/0/1252", "24/1/0/1252"}));

    // Icons: PNG, 8-bit RGBA, 16 to 256 pixels; the group lists them in that order.
    std::vector<std::string> icons, group = {"0 1 7"};
    std::vector<bytes> pngs;
    // Builds what the listing should say from sizes alone. For i = 2 the icon line is "3 32 32 8 6
    // png", where 8 is the bit depth and 6 is PNG's colour type for RGBA.
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const std::string id = std::to_string(i + 1), side = std::to_string(sizes[i]);
      icons.push_back(id + " " + side + " " + side + " 8 6 png");
      // Width and height take one byte each in an icon group entry, so 256 is written as 0 by the
      // format's convention.
      const std::string stored = sizes[i] == 256 ? "0" : side;
      // Width, height, colour count, reserved byte, planes, bits per pixel, data size and resource
      // id. The 16 pixel icon gives "16 16 0 0 0 32", then its size, then 1.
      group.push_back(stored + " " + stored + " 0 0 0 32 " + size_of["3/" + id] + " " + id);
      pngs.push_back(test::read_file(dump / ("3-" + id + "-0.bin")));
    }
    EXPECT_EQ(texts_of(lines, "icon"), icons);
    // The group's header line comes first and its entries follow, the same shape as group, which
    // starts with the header "0 1 7": reserved, type icon, seven images.
    std::vector<std::string> listed_group = texts_of(lines, "group_icon");
    for (const std::string& entry : texts_of(lines, "group_entry")) listed_group.push_back(entry);
    EXPECT_EQ(listed_group, group);

    // The version block.
    const std::string ms = std::to_string(want.version_ms), ls = std::to_string(want.version_ls);
    // The fields of VS_FIXEDFILEINFO in order: signature, structure version 1.0 (65536 is
    // 0x00010000), file version, product version, then flags, system and type. ms and ls stand
    // there twice because the file version and the product version are the same.
    EXPECT_EQ(texts_of(lines, "version_fixed"),
              std::vector<std::string>{std::to_string(0xFEEF04BDu) + " 65536 " + ms + " " + ls + " " + ms + " " + ls +
                                       " 63 0 4 1 0 0 0"});
    EXPECT_EQ(texts_of(lines, "version_info"), (std::vector<std::string>{"StringFileInfo", "VarFileInfo"}));
    // Language 0 and code page 0x04b0, which is 1200, UTF-16. The Translation value below must
    // name the same pair, since Windows programs use it to find the string table. It is not the
    // 1252 of the resource entries.
    EXPECT_EQ(texts_of(lines, "version_table"), std::vector<std::string>{"000004b0"});
    // Words of a string line: key, value (spaces decoded); compare as pairs.
    std::vector<std::pair<std::string, std::string>> strings;
    for (const auto& line : test::lines_of(lines, "version_string"))
      strings.emplace_back(test::unquote(line.at(1)), test::unquote(line.at(2)));
    const std::vector<std::pair<std::string, std::string>> want_strings = {
        {"CompanyName", want.company},       {"ProductName", want.product},
        {"FileDescription", want.product},   {"ProductVersion", want.version},
        {"FileVersion", want.version},       {"OriginalFilename", want.internal_name + ".exe"},
        {"InternalName", want.internal_name}};
    // Order counts as well as content. OriginalFilename is the internal name with a lower-case
    // .exe whatever the output file is called: the output "My App.EXE" still gives "My App.exe".
    EXPECT_EQ(strings, want_strings);
    EXPECT_EQ(texts_of(lines, "version_var"), std::vector<std::string>{"Translation 0x0000 0x04b0"});

    // The manifest: one line, no byte order mark, no declaration, these elements in order.
    EXPECT_EQ(texts_of(lines, "manifest"), std::vector<std::string>{"0 0 0"});
    const std::string v1 = "{urn:schemas-microsoft-com:asm.v1}", v3 = "{urn:schemas-microsoft-com:asm.v3}",
                      compat = "{urn:schemas-microsoft-com:compatibility.v1}";
    // Each line is the nesting depth, the element as {namespace}name and its attributes. Depth and
    // order together pin the tree: a supportedOS at 3 belongs to the application at 2 before it,
    // which belongs to the compatibility element at 1.
    const std::vector<std::string> elements = {
        "0 " + v1 + "assembly manifestVersion=1.0",
        "1 " + v1 + "assemblyIdentity type=win32 name=" + want.manifest_name + " version=1.0.0.0",
        "1 " + compat + "compatibility",
        "2 " + compat + "application",
        "3 " + compat + "supportedOS Id={e2011457-1546-43c5-a5fe-008deee3d3f0}",
        "3 " + compat + "supportedOS Id={35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
        "3 " + compat + "supportedOS Id={4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
        "3 " + compat + "supportedOS Id={1f676c76-80e1-4239-95bb-83d0f6d0da78}",
        "3 " + compat + "supportedOS Id={8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
        "1 " + v3 + "application",
        "2 " + v3 + "windowsSettings",
        "3 {http://schemas.microsoft.com/SMI/2016/WindowsSettings}longPathAware",
        "1 " + v1 + "dependency",
        "2 " + v1 + "dependentAssembly",
        "3 " + v1 + "assemblyIdentity type=win32 name=Microsoft.Windows.Common-Controls version=6.0.0.0 "
                    "processorArchitecture=* publicKeyToken=6595b64144ccf1df language=*",
        "1 " + v3 + "trustInfo",
        "2 " + v3 + "security",
        "3 " + v3 + "requestedPrivileges",
        "4 " + v3 + "requestedExecutionLevel level=asInvoker uiAccess=false"};
    EXPECT_EQ(texts_of(lines, "manifest_element"), elements);
    // The only text in the whole manifest, at depth 3, where longPathAware stands.
    EXPECT_EQ(texts_of(lines, "manifest_text"), std::vector<std::string>{"3 true"});

    // The launcher's settings block holds the same company, product and version.
    const std::vector<settings_block> blocks = settings_blocks_in(test::read_file(image));
    // Checked without stopping, then guarded by the if, so that a missing block fails the test but
    // blocks[0] is not touched and the icons are still returned.
    EXPECT_EQ(blocks.size(), 1u);
    if (!blocks.empty()) {
      const settings_block& b = blocks[0];
      EXPECT_EQ(b.layout_version, 3u);
      EXPECT_EQ(b.main_kind, main_kind_dll);
      EXPECT_EQ(b.stream_layout, stream_layout_one_frame) << "one frame unless --frames asks for more";
      EXPECT_EQ(field_text(b.company, settings_company_capacity), want.company);
      // Holds for builds without --cached or with --product. A --cached build without --product
      // stores the internal name here and the default product in the version resource, so this
      // helper does not suit it.
      EXPECT_EQ(field_text(b.product, settings_product_capacity), want.product);
      EXPECT_EQ(field_text(b.version, settings_version_capacity), want.version);
      EXPECT_TRUE(zero_after_text(b.company, settings_company_capacity));
      EXPECT_TRUE(zero_after_text(b.product, settings_product_capacity));
      EXPECT_TRUE(zero_after_text(b.version, settings_version_capacity));
    }
    return pngs;
  }
};

}  // namespace

// Gives every text setting a value of its own and follows each to the places it ends up in. The
// exact company length also shows that 255 units are accepted; the refusal test covers 256.
TEST_F(BuildSettings, GivenSettingsReachEveryResourceAndTheSettingsBlock) {
  // A company name of exactly 255 UTF-16 units (255 characters, more UTF-8 bytes), with characters XML escapes.
  std::string company = "Acme & S\u00f6hne <\"Ltd\"> \u20ac ";
  company += std::string(255 - utf8_to_utf16(company).size(), 'x');
  const std::string product = "R\u00f6ad 'Runner' \u8def";
  // Left half opaque red, right half transparent: scaling must not darken the red at the edge.
  const fs::path icon = scratch / "icon.png";
  // One picture of at least 256 pixels a side is scaled to all seven sizes. The transparent half
  // is black on purpose: averaging colours without weighing them by alpha would mix it in, giving
  // a red of about 127 where half of each meets.
  write_png(icon, 512, 512, 4, [](int x, int) { return x < 256 ? rgba{255, 0, 0, 255} : rgba{0, 0, 0, 0}; });

  const fs::path out = out_dir / "road.exe";
  const test::run_result run = pack(out, {"--company", company, "--product", product, "--version", "1.2.65535.040",
                                          "--internal-name", "Road Runner", "--manifest-name", "Acme.Road-Runner_2",
                                          "--icon", icon.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  // The last number was given as 040 and comes back as 40: it is read as decimal and written
  // without the leading zero. 1.2 packs into 0x00010002, and 65535.40 into 0xFFFF0028, as 40 is
  // 0x28.
  const std::vector<bytes> pngs = expect_resource_set(
      out, {company, product, "1.2.65535.40", 0x00010002, 0xFFFF0028, "Road Runner", "Acme.Road-Runner_2"});

  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const decoded image = decode_png(pngs.at(i));
    const int s = sizes[i];
    SCOPED_TRACE(s);
    // Both samples lie on the middle row an eighth of the width from the sides, well clear of the
    // edge between the halves: for 16 pixels x is 2 and 13, and the edge is at 8.
    EXPECT_EQ(image.at(s / 8, s / 2), (rgba{255, 0, 0, 255}));
    EXPECT_EQ(image.at(s - 1 - s / 8, s / 2)[3], 0);
    for (int x = 0; x < s; ++x) {
      const rgba p = image.at(x, s / 2);
      // A fully transparent pixel shows no colour, so whatever its colour bytes hold does not
      // matter.
      if (p[3] == 0) continue;
      // Half transparent pixels at the edge must still be red. The margins of 5 and 4 leave room
      // for rounding in the scaling, far from the 127 of an unweighted average.
      EXPECT_TRUE(p[0] >= 250 && p[1] <= 4 && p[2] <= 4)
          << "x " << x << ": " << int(p[0]) << " " << int(p[1]) << " " << int(p[2]) << " alpha " << int(p[3]);
    }
  }
}

TEST_F(BuildSettings, DefaultsComeFromTheLauncherAndTheOutputName) {
  // Upper-case .EXE and a space in the name: the extension is taken off in any case, and the rest
  // becomes the internal name "My App".
  const fs::path out = out_dir / "My App.EXE";
  const test::run_result run = pack(out, {});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::vector<bytes> pngs = expect_resource_set(out, {"Quarne", "Quarne Onefile Application", "22.0.0.0",
                                                            0x00160000, 0, "My App", "Quarne.Onefile.Application"});
  // The default icon: opaque in the middle, transparent in the corners, at every size.
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const decoded image = decode_png(pngs.at(i));
    EXPECT_EQ(image.at(sizes[i] / 2, sizes[i] / 2)[3], 255) << sizes[i];
    // Not exactly 0, so that a little of the picture may spread into the corner pixel when it is
    // scaled down.
    EXPECT_LT(image.at(0, 0)[3], 16) << sizes[i];
  }
}

TEST_F(BuildSettings, SevenIconsAreTakenAsGivenInAnyOrderAndWrittenAsRgba) {
  // Each size its own colour; grey, grey and alpha, RGB and RGBA files.
  std::vector<std::string> arguments;
  // Neither ascending nor descending, so the result is right only when the packer sorts the icons
  // by their pixel size and not by their place on the command line.
  const std::vector<int> order = {128, 16, 256, 48, 24, 64, 32};
  for (std::size_t i = 0; i < order.size(); ++i) {
    const int s = order[i];
    const fs::path file = scratch / ("icon" + std::to_string(s) + ".png");
    // Goes round 1, 2, 3, 4 with the position: 128 is grey, 16 grey and alpha, 256 RGB, 48 RGBA,
    // 24 grey, 64 grey and alpha, 32 RGB. Grey files cannot hold the two-part colour of solid, so
    // they share one grey.
    const int channels = static_cast<int>(i % 4) + 1;
    write_png(file, s, s, channels, [&](int, int) { return channels <= 2 ? rgba{200, 200, 200, 255} : solid(s); });
    arguments.insert(arguments.end(), {"--icon", file.string()});
  }
  const fs::path out = out_dir / "seven.exe";
  const test::run_result run = pack(out, arguments);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::vector<bytes> pngs = expect_resource_set(out, {"Quarne", "Quarne Onefile Application", "22.0.0.0",
                                                            0x00160000, 0, "seven", "Quarne.Onefile.Application"});
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const int s = sizes[i];
    // Finds the place at which this size was given, to work out its channel count again. Size 48
    // was given at 3, so it had 3 % 4 + 1 = 4 channels and must show solid(48); 24 at 4 had one
    // channel and must show the grey.
    const std::size_t given = static_cast<std::size_t>(std::find(order.begin(), order.end(), s) - order.begin());
    const rgba want = given % 4 + 1 <= 2 ? rgba{200, 200, 200, 255} : solid(s);
    EXPECT_EQ(decode_png(pngs.at(i)).at(s / 2, s / 2), want) << s;
  }
}

// Each case is packed into an empty folder of its own and must give its exit code and message,
// print nothing to standard output and leave that folder empty. In the table 2 goes with a bad
// option or value, 1 with a picture or launcher file that cannot be used.
TEST_F(BuildSettings, RefusesBadSettingsLeavingNoOutput) {
  // Icons and launcher images to refuse.
  const fs::path icons = scratch / "icons", launchers = scratch / "launchers";
  const auto opaque = [](int, int) { return rgba{10, 20, 30, 255}; };
  write_png(icons / "wide.png", 300, 200, 4, opaque);
  write_png(icons / "small.png", 128, 128, 4, opaque);
  write_png(icons / "big.png", 256, 256, 4, opaque);
  for (int s : sizes) write_png(icons / (std::to_string(s) + ".png"), s, s, 4, opaque);
  write_png(icons / "20.png", 20, 20, 4, opaque);
  // One pixel over the 4096 limit, once in width and once in height, so that each side is seen to
  // be checked. The splash test packs a picture of exactly 4096.
  write_png(icons / "long.png", 4097, 1, 4, opaque);
  write_png(icons / "tall.png", 1, 4097, 4, opaque);
  test::write_file(icons / "text.png", test::text_bytes("a text file named .png"));
  bytes cut = test::read_file(icons / "big.png");
  // A PNG's signature and header chunk take 33 bytes, so 40 keep the size readable but no pixels.
  // That is a different failure from text.png, which does not even begin as a PNG.
  cut.resize(40);
  test::write_file(icons / "cut.png", cut);

  const bytes launcher = test::read_file(QUARNE_LAUNCHER_IMAGE);
  const auto magic = std::begin(settings_block_magic);
  // The offset of the block in the launcher image. The broken launchers below are copies of the
  // image changed at places counted from here.
  const auto block = std::search(launcher.begin(), launcher.end(), magic, magic + sizeof settings_block_magic) - launcher.begin();
  bytes changed = launcher;
  // One wrong byte in the magic is enough for the block not to be found.
  changed[block] = 'X';
  test::write_file(launchers / "none.exe", changed);
  changed = launcher;
  // The first magic stays whole, so the file now holds two, and the packer must refuse instead of
  // choosing one.
  std::copy(magic, magic + sizeof settings_block_magic, changed.begin() + block + 600);  // inside the product field
  test::write_file(launchers / "two.exe", changed);
  changed = launcher;
  // The low byte of the layout version, which follows the 16 bytes of the magic (15 characters and
  // a zero).
  changed[block + 16] = 4;
  test::write_file(launchers / "layout4.exe", changed);
  changed[block + 16] = 2;  // an earlier launcher's: read by list, never packed into
  test::write_file(launchers / "layout2.exe", changed);

  // Six icons, all the wanted sizes but 256. The case adds the seventh through with: 20.png brings
  // a size that is not wanted, and a second 32.png a duplicate.
  const std::vector<std::string> seven = {"--icon", "ICONS/16.png", "--icon", "ICONS/24.png", "--icon", "ICONS/32.png",
                                          "--icon", "ICONS/48.png", "--icon", "ICONS/64.png", "--icon", "ICONS/128.png"};
  // Takes the list by value, so seven itself stays at six icons for the next case.
  auto with = [&](std::vector<std::string> icon_arguments, const std::string& last) {
    icon_arguments.insert(icon_arguments.end(), {"--icon", last});
    return icon_arguments;
  };
  // Most cases leave output_name out and get app.exe. The two that set it test the internal name,
  // which is taken from the output's name when no option gives it.
  struct refusal {
    std::vector<std::string> arguments;  // ICONS/ and LAUNCHERS/ stand for those folders
    int exit_code;
    std::string message;
    std::string output_name = "app.exe";
  };
  // Shared by the version cases. Those that give just this part match it anywhere in the error
  // text, whatever the packer prints before it.
  const std::string not_version = "is not four numbers from 0 to 65535 (A.B.C.D)";
  // Lengths are in UTF-16 units: 254 letters and one emoji are 255 characters but 256 units, as
  // the emoji takes two. The internal name stops at 251 so that with .exe it still fits 255. The =
  // form passes a version that begins with a dash as a value. {time} counts as {TIME}, so
  // placeholders are matched in any case. Messages are matched as parts of the error text, so a
  // case may give just the telling piece.
  const std::vector<refusal> cases = {
      {{"--version", "1.2.3"}, 2, "--version '1.2.3' " + not_version},
      {{"--version", "1.2.3.65536"}, 2, "--version '1.2.3.65536' " + not_version},
      {{"--version", "1.2.3.x"}, 2, not_version},
      {{"--version", "1..2.3"}, 2, not_version},
      {{"--version", "1.2.3.4.5"}, 2, not_version},
      {{"--version=-1.2.3.4"}, 2, not_version},
      {{"--version", "1.2.3.4 "}, 2, not_version},
      {{"--company", ""}, 2, "--company needs a value"},
      {{"--company", std::string(256, 'c')}, 2, "--company is 256 UTF-16 units long; at most 255 fit"},
      {{"--product", std::string(254, 'p') + "\U0001F600"}, 2, "--product is 256 UTF-16 units long; at most 255 fit"},
      // Bytes that are not UTF-8 are shown as \xNN.
      {{"--company", "Acme \xC3"}, 2, "--company 'Acme \\xc3' is not UTF-8 text"},
      {{"--internal-name", "a:b"}, 2, "--internal-name 'a:b' holds a character Windows file names cannot hold"},
      {{"--internal-name", "name."}, 2, "ends in a dot or space"},
      {{"--internal-name", std::string(252, 'n')}, 2, "--internal-name is 252 UTF-16 units long; at most 251 fit"},
      {{}, 2, "--internal-name is empty (it comes from OUT's name; give --internal-name)", ".exe"},
      {{}, 2, "--internal-name 'a|b' holds a character", "a|b.exe"},
      {{"--manifest-name", "Has Space"}, 2, "--manifest-name 'Has Space' holds a character an assembly name cannot hold"},
      {{"--manifest-name", "Acme&Co"}, 2, "holds a character an assembly name cannot hold"},
      {{"--manifest-name", ".Acme"}, 2, "dots only between parts of the name"},
      {{"--icon", "ICONS/text.png"}, 1, "/text.png: not a PNG image"},
      {{"--icon", "ICONS/cut.png"}, 1, "/cut.png: not a PNG image that can be read"},
      {{"--icon", "ICONS/none.png"}, 1, "/none.png: No such file or directory"},
      {{"--icon", "ICONS/wide.png"}, 1, "/wide.png: 300x200 pixels, not square"},
      {{"--icon", "ICONS/small.png"}, 1, "/small.png: 128x128 pixels; a single icon must be at least 256x256"},
      {{"--icon", "ICONS/big.png", "--icon", "ICONS/16.png"}, 2, "--icon given 2 times"},
      {with(seven, "ICONS/20.png"), 1,
       "/20.png: 20x20 pixels; seven icons must be 16, 24, 32, 48, 64, 128 and 256 pixels, one of each"},
      {with(seven, "ICONS/32.png"), 1, "/32.png are both 32x32 pixels"},
      {{"--splash", "ICONS/text.png"}, 1, "--splash " + (icons / "text.png").string() + ": not a PNG image"},
      {{"--splash", "ICONS/cut.png"}, 1, "/cut.png: not a PNG image that can be read"},
      {{"--splash", "ICONS/long.png"}, 1, "/long.png: 4097x1 pixels; a splash picture is at most 4096x4096"},
      {{"--splash", "ICONS/tall.png"}, 1, "/tall.png: 1x4097 pixels; a splash picture is at most 4096x4096"},
      {{"--launcher", "LAUNCHERS/none.exe"}, 1, "no build settings block (magic \"QUARNE-SETTINGS\") in its sections"},
      {{"--launcher", "LAUNCHERS/two.exe"}, 1, "2 build settings blocks"},
      {{"--launcher", "LAUNCHERS/layout4.exe"}, 1, "build settings block of layout version 4; this packer writes 3"},
      {{"--launcher", "LAUNCHERS/layout2.exe"}, 1, "build settings block of layout version 2; this packer writes 3"},
      {{"--target", "{CACHE_DIR}\\{PRODUCT}"}, 2,
       "names the same folder at every start (no {PID} or {TIME}) but holds no {IMAGE_ID}"},
      {{"--target", "{TEMP}\\run_{PID}"}, 2, "holds one of {PID} and {TIME} but not both"},
      {{"--target", "{TEMP}\\run_{time}"}, 2, "holds one of {PID} and {TIME} but not both"},
      {{"--target", "{TEMP}\\x{NOPE}"}, 2, "unknown placeholder {NOPE}"},
      {{"--target", "{TEMP}\\x{PID"}, 2, "a '{' without its '}'"},
      {{"--target", "{TEMP}\\x}"}, 2, "a '}' without its '{'"},
      {{"--target", "apps\\{IMAGE_ID}"}, 2, "is no absolute folder"},
      {{"--target", "{PROGRAM_DIR}\\{IMAGE_ID}"}, 2, "is no absolute folder"},
      {{"--target", "{TEMP}\\..\\{IMAGE_ID}"}, 2, "holds a '.' or '..' folder"},
      {{"--target", "{TEMP}\\{IMAGE_ID}\\"}, 2, "holds an empty folder name"},
      {{"--target", "{TEMP}\\a.\\{IMAGE_ID}"}, 2, "ending in a dot or a blank"},
      {{"--target", "{TEMP}\\a|b\\{IMAGE_ID}"}, 2, "a character a Windows path cannot hold"},
      {{"--target", "{TEMP}/{IMAGE_ID}"}, 2, "a character a Windows path cannot hold"},
      {{"--target", "C:\\x:y\\{IMAGE_ID}"}, 2, "a character a Windows path cannot hold"},
      {{"--target", ""}, 2, "--target needs a value"},
      {{"--target", "{TEMP}\\{IMAGE_ID}", "--cached"}, 2, "--target and --cached: give one"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const refusal& c = cases[i];
    // A folder for each case: anything left behind, a half-written output or a temporary file,
    // shows as a folder that is not empty and cannot come from another case.
    const fs::path case_out = scratch / ("out" + std::to_string(i));
    fs::create_directories(case_out);
    std::vector<std::string> arguments;
    for (const std::string& a : c.arguments) {
      // rfind from position 0 is a test for a prefix. 6 and 10 are the lengths of "ICONS/" and
      // "LAUNCHERS/". Other arguments pass unchanged.
      if (a.rfind("ICONS/", 0) == 0) arguments.push_back((icons / a.substr(6)).string());
      else if (a.rfind("LAUNCHERS/", 0) == 0) arguments.push_back((launchers / a.substr(10)).string());
      else arguments.push_back(a);
    }
    SCOPED_TRACE(c.message);
    const test::run_result run = pack(case_out / c.output_name, arguments);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    // The text after << is evaluated only when the check fails, so front() is not called on the
    // empty list of a folder that is as it should be.
    EXPECT_TRUE(fs::is_empty(case_out)) << test::folder_names(case_out).front();
  }
}

TEST_F(BuildSettings, SplashPictureIsStoredPremultipliedTopDownAndListed) {
  // Two rows, so that their order shows; alpha 255, 0, 128, 51 and 1 with
  // colours whose premultiplied values round down and up.
  const std::vector<rgba> pixels = {{255, 0, 0, 255},   {10, 20, 30, 0},  {0, 255, 128, 128},
                                    {200, 100, 50, 51}, {1, 2, 3, 255},   {255, 0, 129, 1}};
  const fs::path picture = scratch / "splash.png";
  write_png(picture, 3, 2, 4, [&](int x, int y) { return pixels[static_cast<std::size_t>(y * 3 + x)]; });
  const fs::path image = out_dir / "splash.exe";
  const test::run_result packed = pack(image, {"--splash", picture.string()});
  ASSERT_EQ(packed.exit_code, 0) << packed.err;

  const listing lines = test::pe_listing(image, dump);
  std::vector<std::string> resources;
  for (const auto& r : test::lines_of(lines, "resource")) resources.push_back(r[1] + "/" + r[2] + "/" + r[3]);
  // Counted instead of comparing the whole list: the splash is one more raw data resource, number
  // 28, beside the 27 that each image has.
  EXPECT_EQ(std::count(resources.begin(), resources.end(), "10/28/0"), 1);
  const bytes stored = test::read_file(dump / "10-28-0.bin");
  // Must stop the test here, because the next lines take the first 12 bytes and treat the rest as
  // a zstd frame.
  ASSERT_GT(stored.size(), 12u);
  // Four letters, then width 3 and height 2 as 32-bit little-endian numbers. The compressed pixels
  // begin at byte 12.
  EXPECT_EQ(bytes(stored.begin(), stored.begin() + 12), (bytes{'Q', 'S', 'P', 'Z', 3, 0, 0, 0, 2, 0, 0, 0}));
  // B, G, R, A, premultiplied; each byte less the one above it (in the first
  // row: the one to its left), modulo 256.
  const bytes want = {0, 0, 255, 255, 0, 0, 1, 1, 64, 128, 0, 128,
                      10, 20, 41, 52, 3, 2, 1, 255, 193, 128, 1, 129};
  // One byte more than expected, so that a frame with a pixel byte too many still decompresses and
  // then fails the comparison by its length.
  bytes decoded(want.size() + 1);
  const std::size_t got = ZSTD_decompress(decoded.data(), decoded.size(), stored.data() + 12, stored.size() - 12);
  // The result is either a size or an error code in the same type, so it has to be checked before
  // resize uses it.
  ASSERT_FALSE(ZSTD_isError(got));
  decoded.resize(got);
  // Third pixel, first row: blue 128 * 128 / 255 rounds to 64, and its left neighbour is all 0, so
  // 64, 128, 0, 128 stay. Below the opaque red, {200, 100, 50, 51} becomes B 10, G 20, R 40, A 51;
  // less 0, 0, 255, 255 that is 10, 20, 41, 52, as 40 - 255 + 256 = 41. Last pixel: blue 129 * 1 /
  // 255 rounds up to 1, and 1 - 64 wraps to 193.
  EXPECT_EQ(decoded, want) << "one zstd frame of the pixels";
  // With the size in the frame header a reader can check it against width * height * 4, here 24,
  // and reserve the buffer before it decompresses.
  EXPECT_EQ(ZSTD_getFrameContentSize(stored.data() + 12, stored.size() - 12), want.size()) << "with its content size";

  const std::string size = std::to_string(stored.size());
  const test::run_result text = test::run_program({QUARNE_PACK, "list", image.string()});
  // The size shown is that of the whole resource, the 12 header bytes included.
  EXPECT_NE(text.out.find("\nsplash:            3x2 pixels, " + size + " bytes\n"), std::string::npos) << text.out;
  const test::run_result json = test::run_program({QUARNE_PACK, "list", "--json", image.string()});
  EXPECT_NE(json.out.find("\"splash\": {\"width\": 3, \"height\": 2, \"size\": " + size + "},"), std::string::npos)
      << json.out;
  // verify takes it as one of the image's resources; extract writes the application's files only.
  EXPECT_EQ(test::run_program({QUARNE_PACK, "verify", image.string()}).exit_code, 0);
  ASSERT_EQ(test::run_program({QUARNE_PACK, "extract", image.string(), (scratch / "extracted").string()}).exit_code, 0);
  EXPECT_EQ(test::folder_names(scratch / "extracted"), std::vector<std::string>{"main.dll"});

  // The largest side taken; a plain gradient of 640x400 adds a few KB, not
  // its 1 MB of pixels; and an image without a splash lists none.
  write_png(scratch / "long.png", 4096, 1, 4, [](int, int) { return rgba{1, 2, 3, 4}; });
  ASSERT_EQ(pack(out_dir / "long.exe", {"--splash", (scratch / "long.png").string()}).exit_code, 0);
  EXPECT_NE(test::run_program({QUARNE_PACK, "list", (out_dir / "long.exe").string()}).out.find("splash:            4096x1 pixels, "),
            std::string::npos);
  write_png(scratch / "gradient.png", 640, 400, 4, [](int x, int y) {
    // The divisors are the largest values of x, y and x + y (639, 399 and 639 + 399 = 1038), so
    // each channel runs from 0 to exactly 255 without wrapping.
    return rgba{static_cast<std::uint8_t>(x * 255 / 639), static_cast<std::uint8_t>(y * 255 / 399),
                static_cast<std::uint8_t>((x + y) * 255 / 1038), 255};
  });
  ASSERT_EQ(pack(out_dir / "gradient.exe", {"--splash", (scratch / "gradient.png").string()}).exit_code, 0);
  ASSERT_EQ(pack(out_dir / "plain.exe", {}).exit_code, 0);
  // Both images pack the same application with the same settings, so the difference is what the
  // splash costs. The pixels alone are 640 * 400 * 4 = 1,024,000 bytes; the limit is 65,536.
  EXPECT_LE(fs::file_size(out_dir / "gradient.exe") - fs::file_size(out_dir / "plain.exe"), 64u * 1024);
  EXPECT_NE(test::run_program({QUARNE_PACK, "list", (out_dir / "plain.exe").string()}).out.find("\nsplash:            none\n"),
            std::string::npos);
  EXPECT_NE(test::run_program({QUARNE_PACK, "list", "--json", (out_dir / "plain.exe").string()}).out.find("\"splash\": null,"),
            std::string::npos);
}

TEST_F(BuildSettings, PlaceholdersExpandToTheVersionStringsInAPackedImage) {
  if (std::string(QUARNE_WINE_RUN).empty()) GTEST_SKIP() << "no Windows build tree (QUARNE_WIN_BUILD) to run Wine from";
  // A program that carries the launcher's code and prints the three expansions, packed in the launcher's place.
  const fs::path probe = fs::path(QUARNE_WINE_RUN).parent_path() / "bin" / "settings_probe.exe";
  const fs::path out = out_dir / "probe.exe";
  const std::string company = "Acme & S\u00f6hne";
  const std::string product = "Road \u8def";
  const test::run_result packed = pack(out, {"--launcher", probe.string(), "--company", company, "--product", product,
                                             "--version", "3.1.4.1"});
  ASSERT_EQ(packed.exit_code, 0) << packed.err;
  // The probe takes the launcher's place but gets the same resources and settings block, so the
  // full check applies. The internal name is probe, from the output's name and not from
  // settings_probe.exe.
  expect_resource_set(out, {company, product, "3.1.4.1", 0x00030001, 0x00040001, "probe", "Quarne.Onefile.Application"});
  const test::run_result run = test::run_under_wine(out);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The probe prints the values its own code read from the settings block, so this compares what
  // the packer wrote with what a running program gets, characters beyond ASCII included.
  EXPECT_EQ(run.out, company + "|" + product + "|3.1.4.1");
}

// Two tools packed --cached alike get reused folders of their own, so that
// neither retires the other's: without --product the settings block's
// product ({PRODUCT}, the stamp's) is the tool's name; the version resource
// keeps the default product. --product gives both.
TEST_F(BuildSettings, CachedToolsWithoutAProductGetFoldersOfTheirOwn) {
  // at(0) throws when the image holds no block, which fails the test with an exception instead of
  // reading from an empty list.
  const auto block_product = [](const fs::path& image) {
    return field_text(settings_blocks_in(test::read_file(image)).at(0).product, settings_product_capacity);
  };
  // Hides the type of the same name for the rest of this test.
  const auto listing = [](const fs::path& image) {
    return test::run_program({QUARNE_PACK, "list", image.string()}).out;
  };
  ASSERT_EQ(pack(out_dir / "tool-a.exe", {"--cached"}).exit_code, 0);
  ASSERT_EQ(pack(out_dir / "Tool-B.EXE", {"--cached"}).exit_code, 0);
  ASSERT_EQ(pack(out_dir / "tool-c.exe", {"--cached", "--internal-name", "tool-c-internal"}).exit_code, 0);
  // Taken from the first tool and used for the second as well: both pack the same application
  // folder, and the id comes from the content. Only the product part keeps their folders apart.
  const std::string id = field_text(settings_blocks_in(test::read_file(out_dir / "tool-a.exe")).at(0).image_id,
                                    settings_image_id_capacity);
  EXPECT_EQ(block_product(out_dir / "tool-a.exe"), "tool-a");
  EXPECT_EQ(block_product(out_dir / "Tool-B.EXE"), "Tool-B");
  EXPECT_EQ(block_product(out_dir / "tool-c.exe"), "tool-c-internal") << "the internal name, when given";
  const std::string a = listing(out_dir / "tool-a.exe"), b = listing(out_dir / "Tool-B.EXE");
  // list fills in company, product, version and id but leaves {CACHE_DIR}, which is known only on
  // the machine that runs the image. The product part is tool-a, from the settings block.
  EXPECT_NE(a.find("reused folder:     {CACHE_DIR}\\Quarne\\tool-a\\22.0.0.0-" + id + "\n"), std::string::npos) << a;
  EXPECT_NE(b.find("reused folder:     {CACHE_DIR}\\Quarne\\Tool-B\\22.0.0.0-" + id + "\n"), std::string::npos) << b;
  EXPECT_NE(a.find("product:           Quarne Onefile Application\n"), std::string::npos) << "the version resource's";
  const std::string json = test::run_program({QUARNE_PACK, "list", "--json", (out_dir / "tool-a.exe").string()}).out;
  // The same folder as in the text listing; JSON writes each backslash as two, and the C++ literal
  // doubles them again.
  EXPECT_NE(json.find(", \"reused_folder\": \"{CACHE_DIR}\\\\Quarne\\\\tool-a\\\\22.0.0.0-" + id + "\"}"),
            std::string::npos)
      << json;

  // --product, and the images that reuse no folder, keep the product as it was.
  ASSERT_EQ(pack(out_dir / "suite-a.exe", {"--cached", "--product", "Suite"}).exit_code, 0);
  EXPECT_EQ(block_product(out_dir / "suite-a.exe"), "Suite");
  ASSERT_EQ(pack(out_dir / "fresh.exe", {}).exit_code, 0);
  EXPECT_EQ(block_product(out_dir / "fresh.exe"), "Quarne Onefile Application");
  EXPECT_EQ(listing(out_dir / "fresh.exe").find("reused folder:"), std::string::npos);
  const std::string fresh_json = test::run_program({QUARNE_PACK, "list", "--json", (out_dir / "fresh.exe").string()}).out;
  EXPECT_NE(fresh_json.find(", \"reused_folder\": null}"), std::string::npos) << fresh_json;
}

TEST_F(BuildSettings, TheTargetFolderAndTheImageIdGoIntoTheSettingsBlock) {
  auto block_of_image = [](const fs::path& image) { return settings_blocks_in(test::read_file(image)).at(0); };
  auto target_of = [&](const fs::path& image) {
    return field_text(block_of_image(image).target, settings_target_capacity);
  };
  auto id_of = [&](const fs::path& image) { return field_text(block_of_image(image).image_id, settings_image_id_capacity); };

  ASSERT_EQ(pack(out_dir / "plain.exe", {}).exit_code, 0);
  EXPECT_EQ(target_of(out_dir / "plain.exe"), "{TEMP}\\onefile_{PID}_{TIME}") << "the default: a fresh folder per run";
  // Kept for the comparisons below, so it has to be read before data.txt is added to the
  // application folder.
  const std::string id = id_of(out_dir / "plain.exe");
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);

  ASSERT_EQ(pack(out_dir / "cached.exe", {"--cached", "--company", "Other"}).exit_code, 0);
  // The template is stored as it is, with its placeholders; they are expanded when the image runs.
  EXPECT_EQ(target_of(out_dir / "cached.exe"), "{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}-{IMAGE_ID}");
  // The company and the target differ from plain.exe, so this also shows that settings do not
  // enter the id.
  EXPECT_EQ(id_of(out_dir / "cached.exe"), id) << "the same content, the same id";
  // Stays in the application folder, so every image packed from here on in this test holds it too.
  test::write_file(app / "data.txt", test::text_bytes("more"));
  ASSERT_EQ(pack(out_dir / "more.exe", {"--target", "C:\\Apps\\{PRODUCT}-{IMAGE_ID}"}).exit_code, 0);
  EXPECT_EQ(target_of(out_dir / "more.exe"), "C:\\Apps\\{PRODUCT}-{IMAGE_ID}");
  EXPECT_NE(id_of(out_dir / "more.exe"), id) << "other content, another id";

  const test::run_result list = test::run_program({QUARNE_PACK, "list", (out_dir / "cached.exe").string()});
  EXPECT_NE(list.out.find("target folder:     {CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}-{IMAGE_ID} (reused)\n"),
            std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find("image id:          " + id + "\n"), std::string::npos) << list.out;
  const test::run_result json = test::run_program({QUARNE_PACK, "list", "--json", (out_dir / "plain.exe").string()});
  EXPECT_NE(json.out.find("\"target\": \"{TEMP}\\\\onefile_{PID}_{TIME}\", \"target_reused\": false, \"image_id\": \"" + id),
            std::string::npos)
      << json.out;

  // A reused folder on a drive or a share builds, with a warning; one in a folder of the user does not warn.
  const std::string shared_warning =
      "': a reused folder on a drive or a share, a place other users may share; the launcher runs from it only while "
      "it is the user's own and nobody else may change it, and refuses to start otherwise\n";
  // What counts is a reused folder outside the user's own places. The last row is on a drive too
  // but holds {PID} and {TIME}, so it is new at every run and gives no warning. {cache_dir} shows
  // that case does not matter here either.
  const struct {
    std::string target;
    bool warns;
  } places[] = {{"C:\\Apps\\{PRODUCT}-{IMAGE_ID}", true},
                {"\\\\server\\apps\\{IMAGE_ID}", true},
                {"{cache_dir}\\{IMAGE_ID}", false},
                {"{HOME}\\apps\\{IMAGE_ID}", false},
                {"C:\\Runs\\x_{PID}_{TIME}", false}};
  for (const auto& place : places) {
    SCOPED_TRACE(place.target);
    // All rows write the same place.exe, so from the second on this also packs over an existing
    // output.
    const test::run_result run = pack(out_dir / "place.exe", {"--target", place.target});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The whole error output is compared, so a row without a warning must print nothing at all.
    // shared_warning begins with the quote that closes the target's name.
    EXPECT_EQ(run.err, place.warns ? "quarne-pack build: warning: --target '" + place.target + shared_warning : "");
  }

  // In a reused folder the stamp has the top's name onefile.stamp, in any case.
  test::write_file(app / "OneFile.Stamp", test::text_bytes("mine"));
  // A folder of its own, because out_dir already holds images and could not show that the refused
  // build left nothing.
  const fs::path refused = scratch / "refused";
  fs::create_directories(refused);
  const test::run_result stamp = pack(refused / "app.exe", {"--cached"});
  EXPECT_EQ(stamp.exit_code, 1);
  EXPECT_NE(stamp.err.find("OneFile.Stamp: the name 'onefile.stamp' is the stamp's in a reused target folder"),
            std::string::npos)
      << stamp.err;
  EXPECT_TRUE(fs::is_empty(refused));
  // Has to come after the check for emptiness, as it writes into the same folder. The same
  // application with the same file packs when the target is not reused.
  EXPECT_EQ(pack(refused / "fresh.exe", {}).exit_code, 0) << "a fresh folder per run has no stamp";
}

TEST_F(BuildSettings, AReusedTargetFolderNeverGoesThroughALink) {
  if (std::string(QUARNE_WINE_RUN).empty()) GTEST_SKIP() << "no Windows build tree (QUARNE_WIN_BUILD) to run Wine from";
  // Links are made here, on Linux: Wine shows them to the launcher as links.
  test::write_file(app / "main.dll", test::windows_fixture("probe_main.dll"));
  const fs::path out = out_dir / "app.exe";
  ASSERT_EQ(pack(out, {"--target", "{TEMP}\\{IMAGE_ID}"}).exit_code, 0);
  const std::string id = field_text(settings_blocks_in(test::read_file(out)).at(0).image_id, settings_image_id_capacity);
  const fs::path temp = scratch / "temp", elsewhere = scratch / "elsewhere";
  test::write_file(elsewhere / "keep.txt", test::text_bytes("keep"));
  fs::create_directories(temp);
  // The target is {TEMP}\{IMAGE_ID}, so this link stands exactly where the launcher wants its
  // folder, and it leads to a folder with a file in it.
  fs::create_directory_symlink(elsewhere, temp / id);

  const test::run_result run = test::run_under_wine(out, {"--exit", "3"}, temp);
  // The packed program was told to exit with 3, so 2 shows that the launcher stopped before
  // running it.
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, "Error, target folder '" + test::wine_path(temp / id) + "' is a link or not a folder.\n");
  // Nothing was unpacked through the link, and the file that was there has not been cleared away.
  // The next line shows that the link was not replaced by a folder either.
  EXPECT_EQ(test::folder_names(elsewhere), std::vector<std::string>{"keep.txt"});
  EXPECT_TRUE(fs::is_symlink(temp / id));
}

TEST_F(BuildSettings, AReusedFolderBelowAFolderOthersControlIsRefusedWithNothingRun) {
  if (std::string(QUARNE_WINE_RUN).empty()) GTEST_SKIP() << "no Windows build tree (QUARNE_WIN_BUILD) to run Wine from";
  // Changing a folder's owner needs root on Linux, and one of the cases depends on it.
  if (::geteuid() != 0) GTEST_SKIP() << "not root: the folder cannot be given to another user";
  // Every folder from the temp folder down to the target's is checked: here
  // the one between them, which Wine shows with its Unix owner and mode.
  test::write_file(app / "main.dll", test::windows_fixture("probe_main.dll"));
  const fs::path out = out_dir / "app.exe";
  // The extra folder between {TEMP} and the id is the one under test. The target folder below it
  // does not exist in the refused cases, so the report must name shared.
  ASSERT_EQ(pack(out, {"--target", "{TEMP}\\shared\\{IMAGE_ID}"}).exit_code, 0);
  const fs::path temp = scratch / "temp", shared = temp / "shared", elsewhere = scratch / "elsewhere";
  fs::create_directories(elsewhere);
  const std::string prefix = "Error, folder '" + test::wine_path(shared) + "' above the target folder ";
  const struct {
    const char* what;
    std::function<void()> change;
    std::string report;
  } cases[] = {
      {"owned by another user", [&] { ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0); },
       prefix + "belongs to another user.\n"},
      {"writable by everyone", [&] { fs::permissions(shared, fs::perms::all); }, prefix + "may be changed by other users.\n"},
      {"a link", [&] { fs::remove(shared); fs::create_directory_symlink(elsewhere, shared); },
       prefix + "is a link or not a folder.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case changes the owner, the mode or the kind of shared, so the tree is made afresh.
    // remove_all removes a link itself and not what it leads to, so elsewhere survives.
    fs::remove_all(temp);
    fs::create_directories(shared);
    c.change();
    const test::run_result refused = test::run_under_wine(out, {"--exit", "3"}, temp);
    EXPECT_EQ(refused.exit_code, 2) << "never run";
    EXPECT_EQ(refused.err, c.report);
    EXPECT_EQ(refused.out, "");
    // is_empty follows a link, so in the last case this looks into elsewhere. The check after it
    // covers elsewhere in the other cases too.
    EXPECT_TRUE(fs::is_empty(shared)) << "nothing unpacked";
    EXPECT_TRUE(fs::is_empty(elsewhere));
  }
  // Now shared does not exist at all and the launcher has to make it, with an owner and rights
  // that its own check accepts at the second run.
  fs::remove_all(temp);
  fs::create_directories(temp);
  EXPECT_EQ(test::run_under_wine(out, {"--exit", "3"}, temp).exit_code, 3) << "made by the launcher: the user's own";
  // Another exit code than before, so the result can only come from this run of the program.
  EXPECT_EQ(test::run_under_wine(out, {"--exit", "4"}, temp).exit_code, 4) << "and again, warm";
}

TEST_F(BuildSettings, AReusedFolderIsRunFromOnlyWhileItIsTheUsersOwnAndNobodyElseMayChangeIt) {
  if (std::string(QUARNE_WINE_RUN).empty()) GTEST_SKIP() << "no Windows build tree (QUARNE_WIN_BUILD) to run Wine from";
  if (::geteuid() != 0) GTEST_SKIP() << "not root: the folder cannot be given to another user";
  // Wine shows a folder's Unix owner and mode as its owner and DACL: another
  // Unix user reads back as another owner, and write for others as a right of Everyone.
  test::write_file(app / "main.dll", test::windows_fixture("probe_main.dll"));
  const fs::path out = out_dir / "app.exe";
  ASSERT_EQ(pack(out, {"--target", "{TEMP}\\{IMAGE_ID}"}).exit_code, 0);
  const std::string id = field_text(settings_blocks_in(test::read_file(out)).at(0).image_id, settings_image_id_capacity);
  const fs::path temp = scratch / "temp", folder = temp / id;
  fs::create_directories(temp);
  // The first run makes and fills the folder. The cases below change that finished folder, so they
  // test the check on a warm start.
  ASSERT_EQ(test::run_under_wine(out, {"--exit", "3"}, temp).exit_code, 3);
  // Only the bits for others are looked at; what the owner and the group may do is left open.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::others_all, fs::perms::none) << "others get nothing";
  for (const char* file : {"main.dll", "onefile.stamp"})
    EXPECT_EQ(fs::status(folder / file).permissions() & fs::perms::others_all, fs::perms::none) << file;

  const std::string prefix = "Error, target folder '" + test::wine_path(folder) + "' ";
  // Each change has an undo, so a case starts from a folder the launcher accepts, and a refusal
  // can come only from that one change.
  const struct {
    const char* what;
    std::function<void()> change, undo;
    std::string report;
  } changes[] = {
      {"owned by another user", [&] { ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0); },
       [&] { ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0); }, prefix + "belongs to another user.\n"},
      {"writable by others", [&] { fs::permissions(folder, fs::perms::others_write, fs::perm_options::add); },
       [&] { fs::permissions(folder, fs::perms::others_write, fs::perm_options::remove); },
       prefix + "may be changed by other users.\n"},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    c.change();
    const test::run_result refused = test::run_under_wine(out, {"--exit", "3"}, temp);
    // Undone right after the run and before the checks, since the last line of the loop needs the
    // folder as it was.
    c.undo();
    EXPECT_EQ(refused.exit_code, 2) << "never run from";
    EXPECT_EQ(refused.err, c.report);
    EXPECT_EQ(refused.out, "");
    // The same folder is accepted again once the change is gone, so a refusal leaves nothing
    // behind that would block later starts.
    EXPECT_EQ(test::run_under_wine(out, {"--exit", "3"}, temp).exit_code, 3) << "the user's own again";
  }
}
