/*
 * Produces a copy of a PE image with a new resource section at its end and points the resource
 * directory at it. place() decides where the section goes and refuses images that can't take it,
 * plan_section() fixes the offset of each part, fill_section() writes the bytes at those offsets,
 * and write_resources() joins them and updates the headers. Planning comes before writing because
 * tables refer to parts that lie further on. The checksum comes last, since it covers all the
 * other changes.
 */
#include "packer/pe/resource_writer.h"

#include <algorithm>
#include <limits>
#include <string>
#include <tuple>

namespace quarne::pe {

namespace {

constexpr std::size_t table_header_size = 16;
constexpr std::size_t table_entry_size = 8;
constexpr std::size_t data_entry_size = 16;
constexpr std::uint32_t subdirectory_flag = 0x80000000;
constexpr std::uint64_t max_section_size = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t resource_section_file_alignment = 4096;
constexpr std::uint32_t resource_code_page = 1252;

using byte_span = std::span<std::uint8_t>;

// The tree branches by type, then name, then language, so comparing in that order puts the
// resources of one table side by side.
auto key(const resource& r) { return std::tuple(r.type, r.name, r.language); }

std::string describe(const resource& r) {
  return "type " + std::to_string(r.type) + " name " + std::to_string(r.name) + " language " +
         std::to_string(r.language);
}

// Also gives the offset of an entry within its table when called with the entry's index: 16 for
// entry 0, 24 for entry 1.
std::size_t table_size(std::size_t entries) { return table_header_size + entries * table_entry_size; }

// Writes a table header with its integer entry count at offset.
void put_table_header(byte_span out, std::size_t offset, std::size_t entries) {
  // Characteristics, TimeDateStamp stay 0; MajorVersion 4, MinorVersion 0.
  write_le16(out, offset + 8, 4);
  write_le16(out, offset + 12, 0);  // named entries
  write_le16(out, offset + 14, static_cast<std::uint16_t>(entries));
}

void put_table_entry(byte_span out, std::size_t offset, std::uint16_t id, std::uint32_t target) {
  write_le32(out, offset, id);
  write_le32(out, offset + 4, target);
}

// Groups the sorted resources: the index ranges of each type, and of each
// (type, name) pair.
struct grouping {
  std::vector<std::size_t> type_starts;  // index of the first resource of each type, then the count
  std::vector<std::size_t> name_starts;  // index of the first resource of each (type, name), then the count
};

// Needs sorted input. The (type, name) pairs (3, 1), (3, 2) and (14, 1) give type_starts {0, 2, 3}
// and name_starts {0, 1, 2, 3}. Thanks to the closing count, range i runs from element i to
// element i + 1 even for the last one, and empty input gives no ranges.
grouping group(std::span<const resource> sorted) {
  grouping g;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i == 0 || sorted[i].type != sorted[i - 1].type) g.type_starts.push_back(i);
    // The type is compared as well, because neighbouring types can use the same name id.
    if (i == 0 || sorted[i].type != sorted[i - 1].type || sorted[i].name != sorted[i - 1].name)
      g.name_starts.push_back(i);
  }
  g.type_starts.push_back(sorted.size());
  g.name_starts.push_back(sorted.size());
  return g;
}

// Duplicates are neighbours after the sort, so one pass finds them. They are refused because a
// type, name and language together must lead to a single leaf.
std::vector<resource> sorted_resources(std::span<const resource> resources) {
  std::vector<resource> sorted(resources.begin(), resources.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const resource& a, const resource& b) { return key(a) < key(b); });
  for (std::size_t i = 1; i < sorted.size(); ++i)
    if (key(sorted[i]) == key(sorted[i - 1]))
      throw std::invalid_argument("two resources with " + describe(sorted[i]));
  return sorted;
}

// Where the resource section goes in an image, and what it replaces.
struct placement {
  layout image;
  std::size_t kept_sections = 0;   // section headers kept as they are
  bool replaces = false;           // the last section is a .rsrc section that goes away
  std::uint64_t kept_file_end = 0; // the image's bytes kept as they are
  std::uint64_t virtual_address = 0;
  std::uint64_t raw_offset = 0;
};

// The last section can be cut off only if nothing lies behind it in memory or in the file, and its
// place in the section table doesn't prove that. If it has no raw data, only the memory order
// matters.
bool is_last_everywhere(const layout& l, const section& last) {
  const std::uint64_t last_data_end = last.raw_size == 0 ? 0 : last.raw_end();
  for (std::size_t i = 0; i + 1 < l.sections.size(); ++i) {
    const section& s = l.sections[i];
    if (s.virtual_address >= last.virtual_address) return false;
    if (s.raw_size != 0 && last.raw_size != 0 && s.raw_end() > last.raw_offset) return false;
  }
  return last.raw_size == 0 || last_data_end == l.end_of_section_data();
}

