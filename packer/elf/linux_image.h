// The Linux side of the packer's image formats: what a main must be to make
// a Linux image (an ELF executable for x86-64 or a "#!" script), and the
// trailer at the very end of a Linux image that finds its attached block
// (format/linux_image.h). Nothing here reads or writes files.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "packer/byte_order.h"
#include "packer/errors.h"

namespace quarne::elf {

// The bytes of a file's start that tell what it is: the ELF header of a
// 64-bit file.
inline constexpr std::size_t header_bytes = 64;

// The start of an ELF file, of a "#!" script, of a PE image ("MZ").
bool is_elf(std::span<const std::uint8_t> head);
bool is_script(std::span<const std::uint8_t> head);
bool is_pe(std::span<const std::uint8_t> head);

// Why head, the start of an ELF file (at least header_bytes of it when the
// file is that long), is no executable for x86-64 Linux (a 64-bit
// little-endian ELF of machine 62, of type ET_EXEC or ET_DYN), or an empty
// string when it is one.
std::string program_problem(std::span<const std::uint8_t> head);

// Where the attached block of a Linux image lies in its file.
struct block_place {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// The trailer that ends an image whose block lies at place.
bytes trailer(block_place place);

// The block's place that a Linux image's trailer records. Throws
// format_error for a file that ends in no trailer, or one whose block does
// not lie inside the file before the trailer.
block_place read_trailer(std::span<const std::uint8_t> file);

}  // namespace quarne::elf
