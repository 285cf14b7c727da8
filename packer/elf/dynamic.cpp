#include "packer/elf/dynamic.h"

#include <algorithm>
#include <charconv>

#include "packer/byte_order.h"
#include "packer/elf/linux_image.h"

namespace quarne::elf {

namespace {

// ELF64 header, program header and dynamic entry fields.
constexpr std::size_t type_at = 16, machine_at = 18, phoff_at = 32, phentsize_at = 54, phnum_at = 56;
constexpr std::size_t program_header_size = 56;
constexpr std::uint64_t dt_null = 0, dt_needed = 1, dt_strtab = 5, dt_strsz = 10, dt_soname = 14, dt_rpath = 15,
                        dt_runpath = 29, dt_verneed = 0x6ffffffe, dt_verneednum = 0x6fffffff;
// Bounds on what a sane file holds, so that a damaged one cannot make the walk long.
constexpr std::uint64_t most_program_headers = 4096, most_verneed = 4096;

void need(bool condition, const std::string& message) {
  if (!condition) throw format_error(message);
}

struct reader {
  std::span<const std::uint8_t> file;
  std::vector<program_header> segments;

  bool fits(std::uint64_t offset, std::uint64_t size) const {
    return offset <= file.size() && size <= file.size() - offset;
  }
  // The file offset of an address the loaded segments map from the file.
  std::optional<std::uint64_t> offset_of(std::uint64_t address) const {
    for (const program_header& s : segments)
      if (s.type == pt_load && address >= s.vaddr && address - s.vaddr < s.filesz) return s.offset + (address - s.vaddr);
    return std::nullopt;
  }
  // A string that starts at offset and ends before limit.
  std::string text(std::uint64_t offset, std::uint64_t limit) const {
    limit = std::min<std::uint64_t>(limit, file.size());
    need(offset < limit, "a string of the dynamic section lies outside the file");
    const auto* begin = reinterpret_cast<const char*>(file.data() + offset);
    const auto* end = std::find(begin, reinterpret_cast<const char*>(file.data() + limit), '\0');
    need(end != reinterpret_cast<const char*>(file.data() + limit), "a string of the dynamic section is not ended");
    return std::string(begin, end);
  }
};

}  // namespace

std::vector<program_header> read_program_headers(std::span<const std::uint8_t> file) {
  need(is_elf(file) && file.size() >= header_bytes, "not an ELF file");
  need(file[4] == 2 && file[5] == 1, "not a 64-bit little-endian ELF file");
  const std::uint64_t phoff = read_le64(file, phoff_at);
  const std::uint16_t phentsize = read_le16(file, phentsize_at), phnum = read_le16(file, phnum_at);
  need(phnum <= most_program_headers && (phnum == 0 || phentsize >= program_header_size) && phoff <= file.size() &&
           std::uint64_t{phnum} * phentsize <= file.size() - phoff,
       "the program headers lie outside the file");
  std::vector<program_header> headers;
  for (std::uint16_t i = 0; i < phnum; ++i) {
    const std::size_t at = phoff + std::size_t{i} * phentsize;
    headers.push_back({at, read_le32(file, at), read_le64(file, at + 8), read_le64(file, at + 16),
                       read_le64(file, at + 32), read_le64(file, at + 40)});
  }
  return headers;
}

dynamic_info read_dynamic(std::span<const std::uint8_t> file) {
  dynamic_info info;
  reader r{file, read_program_headers(file)};
  info.type = read_le16(file, type_at);
  info.machine = read_le16(file, machine_at);
  std::optional<program_header> dynamic;
  for (const program_header& s : r.segments) {
    if (s.type == pt_interp) {
      need(r.fits(s.offset, s.filesz) && s.filesz > 0, "the interpreter's name lies outside the file");
      info.interpreter = r.text(s.offset, s.offset + s.filesz);
    }
    if (s.type == pt_dynamic) dynamic = s;
  }
  if (!dynamic) return info;
  need(r.fits(dynamic->offset, dynamic->filesz), "the dynamic section lies outside the file");

  std::uint64_t strtab = 0, strsz = 0, verneed = 0, verneednum = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> entries;
  for (std::uint64_t at = dynamic->offset; at + 16 <= dynamic->offset + dynamic->filesz; at += 16) {
    const std::uint64_t tag = read_le64(file, at), value = read_le64(file, at + 8);
    if (tag == dt_null) break;
    if (tag == dt_strtab) strtab = value;
    else if (tag == dt_strsz) strsz = value;
    else if (tag == dt_verneed) verneed = value;
    else if (tag == dt_verneednum) verneednum = value;
    else entries.emplace_back(tag, value);
  }
  const std::optional<std::uint64_t> strings = r.offset_of(strtab);
  need(strings.has_value() || entries.empty(), "the dynamic string table lies outside the file");
  if (!strings) return info;
  const std::uint64_t strings_end = strsz != 0 ? *strings + strsz : file.size();
  const auto string_at = [&](std::uint64_t index) { return r.text(*strings + index, strings_end); };
  for (const auto& [tag, value] : entries) {
    if (tag == dt_needed) info.needed.push_back(string_at(value));
    else if (tag == dt_rpath) info.rpath = string_at(value);
    else if (tag == dt_runpath) info.runpath = string_at(value);
    else if (tag == dt_soname) info.soname = string_at(value);
  }
  // Elf64_Verneed {vn_version u16, vn_cnt u16, vn_file u32, vn_aux u32, vn_next u32},
  // Elf64_Vernaux {vna_hash u32, vna_flags u16, vna_other u16, vna_name u32, vna_next u32}.
  if (verneed != 0 && verneednum <= most_verneed) {
    const std::optional<std::uint64_t> first = r.offset_of(verneed);
    need(first.has_value(), "the version needs lie outside the file");
    std::uint64_t at = *first;
    for (std::uint64_t n = 0; n < verneednum; ++n) {
      need(r.fits(at, 16), "a version need lies outside the file");
      const std::uint16_t count = read_le16(file, at + 2);
      const std::string library = string_at(read_le32(file, at + 4));
      std::uint64_t aux = at + read_le32(file, at + 8);
      for (std::uint16_t k = 0; k < count; ++k) {
        need(r.fits(aux, 16), "a version need lies outside the file");
        info.versions.push_back({library, string_at(read_le32(file, aux + 8))});
        const std::uint32_t next = read_le32(file, aux + 12);
        if (next == 0) break;
        aux += next;
      }
      const std::uint32_t next = read_le32(file, at + 12);
      if (next == 0) break;
      at += next;
    }
  }
  return info;
}

bool version_less(const std::string& a, const std::string& b) {
  const auto numbers = [](const std::string& text) {
    std::vector<unsigned> parts;
    std::size_t at = text.find('_');
    at = at == std::string::npos ? 0 : at + 1;
    while (at < text.size()) {
      unsigned value = 0;
      const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value);
      if (error != std::errc{}) break;
      parts.push_back(value);
      at = static_cast<std::size_t>(end - text.data()) + 1;
    }
    return parts;
  };
  return numbers(a) < numbers(b);
}

}  // namespace quarne::elf
