// What an ELF file asks of the dynamic loader, read from its headers and
// dynamic section without running it: the libraries it needs, its run paths,
// its interpreter, and the symbol versions it needs of each library.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "packer/errors.h"

namespace quarne::elf {

inline constexpr std::uint16_t machine_x86_64 = 62;
inline constexpr std::uint16_t machine_aarch64 = 183;

// A version a file needs of one library (.gnu.version_r): "GLIBC_2.34" of "libc.so.6".
struct needed_version {
  std::string library;
  std::string version;
};

struct dynamic_info {
  std::uint16_t machine = 0;
  std::uint16_t type = 0;       // ET_EXEC, ET_DYN
  std::string interpreter;      // PT_INTERP, empty without one
  std::vector<std::string> needed;  // DT_NEEDED, in order
  std::optional<std::string> rpath;    // DT_RPATH, as written (":" between folders)
  std::optional<std::string> runpath;  // DT_RUNPATH
  std::string soname;                  // DT_SONAME, empty without one
  std::vector<needed_version> versions;
  bool is_static() const { return interpreter.empty() && needed.empty(); }
};

// A program header, and the file offset of its entry in the table.
struct program_header {
  std::size_t at = 0;
  std::uint32_t type = 0;
  std::uint64_t offset = 0, vaddr = 0, filesz = 0, memsz = 0;
};
inline constexpr std::uint32_t pt_load = 1, pt_dynamic = 2, pt_interp = 3, pt_note = 4, pt_null = 0;
inline constexpr std::uint32_t pt_gnu_property = 0x6474e553;

// The program headers of a 64-bit little-endian ELF file. Throws
// format_error when they lie outside it.
std::vector<program_header> read_program_headers(std::span<const std::uint8_t> file);

// Reads a 64-bit little-endian ELF file. Throws format_error for one whose
// headers or dynamic section lie outside the file.
dynamic_info read_dynamic(std::span<const std::uint8_t> file);

// Compares two "NAME_a.b.c" versions of the same NAME by their numbers.
bool version_less(const std::string& a, const std::string& b);

}  // namespace quarne::elf