// A certificate table, COFF symbols and trailing bytes are refused because the rewrite would drop
// them or make them invalid: only the bytes up to kept_file_end are carried over.
placement place(std::span<const std::uint8_t> image) {
  placement p{read_layout(image)};
  const layout& l = p.image;
  if (!l.directory(directory_certificate).empty())
    throw format_error("the image is signed (it has a certificate table); sign the packed image instead");
  if (l.symbol_table_offset != 0 || l.number_of_symbols != 0)
    throw format_error("the image carries COFF symbols after its sections; strip it first");
  const std::uint64_t data_end = l.end_of_section_data();
  if (data_end < l.file_size)
    throw format_error("the image has " + std::to_string(l.file_size - data_end) +
                       " bytes of data after its last section");

  p.replaces = !l.sections.empty() && l.sections.back().name == ".rsrc" && is_last_everywhere(l, l.sections.back());
  p.kept_sections = l.sections.size() - (p.replaces ? 1 : 0);

  // Both ends are computed from the kept sections alone, so the address range and file space of a
  // replaced section can be used again.
  std::uint64_t virtual_end = l.size_of_headers;
  p.kept_file_end = l.size_of_headers;
  for (std::size_t i = 0; i < p.kept_sections; ++i) {
    const section& s = l.sections[i];
    virtual_end = std::max(virtual_end, s.virtual_end());
    if (s.raw_size != 0) p.kept_file_end = std::max(p.kept_file_end, s.raw_end());
  }
  p.virtual_address = align_up(virtual_end, l.section_alignment);
  // On a page boundary in the file as well as in memory, so that the loader can
  // map the section (and the attached data in it) from the file instead of
  // copying it into private memory in every process started from the image.
  p.raw_offset = align_up(p.kept_file_end, std::max<std::uint64_t>(l.file_alignment, resource_section_file_alignment));

  const std::size_t slot = l.section_header_offset(p.kept_sections);
  std::uint64_t first_raw = l.size_of_headers;
  for (const section& s : l.sections)
    if (s.raw_size != 0) first_raw = std::min<std::uint64_t>(first_raw, s.raw_offset);
  const bool fits = slot + section_header_size <= first_raw;
  // When replacing, the slot is the old section's own header and may be overwritten. Otherwise its
  // 40 bytes must be zero, since anything else there may be data that the image uses.
  const bool slot_free =
      fits && (p.replaces || std::all_of(image.begin() + slot, image.begin() + slot + section_header_size,
                                         [](std::uint8_t b) { return b == 0; }));
  if (!slot_free)
    throw format_error("no room for one more section header within the image's headers (SizeOfHeaders " +
                       std::to_string(l.size_of_headers) + ")");
  return p;
}

// The offsets of every table, data entry and data in a resource section.
struct section_plan {
  std::vector<resource> sorted;
  grouping groups;
  std::vector<std::size_t> name_table;      // per type
  std::vector<std::size_t> language_table;  // per (type, name)
  std::size_t data_entries = 0;
  std::vector<std::uint64_t> data_at;       // per resource
  std::uint64_t size = 0;
};

// Lays out the root table, the name tables, the language tables, the data entries and then the
// data. A single resource has its tables at 0, 24 and 48, its data entry at 72 and its data at 88,
// as a table with one entry takes 16 + 8 bytes and a data entry takes 16.
section_plan plan_section(std::span<const resource> resources) {
  section_plan p;
  p.sorted = sorted_resources(resources);
  p.groups = group(p.sorted);
  const grouping& g = p.groups;
  const std::size_t types = g.type_starts.size() - 1;
  const std::size_t names = g.name_starts.size() - 1;
  std::size_t at = table_size(types);
  p.name_table.resize(types);
  p.language_table.resize(names);
  for (std::size_t t = 0, n = 0; t < types; ++t) {
    p.name_table[t] = at;
    std::size_t count = 0;
    // n isn't reset for each type: the pairs are sorted by type, so each type goes on where the
    // one before it stopped.
    for (; n < names && g.name_starts[n] < g.type_starts[t + 1]; ++n) ++count;
    at += table_size(count);
  }
  for (std::size_t n = 0; n < names; ++n) {
    p.language_table[n] = at;
    at += table_size(g.name_starts[n + 1] - g.name_starts[n]);
  }
  p.data_entries = at;
  std::uint64_t end = at + p.sorted.size() * data_entry_size;
  p.data_at.resize(p.sorted.size());
  for (std::size_t i = 0; i < p.sorted.size(); ++i) {
    // Each resource's data starts on an 8-byte boundary: 5 bytes at 88 end at 93, so the next data
    // starts at 96. Nothing is added after the last one.
    end = align_up(end, 8);
    p.data_at[i] = end;
    end += p.sorted[i].data.size();
  }
  p.size = end;
  return p;
}

