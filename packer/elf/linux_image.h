// The Linux side of the packer's image formats: what a main must be to make
// a Linux image (an ELF executable for x86-64 or aarch64, or a "#!" script),
// and the trailer at the very end of a Linux image that finds its attached
// block and says which machine the image is for (format/linux_image.h).
// Nothing here reads or writes files.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "packer/byte_order.h"
#include "packer/errors.h"
#include "packer/image_platform.h"

namespace quarne::elf {

// The bytes of a file's start that tell what it is: the ELF header of a
// 64-bit file.
inline constexpr std::size_t header_bytes = 64;

// The start of an ELF file, of a "#!" script, of a PE image ("MZ").
bool is_elf(std::span<const std::uint8_t> head);
bool is_script(std::span<const std::uint8_t> head);
bool is_pe(std::span<const std::uint8_t> head);

// The machine of a 64-bit little-endian ELF header, when there is a
// launcher for it; nullopt otherwise.
std::optional<linux_machine> machine_of(std::span<const std::uint8_t> head);
// An ELF machine number (e_machine) as a launcher's machine, and back.
std::optional<linux_machine> machine_of_number(std::uint16_t machine);
std::uint16_t machine_number(linux_machine machine);

// Why head, the start of an ELF file (at least header_bytes of it when the
// file is that long), is no executable for x86-64 or aarch64 Linux (a 64-bit
// little-endian ELF of machine 62 or 183, of type ET_EXEC or ET_DYN), or an
// empty string when it is one. Another machine is named (i386, armhf,
// riscv64, ...).
std::string program_problem(std::span<const std::uint8_t> head);

// Where the attached block of a Linux image lies in its file.
struct block_place {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// The trailer that ends an image for machine whose block lies at place.
bytes trailer(block_place place, linux_machine machine);

// What a Linux image's trailer records: the block's place, the machine
// (x86-64 for the first images, whose trailer has no machine field), and
// the trailer's own size.
struct trailer_facts {
  block_place block;
  linux_machine machine = linux_machine::x86_64;
  std::size_t bytes = 0;
};

// Throws format_error for a file that ends in no trailer, one whose machine
// field names no launcher's machine, or one whose block does not lie inside
// the file before the trailer.
trailer_facts read_trailer(std::span<const std::uint8_t> file);

}  // namespace quarne::elf
