/*
 * Parses PE32+ headers into a layout and answers questions from it, such as where an RVA lies in
 * the file, which names a DLL exports and what the checksum is. read_layout() comes first: it
 * throws format_error at the first field that doesn't fit, and the functions that take a layout
 * rely on its checks instead of repeating them. A layout holds offsets into the image it was read
 * from, so it must not be used with another one.
 */
#include "packer/pe/image.h"

#include <algorithm>

namespace quarne::pe {

namespace {

// A power of two has a single bit set, so clearing the lowest set bit leaves zero: 512 & 511 is 0,
// while 768 & 767 is 512. Zero would pass that test and is ruled out separately.
bool is_power_of_two(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

void need(bool condition, const std::string& message) {
  if (!condition) throw format_error(message);
}

}  // namespace

// Rounds up by integer division: 5000 at alignment 4096 gives 9095 / 4096 = 2, so 8192, while 4096
// stays 4096. The alignment must not be zero.
std::uint64_t align_up(std::uint64_t value, std::uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

std::uint64_t section::virtual_end() const {
  return std::uint64_t{virtual_address} + std::max(virtual_size, raw_size);
}

std::size_t layout::directory_offset(unsigned index) const {
  return optional_header + opt_directories + std::size_t{index} * data_directory_size;
}

data_directory layout::directory(unsigned index) const {
  if (index >= number_of_directories) return {};
  return directories[index];
}

// Sections without raw data are passed over, since read_layout() doesn't check their raw_offset
// and it may hold any value.
std::uint64_t layout::end_of_section_data() const {
  std::uint64_t end = size_of_headers;
  for (const section& s : sections)
    if (s.raw_size != 0) end = std::max(end, s.raw_end());
  return end;
}

layout read_layout(std::span<const std::uint8_t> image) {
  layout l;
  l.file_size = image.size();
  need(image.size() >= 64 && image[0] == 'M' && image[1] == 'Z', "not a PE image (no MZ header)");
  const std::uint32_t pe_offset = read_le32(image, 0x3C);
  // The 24 bytes are the 4-byte signature and the 20-byte COFF header, so the COFF reads below
  // stay in bounds. The sum is made in 64 bits so that a huge offset can't wrap round.
  need(std::uint64_t{pe_offset} + 24 <= image.size() && read_le32(image, pe_offset) == 0x00004550,
       "not a PE image (no PE signature)");
  l.coff_header = pe_offset + 4;
  const std::uint16_t machine = read_le16(image, l.coff_header);
  need(machine == machine_amd64, "not an x86-64 image (machine type " + std::to_string(machine) + ")");
  l.number_of_sections = read_le16(image, l.coff_header + 2);
  l.characteristics = read_le16(image, l.coff_header + 18);
  l.symbol_table_offset = read_le32(image, l.coff_header + 8);
  l.number_of_symbols = read_le32(image, l.coff_header + 12);
  const std::uint16_t optional_size = read_le16(image, l.coff_header + 16);
  l.optional_header = l.coff_header + 20;
  l.section_table = l.optional_header + optional_size;

  need(optional_size >= opt_directories && l.optional_header + opt_directories <= image.size(),
       "the optional header is cut short");
  need(read_le16(image, l.optional_header) == optional_magic_pe32_plus, "not a PE32+ (64-bit) image");
  l.size_of_initialized_data = read_le32(image, l.field_offset(opt_size_of_initialized_data));
  l.section_alignment = read_le32(image, l.field_offset(opt_section_alignment));
  l.file_alignment = read_le32(image, l.field_offset(opt_file_alignment));
  l.size_of_headers = read_le32(image, l.field_offset(opt_size_of_headers));
  l.subsystem = read_le16(image, l.field_offset(opt_subsystem));
  l.number_of_directories = read_le32(image, l.field_offset(opt_number_of_directories));
  need(l.number_of_directories <= 16 &&
           opt_directories + std::size_t{l.number_of_directories} * data_directory_size <= optional_size,
       "the data directories do not fit the optional header");
  // The resource writer patches this directory entry in place, so it has to exist: index 2 needs a
  // count of at least 3.
  need(l.number_of_directories > directory_resource, "the image has no resource data directory");
  for (unsigned i = 0; i < l.number_of_directories; ++i)
    l.directories.push_back({read_le32(image, l.directory_offset(i)), read_le32(image, l.directory_offset(i) + 4)});

  need(is_power_of_two(l.file_alignment) && l.file_alignment >= 512 && l.file_alignment <= 65536,
       "bad file alignment " + std::to_string(l.file_alignment));
  need(is_power_of_two(l.section_alignment) && l.section_alignment >= l.file_alignment,
       "bad section alignment " + std::to_string(l.section_alignment));
  // Once the table is known to lie inside the headers and the headers inside the file, the loop
  // below can read each section header without a further check.
  const std::uint64_t table_end = l.section_table + std::uint64_t{l.number_of_sections} * section_header_size;
  need(table_end <= l.size_of_headers && l.size_of_headers <= image.size(),
       "the section table does not fit the headers");

  for (std::size_t i = 0; i < l.number_of_sections; ++i) {
    const std::size_t at = l.section_header_offset(i);
    section s;
    const auto* name = reinterpret_cast<const char*>(image.data() + at);
    // A name that fills all 8 bytes has no terminating zero, so the search stops after the eighth.
    s.name.assign(name, std::find(name, name + 8, '\0'));
    s.virtual_size = read_le32(image, at + 8);
    s.virtual_address = read_le32(image, at + 12);
    s.raw_size = read_le32(image, at + 16);
    s.raw_offset = read_le32(image, at + 20);
    s.characteristics = read_le32(image, at + 36);
    need(s.raw_size == 0 || (s.raw_offset >= l.size_of_headers && s.raw_end() <= image.size()),
         "section " + s.name + " lies outside the file");
    need(s.virtual_address >= l.size_of_headers, "section " + s.name + " overlaps the headers in memory");
    l.sections.push_back(s);
  }
  return l;
}

// Only raw data counts, and the whole range must lie in one section. With virtual_address 0x1000
// and raw_size 0x200, 16 bytes at rva 0x11F0 are found at raw_offset + 0x1F0, but 17 bytes there
// don't fit. After a section that is too short the search goes on to the next.
std::optional<std::size_t> layout::file_offset(std::uint32_t rva, std::uint32_t size) const {
  for (const section& s : sections) {
    if (rva < s.virtual_address) continue;
    const std::uint64_t into = rva - s.virtual_address;
    if (into + size <= s.raw_size) return s.raw_offset + into;
  }
  return std::nullopt;
}

namespace {

// The names an image exports, in the order of its export name table. Throws
// format_error for an export directory that lies outside the file.
std::vector<std::string> exported_names(std::span<const std::uint8_t> image, const layout& l) {
  const data_directory exports = l.directory(directory_export);
  if (exports.empty()) return {};
  constexpr std::uint32_t export_directory_size = 40;
  const auto directory = l.file_offset(exports.rva, export_directory_size);
  need(directory.has_value(), "the export directory lies outside the file");
  const std::uint32_t count = read_le32(image, *directory + 24);
  const std::uint32_t names_rva = read_le32(image, *directory + 32);
  // The limit also keeps count * 4 within 32 bits: it is at most 0x400000.
  need(count <= 0x100000, "the export directory names too many functions");
  const auto names = l.file_offset(names_rva, count * 4);
  need(count == 0 || names.has_value(), "the export name table lies outside the file");
  std::vector<std::string> result;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t name_rva = read_le32(image, *names + 4 * i);
    // The length isn't known yet, so only the first byte is looked up; the search for the closing
    // zero is then bounded by the end of the file.
    const auto at = l.file_offset(name_rva, 1);
    need(at.has_value(), "an exported name lies outside the file");
    const auto* begin = reinterpret_cast<const char*>(image.data() + *at);
    const auto* limit = reinterpret_cast<const char*>(image.data() + image.size());
    const auto* end = std::find(begin, limit, '\0');
    need(end != limit, "an exported name runs past the end of the file");
    result.emplace_back(begin, end);
  }
  return result;
}

}  // namespace

void check_dll_exporting(std::span<const std::uint8_t> image, std::string_view export_name) {
  const layout l = read_layout(image);
  need((l.characteristics & file_dll) != 0, "not a DLL (an executable image)");
  const std::vector<std::string> names = exported_names(image, l);
  need(std::find(names.begin(), names.end(), export_name) != names.end(),
       "the DLL exports no function named " + std::string(export_name));
}

layout check_program(std::span<const std::uint8_t> image) {
  layout l = read_layout(image);
  need((l.characteristics & file_dll) == 0, "a DLL, not a program");
  need(l.subsystem == subsystem_windows_gui || l.subsystem == subsystem_windows_console,
       "of subsystem " + std::to_string(l.subsystem) + ", neither a console nor a windows program");
  return l;
}

std::uint32_t checksum(std::span<const std::uint8_t> file, std::size_t checksum_offset) {
  // 64 bits leave room to add up all the words first, so carries are folded back only at the end:
  // 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF.
  std::uint64_t sum = 0;
  const std::size_t size = file.size();
  auto byte = [&](std::size_t at) -> std::uint32_t {
    if (at >= size || (at >= checksum_offset && at < checksum_offset + 4)) return 0;
    return file[at];
  };
  std::size_t at = 0;
  // Words clear of the checksum field and of the end of the file take the fast path.
  for (; at + 1 < size; at += 2) {
    // True for a word that shares at least one byte with the field, even if the field starts at an
    // odd offset. byte() then gives zero for the field's bytes and the real value for a neighbour.
    if (at + 1 >= checksum_offset && at < checksum_offset + 4)
      sum += byte(at) | byte(at + 1) << 8;
    else
      sum += read_le16(file, at);
  }
  // An odd last byte counts as the low half of a word whose high half is zero.
  if (at < size) sum += byte(at);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint32_t>(sum + size);
}

}  // namespace quarne::pe
