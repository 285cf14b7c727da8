#include "packer/elf/linux_image.h"

#include <algorithm>
#include <cstring>

#include "format/linux_image.h"

namespace quarne::elf {

namespace {

// ELF header fields (64-bit).
constexpr std::size_t ident_class = 4, ident_data = 5;
constexpr std::uint8_t class_64 = 2, data_little_endian = 1;
constexpr std::size_t type_at = 16, machine_at = 18;
constexpr std::uint16_t type_relocatable = 1, type_executable = 2, type_shared = 3, type_core = 4;

bool starts_with(std::span<const std::uint8_t> head, const void* magic, std::size_t size) {
  return head.size() >= size && std::memcmp(head.data(), magic, size) == 0;
}

std::string type_text(std::uint16_t type) {
  switch (type) {
    case type_relocatable: return "a relocatable object (ET_REL)";
    case type_core: return "a core dump (ET_CORE)";
    default: return "of type " + std::to_string(type);
  }
}

}  // namespace

bool is_elf(std::span<const std::uint8_t> head) { return starts_with(head, linux_elf_magic, sizeof linux_elf_magic); }
bool is_script(std::span<const std::uint8_t> head) {
  return starts_with(head, linux_script_magic, sizeof linux_script_magic);
}
bool is_pe(std::span<const std::uint8_t> head) { return starts_with(head, "MZ", 2); }

std::string program_problem(std::span<const std::uint8_t> head) {
  if (!is_elf(head)) return "not an ELF file";
  if (head.size() < header_bytes) return "an ELF file cut short in its header";
  if (head[ident_class] != class_64 || head[ident_data] != data_little_endian)
    return "not a 64-bit little-endian ELF file, so not for x86-64";
  const std::uint16_t machine = read_le16(head, machine_at);
  if (machine != linux_elf_machine_x86_64)
    return "an ELF file for machine " + std::to_string(machine) + ", not x86-64 (" +
           std::to_string(linux_elf_machine_x86_64) + ")";
  const std::uint16_t type = read_le16(head, type_at);
  if (type != type_executable && type != type_shared)
    return "an ELF file " + type_text(type) + ", not an executable (ET_EXEC or ET_DYN)";
  return "";
}

bytes trailer(block_place place) {
  bytes out;
  append_le64(out, place.offset);
  append_le64(out, place.size);
  out.insert(out.end(), std::begin(linux_trailer_magic), std::end(linux_trailer_magic));
  return out;
}

block_place read_trailer(std::span<const std::uint8_t> file) {
  if (file.size() < linux_trailer_bytes ||
      std::memcmp(file.data() + file.size() - linux_trailer_bytes + linux_trailer_magic_at, linux_trailer_magic,
                  sizeof linux_trailer_magic) != 0)
    throw format_error(std::string("the file does not end in a Linux image's trailer (magic \"") +
                       linux_trailer_magic + "\")");
  const std::span<const std::uint8_t> end = file.last(linux_trailer_bytes);
  const block_place place{read_le64(end, linux_trailer_block_offset_at), read_le64(end, linux_trailer_block_size_at)};
  const std::uint64_t before_trailer = file.size() - linux_trailer_bytes;
  if (place.size == 0)
    throw format_error("the trailer names an empty attached block at " + std::to_string(place.offset) +
                       ", which holds no header");
  if (!linux_block_place_is_valid(place.offset, place.size, file.size()))
    throw format_error("the trailer places the attached block at " + std::to_string(place.offset) + ", " +
                       std::to_string(place.size) + " bytes long, beyond the " + std::to_string(before_trailer) +
                       " bytes before the trailer");
  return place;
}

}  // namespace quarne::elf