// Writes the section into out (p.size bytes, all zero) as placed at section_rva.
void fill_section(const section_plan& p, byte_span out, std::uint32_t section_rva) {
  const grouping& g = p.groups;
  const std::vector<resource>& sorted = p.sorted;
  const std::size_t types = g.type_starts.size() - 1;
  const std::size_t names = g.name_starts.size() - 1;
  put_table_header(out, 0, types);
  for (std::size_t t = 0, n = 0; t < types; ++t) {
    put_table_entry(out, table_size(t), sorted[g.type_starts[t]].type,
                    subdirectory_flag | static_cast<std::uint32_t>(p.name_table[t]));
    const std::size_t first = n;
    for (; n < names && g.name_starts[n] < g.type_starts[t + 1]; ++n)
      put_table_entry(out, p.name_table[t] + table_size(n - first), sorted[g.name_starts[n]].name,
                      subdirectory_flag | static_cast<std::uint32_t>(p.language_table[n]));
    // Written after the entries, because the loop above is what counts the names of this type.
    put_table_header(out, p.name_table[t], n - first);
  }
  for (std::size_t n = 0; n < names; ++n) {
    put_table_header(out, p.language_table[n], g.name_starts[n + 1] - g.name_starts[n]);
    // Data entries are in the order of sorted, so index i finds the entry directly. The target has
    // no subdirectory flag, which marks it as a leaf.
    for (std::size_t i = g.name_starts[n]; i < g.name_starts[n + 1]; ++i)
      put_table_entry(out, p.language_table[n] + table_size(i - g.name_starts[n]), sorted[i].language,
                      static_cast<std::uint32_t>(p.data_entries + i * data_entry_size));
  }
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const std::size_t entry = p.data_entries + i * data_entry_size;
    // Unlike the offsets in the tables, this is an RVA, so it depends on where the section is
    // placed in memory.
    write_le32(out, entry, static_cast<std::uint32_t>(section_rva + p.data_at[i]));
    write_le32(out, entry + 4, static_cast<std::uint32_t>(sorted[i].data.size()));
    write_le32(out, entry + 8, resource_code_page);
    std::copy(sorted[i].data.begin(), sorted[i].data.end(), out.begin() + static_cast<std::ptrdiff_t>(p.data_at[i]));
  }
}

}  // namespace

// Runs the same placement checks as write_resources() and drops the result, so a caller can refuse
// an image before preparing its resources.
void check_resource_target(std::span<const std::uint8_t> image) { place(image); }

std::vector<std::uint8_t> write_resources(std::span<const std::uint8_t> image, std::span<const resource> resources) {
  const placement p = place(image);
  const layout& l = p.image;
  if (p.virtual_address > max_section_size) throw format_error("the image has no address space left for resources");
  const section_plan contents = plan_section(resources);
  // The size in the file is padded, while the section's virtual size stays exact. For 5000 bytes
  // at 0x6000 with alignments of 512 and 4096, raw_size is 5120 and image_size is 0x8000.
  const std::uint64_t raw_size = align_up(contents.size, l.file_alignment);
  const std::uint64_t image_size = align_up(p.virtual_address + contents.size, l.section_alignment);
  // These bounds also make sure that the casts of sizes and offsets to 32 bits lose nothing.
  if (p.raw_offset + raw_size > max_section_size || image_size > max_section_size)
    throw std::invalid_argument("the resources are too large for one image");

  // The zero fill matters: fill_section() leaves reserved fields and the gaps between data
  // untouched, and the space between the kept bytes and raw_offset is never written.
  std::vector<std::uint8_t> out(p.raw_offset + raw_size, 0);
  std::copy(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(p.kept_file_end), out.begin());
  byte_span o(out);
  fill_section(contents, o.subspan(p.raw_offset, contents.size), static_cast<std::uint32_t>(p.virtual_address));

  const std::size_t header = l.section_header_offset(p.kept_sections);
  // Clears what a replaced section's header may hold in the fields that aren't set below.
  std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(header), section_header_size, 0);
  std::copy_n(".rsrc", 5, out.begin() + static_cast<std::ptrdiff_t>(header));
  write_le32(o, header + 8, static_cast<std::uint32_t>(contents.size));
  write_le32(o, header + 12, static_cast<std::uint32_t>(p.virtual_address));
  write_le32(o, header + 16, static_cast<std::uint32_t>(raw_size));
  write_le32(o, header + 20, static_cast<std::uint32_t>(p.raw_offset));
  write_le32(o, header + 36, section_initialized_data | section_readable);

  // The old section's share is taken out before the new one is added: 0x3000 - 0x600 + 0x1000
  // gives 0x3A00. min() keeps the result from wrapping below zero if the header states less than
  // that share.
  std::uint32_t initialized = l.size_of_initialized_data;
  if (p.replaces && (l.sections.back().characteristics & section_initialized_data))
    initialized -= std::min(initialized, l.sections.back().raw_size);
  initialized += static_cast<std::uint32_t>(raw_size);

  write_le16(o, l.number_of_sections_offset(), static_cast<std::uint16_t>(p.kept_sections + 1));
  write_le32(o, l.field_offset(opt_size_of_image), static_cast<std::uint32_t>(image_size));
  write_le32(o, l.field_offset(opt_size_of_initialized_data), initialized);
  write_le32(o, l.directory_offset(directory_resource), static_cast<std::uint32_t>(p.virtual_address));
  write_le32(o, l.directory_offset(directory_resource) + 4, static_cast<std::uint32_t>(contents.size));
  write_le32(o, l.field_offset(opt_checksum), 0);
  write_le32(o, l.field_offset(opt_checksum), checksum(out, l.field_offset(opt_checksum)));
  return out;
}

}  // namespace quarne::pe
