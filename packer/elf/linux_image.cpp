#include "packer/elf/linux_image.h"

#include <algorithm>
#include <cstring>

#include "format/linux_image.h"

namespace quarne::elf {

namespace {

// ELF header fields (the same places in 32- and 64-bit files).
constexpr std::size_t ident_class = 4, ident_data = 5;
constexpr std::uint8_t class_32 = 1, class_64 = 2, data_little_endian = 1, data_big_endian = 2;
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

// What Debian calls the machines a main is most often built for instead.
std::string other_machine_name(std::uint16_t machine, std::uint8_t elf_class) {
  switch (machine) {
    case 3: return "i386";
    case 8: return "MIPS";
    case 20: return "32-bit PowerPC";
    case 21: return "ppc64";
    case 22: return "s390x";
    case 40: return "32-bit ARM (armhf, armel)";
    case 62: return "x32 (x86-64 with 32-bit pointers)";
    case 183: return "aarch64 with 32-bit pointers (ILP32)";
    case 243: return elf_class == class_32 ? "riscv32" : "riscv64";
    case 258: return "loongarch64";
    default: return "machine " + std::to_string(machine);
  }
}

}  // namespace

bool is_elf(std::span<const std::uint8_t> head) { return starts_with(head, linux_elf_magic, sizeof linux_elf_magic); }
bool is_script(std::span<const std::uint8_t> head) {
  return starts_with(head, linux_script_magic, sizeof linux_script_magic);
}
bool is_pe(std::span<const std::uint8_t> head) { return starts_with(head, "MZ", 2); }

std::optional<linux_machine> machine_of_number(std::uint16_t machine) {
  if (machine == linux_elf_machine_x86_64) return linux_machine::x86_64;
  if (machine == linux_elf_machine_aarch64) return linux_machine::aarch64;
  return std::nullopt;
}

std::uint16_t machine_number(linux_machine machine) {
  return machine == linux_machine::aarch64 ? linux_elf_machine_aarch64 : linux_elf_machine_x86_64;
}

std::optional<linux_machine> machine_of(std::span<const std::uint8_t> head) {
  if (!is_elf(head) || head.size() < header_bytes || head[ident_class] != class_64 ||
      head[ident_data] != data_little_endian)
    return std::nullopt;
  return machine_of_number(read_le16(head, machine_at));
}

std::string program_problem(std::span<const std::uint8_t> head) {
  if (!is_elf(head)) return "not an ELF file";
  if (head.size() < machine_at + 2) return "an ELF file cut short in its header";
  const bool big_endian = head[ident_data] == data_big_endian;
  const std::uint16_t machine =
      big_endian ? static_cast<std::uint16_t>(head[machine_at] << 8 | head[machine_at + 1]) : read_le16(head, machine_at);
  if (head[ident_class] != class_64 || head[ident_data] != data_little_endian || !machine_of_number(machine)) {
    const std::optional<linux_machine> known = machine_of_number(machine);
    const std::string name = known && head[ident_class] == class_64 ? std::string(machine_name(*known))
                                                                     : other_machine_name(machine, head[ident_class]);
    return "an ELF file for " + name + (big_endian ? ", big-endian" : "") + " (machine " +
           std::to_string(machine) + "); Linux images are made for x86-64 and aarch64";
  }
  if (head.size() < header_bytes) return "an ELF file cut short in its header";
  const std::uint16_t type = read_le16(head, type_at);
  if (type != type_executable && type != type_shared)
    return "an ELF file " + type_text(type) + ", not an executable (ET_EXEC or ET_DYN)";
  return "";
}

bytes trailer(block_place place, linux_machine machine) {
  bytes out(linux_machine_field_bytes, 0);
  write_le16(out, linux_machine_field_machine_at, machine_number(machine));
  append_le64(out, place.offset);
  append_le64(out, place.size);
  out.insert(out.end(), std::begin(linux_trailer_magic), std::end(linux_trailer_magic));
  return out;
}

trailer_facts read_trailer(std::span<const std::uint8_t> file) {
  // The whole trailer's size, as its magic says; 0: no trailer.
  const std::size_t whole =
      file.size() < linux_trailer_bytes ? 0 : linux_trailer_size_for(file.last(sizeof linux_trailer_magic).data());
  trailer_facts facts;
  if (whole == linux_trailer_bytes + linux_machine_field_bytes) {
    facts.bytes = whole;
    if (file.size() < facts.bytes) throw format_error("the file is shorter than a Linux image's trailer");
    const std::uint16_t machine = read_le16(file.last(facts.bytes), linux_machine_field_machine_at);
    const std::optional<linux_machine> known = machine_of_number(machine);
    if (!known)
      throw format_error("the trailer says the image is for machine " + std::to_string(machine) +
                         ", which is neither x86-64 (" + std::to_string(linux_elf_machine_x86_64) + ") nor aarch64 (" +
                         std::to_string(linux_elf_machine_aarch64) + ")");
    facts.machine = *known;
  } else if (whole == linux_trailer_bytes) {
    facts.bytes = whole;  // the first images: x86-64 only
  } else {
    throw format_error(std::string("the file does not end in a Linux image's trailer (magic \"") +
                       linux_trailer_magic + "\" or \"" + linux_trailer_magic_without_machine + "\")");
  }
  const std::span<const std::uint8_t> end = file.last(linux_trailer_bytes);
  facts.block = {read_le64(end, linux_trailer_block_offset_at), read_le64(end, linux_trailer_block_size_at)};
  const std::uint64_t before_trailer = file.size() - facts.bytes;
  if (facts.block.size == 0)
    throw format_error("the trailer names an empty attached block at " + std::to_string(facts.block.offset) +
                       ", which holds no header");
  if (!linux_block_place_is_valid(facts.block.offset, facts.block.size, before_trailer))
    throw format_error("the trailer places the attached block at " + std::to_string(facts.block.offset) + ", " +
                       std::to_string(facts.block.size) + " bytes long, beyond the " + std::to_string(before_trailer) +
                       " bytes before the trailer");
  return facts;
}

}  // namespace quarne::elf
