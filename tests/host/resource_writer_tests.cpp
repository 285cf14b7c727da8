// The PE resource writer on the real launcher image, checked with an
// independent PE reader (tests/host/pe_listing.py).
#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <map>
#include <string>
#include <tuple>

#include "packer/pe/resource_writer.h"
#include "tests/host/host_support.h"
#include "tests/support/test_blocks.h"

namespace fs = std::filesystem;
using namespace quarne;
using quarne::test::lines_of;
using quarne::test::pe_listing;

namespace {

// Read once and shared by all tests in this file. It is const, so a test that needs a changed
// image makes its own copy.
const bytes& launcher() {
  static const bytes image = test::read_file(QUARNE_LAUNCHER_IMAGE);
  return image;
}

// Little-endian: 00 10 00 00 gives 0x1000. The bytes are promoted to int, so the top one is made
// unsigned before its shift; 0x80 shifted by 24 would not fit a signed int. The caller makes sure
// that four bytes are there.
std::uint32_t u32_at(const bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
void set_u32(bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// File offsets of a few PE32+ header fields of an image.
struct header_offsets {
  // The first three are file offsets, while sections is the number of section headers. With 0x80
  // stored at 0x3C, coff is 0x84 (after the four signature bytes) and optional is 0x98; an
  // optional header of 240 bytes puts the section table at 0x188.
  std::size_t coff, optional, section_table, sections;
  explicit header_offsets(const bytes& image) {
    coff = u32_at(image, 0x3C) + 4;
    optional = coff + 20;
    section_table = optional + (image[coff + 16] | image[coff + 17] << 8);
    sections = image[coff + 2] | image[coff + 3] << 8;
  }
};

std::uint64_t number(const std::string& word) { return std::stoull(word); }

using listing = std::vector<std::vector<std::string>>;

// Each call overwrites the same image.exe, which is fine because the listing is returned as text
// and does not refer to the file. Resource data is dumped only for a caller that passes a folder.
listing list(const bytes& image, const test::scratch_folder& scratch, const fs::path& dump_dir = {}) {
  const fs::path file = scratch / "image.exe";
  test::write_file(file, image);
  return pe_listing(file, dump_dir);
}

}  // namespace

TEST(ResourceWriter, WritesSortedTablesThatAnIndependentReaderListsExactly) {
  // Out of order on purpose; sizes around the 8-byte data alignment.
  const bytes a = test::random_bytes(1, 1), b = test::random_bytes(7, 2), c = test::random_bytes(8, 3),
              d = test::random_bytes(9, 4), e = test::random_bytes(100, 5), f = test::random_bytes(5000, 6);
  const std::vector<pe::resource> resources = {
      {24, 1, 1033, a}, {10, 27, 0, b}, {3, 2, 0, c}, {10, 5, 1033, d}, {3, 1, 0, e}, {10, 5, 0, f}};
  const bytes image = pe::write_resources(launcher(), resources);

  test::scratch_folder scratch;
  const fs::path dump = scratch / "dump";
  fs::create_directories(dump);
  const listing before = list(launcher(), scratch);
  const listing after = list(image, scratch, dump);

  EXPECT_TRUE(lines_of(after, "warning").empty()) << after.size() << " lines, first warning: "
                                                  << (lines_of(after, "warning").empty() ? "" : lines_of(after, "warning")[0][1]);
  // The two checksum words of the reader have to agree. The check against zero keeps a checksum
  // that was never filled in from passing.
  const auto checksum = lines_of(after, "checksum").at(0);
  EXPECT_EQ(checksum[1], checksum[2]);
  EXPECT_NE(checksum[1], "0");

  // The type, name and language tables, in file order: ids ascending.
  using key = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;
  // Sorted by type, then name, then language. That puts f (10, 5, 0) before d (10, 5, 1033)
  // although it was passed in last.
  const std::vector<std::pair<key, const bytes*>> expected = {
      {{3, 1, 0}, &e}, {{3, 2, 0}, &c}, {{10, 5, 0}, &f}, {{10, 5, 1033}, &d}, {{10, 27, 0}, &b}, {{24, 1, 1033}, &a}};
  const listing listed = lines_of(after, "resource");
  ASSERT_EQ(listed.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& r = listed[i];
    const auto [type, name, language] = expected[i].first;
    SCOPED_TRACE(i);
    EXPECT_EQ(key(number(r[1]), number(r[2]), number(r[3])), expected[i].first);
    EXPECT_EQ(number(r[4]), 1252u);
    // The data addresses must be multiples of 8. The sizes 1, 7, 8, 9 cover both sides of that
    // boundary, so missing or excess padding would show here or in the contents compared below.
    EXPECT_EQ(number(r[5]) % 8, 0u);
    EXPECT_EQ(number(r[6]), expected[i].second->size());
    const std::string file = std::to_string(type) + "-" + std::to_string(name) + "-" + std::to_string(language) + ".bin";
    EXPECT_TRUE(test::read_file(dump / file) == *expected[i].second);
  }
  // Root; name tables of types 3, 10, 24; language tables of (3,1) (3,2) (10,5) (10,27) (24,1).
  const std::vector<std::pair<std::string, std::string>> tables = {
      {"0", "3"}, {"1", "2"}, {"2", "1"}, {"2", "1"}, {"1", "2"}, {"2", "2"}, {"2", "1"}, {"1", "1"}, {"2", "1"}};
  // Tables come depth first, each pair giving the level and the number of ids. Type 3 with its two
  // names is followed by their two language tables before type 10 begins.
  const listing listed_tables = lines_of(after, "table");
  ASSERT_EQ(listed_tables.size(), tables.size());
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const std::vector<std::string> want = {"table", tables[i].first, "0", "0", "4", "0", "0", tables[i].second};
    EXPECT_EQ(listed_tables[i], want) << i;
  }

  // One more section, .rsrc, after the launcher's own, which are untouched.
  const listing old_sections = lines_of(before, "section"), new_sections = lines_of(after, "section");
  ASSERT_EQ(new_sections.size(), old_sections.size() + 1);
  EXPECT_TRUE(std::equal(old_sections.begin(), old_sections.end(), new_sections.begin()));
  const auto& rsrc = new_sections.back();
  const auto old_header = lines_of(before, "header").at(0);
  const auto header = lines_of(after, "header").at(0);
  EXPECT_EQ(rsrc[1], ".rsrc");
  EXPECT_EQ(number(rsrc[6]), 0x40000040u);  // initialized data, readable
  EXPECT_EQ(number(header[1]), new_sections.size());
  EXPECT_EQ(header[5], rsrc[2]);  // the resource directory is the section
  EXPECT_EQ(header[6], rsrc[3]);
  const std::uint64_t section_alignment = u32_at(image, header_offsets(image).optional + 32);
  // The image size is the end of the new section rounded up to the section alignment. A section at
  // 0x5000 with size 0x1234 ends at 0x6234, so with an alignment of 0x1000 the image size is
  // 0x7000.
  EXPECT_EQ(number(header[2]), (number(rsrc[2]) + number(rsrc[3]) + section_alignment - 1) / section_alignment *
                                   section_alignment);
  EXPECT_EQ(number(header[3]), number(old_header[3]) + number(rsrc[5]));
  // Right after the launcher's data, on the next page boundary of the file, the gap zero.
  EXPECT_EQ(number(rsrc[4]), (launcher().size() + 4095) / 4096 * 4096);
  EXPECT_TRUE(std::all_of(image.begin() + static_cast<std::ptrdiff_t>(launcher().size()),
                          image.begin() + static_cast<std::ptrdiff_t>(number(rsrc[4])), [](auto b) { return b == 0; }));
  EXPECT_EQ(image.size(), number(rsrc[4]) + number(rsrc[5]));
  // Adding a section changes fields in the headers, such as the section count and the checksum, so
  // the byte comparison with the launcher begins after them.
  const std::size_t headers_end = number(header[4]);
  EXPECT_TRUE(std::equal(launcher().begin() + headers_end, launcher().end(), image.begin() + headers_end));
}

// Goes from a large section with two resources to a tiny one with a single resource. Comparing
// with a direct write proves that neither old data nor an old size in the headers is left behind.
TEST(ResourceWriter, WritingAgainReplacesItsOwnSection) {
  const bytes big = test::random_bytes(20000, 7), small = test::random_bytes(3, 8);
  const std::vector<pe::resource> first = {{10, 27, 0, big}, {16, 1, 0, big}};
  const std::vector<pe::resource> second = {{10, 27, 0, small}};
  const bytes once = pe::write_resources(launcher(), first);
  const bytes again = pe::write_resources(once, second);
  const bytes direct = pe::write_resources(launcher(), second);
  EXPECT_TRUE(again == direct) << again.size() << " bytes against " << direct.size();
}

TEST(ResourceWriter, RefusesWhatItCannotWrite) {
  const header_offsets at(launcher());
  // A section header takes 40 bytes, so this is where the header of one more section would go.
  const std::size_t table_end = at.section_table + at.sections * 40;
  struct refusal {
    std::string what;
    std::function<void(bytes&)> change;
    std::string message;
  };
  // Each change breaks one thing. Data directories start at 112 in a PE32+ optional header and
  // take 8 bytes each, so entry 4, the certificates, has its offset at 144 and its size at 148.
  // "Headers full" ends the headers right at table_end; "slot in use" leaves their size alone but
  // puts a nonzero byte where the new header would go.
  const std::vector<refusal> cases = {
      {"signed", [&](bytes& b) { set_u32(b, at.optional + 112 + 4 * 8, b.size()); set_u32(b, at.optional + 116 + 4 * 8, 8); },
       "the image is signed"},
      {"overlay", [](bytes& b) { b.resize(b.size() + 100, 1); }, "100 bytes of data after its last section"},
      {"symbols", [&](bytes& b) { set_u32(b, at.coff + 8, b.size()); set_u32(b, at.coff + 12, 1); }, "COFF symbols"},
      {"headers full", [&](bytes& b) { set_u32(b, at.optional + 60, table_end); }, "no room for one more section header"},
      {"slot in use", [&](bytes& b) { b[table_end + 3] = 1; }, "no room for one more section header"},
      {"32-bit machine", [&](bytes& b) { b[at.coff] = 0x4C; b[at.coff + 1] = 0x01; }, "not an x86-64 image"},
      {"PE32 optional header", [&](bytes& b) { b[at.optional] = 0x0B; b[at.optional + 1] = 0x01; }, "not a PE32+"},
      {"no MZ", [](bytes& b) { b[0] = 'X'; }, "not a PE image"},
      {"cut short", [](bytes& b) { b.resize(b.size() / 2); }, "lies outside the file"},
  };
  const bytes data = {1, 2, 3};
  const pe::resource one{10, 27, 0, data};
  for (const refusal& c : cases) {
    // A fresh copy for every case, so that no earlier change can cause the refusal.
    bytes image = launcher();
    c.change(image);
    try {
      pe::write_resources(image, std::span(&one, 1));
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const pe::format_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
  }

  // The equal entries are first and third, so comparing neighbours in the order given would not
  // find them. The error is std::invalid_argument rather than format_error, since the fault lies
  // in the arguments and not in the image.
  const std::vector<pe::resource> twice = {{10, 27, 0, data}, {3, 1, 0, data}, {10, 27, 0, data}};
  try {
    pe::write_resources(launcher(), twice);
    ADD_FAILURE() << "duplicate resources accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "two resources with type 10 name 27 language 0");
  }
}
