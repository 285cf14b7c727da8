// Reading the headers of a PE32+ x86-64 image: where its header fields and
// sections are, so that a writer can patch them, and what a DLL exports.
// Nothing here changes bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "packer/byte_order.h"
#include "packer/errors.h"

namespace quarne::pe {

inline constexpr std::uint16_t machine_amd64 = 0x8664;
inline constexpr std::uint16_t optional_magic_pe32_plus = 0x20B;
inline constexpr std::size_t section_header_size = 40;
inline constexpr std::size_t data_directory_size = 8;

// Data directory indexes.
inline constexpr unsigned directory_export = 0;
inline constexpr unsigned directory_resource = 2;
inline constexpr unsigned directory_certificate = 4;

// COFF characteristics.
inline constexpr std::uint16_t file_dll = 0x2000;

// Subsystems (the optional header's Subsystem field).
inline constexpr std::uint16_t subsystem_windows_gui = 2;
inline constexpr std::uint16_t subsystem_windows_console = 3;

// Section characteristics.
inline constexpr std::uint32_t section_initialized_data = 0x00000040;
inline constexpr std::uint32_t section_readable = 0x40000000;

// Offsets inside the optional header (PE32+).
inline constexpr std::size_t opt_size_of_initialized_data = 8;
inline constexpr std::size_t opt_section_alignment = 32;
inline constexpr std::size_t opt_file_alignment = 36;
inline constexpr std::size_t opt_size_of_image = 56;
inline constexpr std::size_t opt_size_of_headers = 60;
inline constexpr std::size_t opt_checksum = 64;
inline constexpr std::size_t opt_subsystem = 68;
inline constexpr std::size_t opt_number_of_directories = 108;
inline constexpr std::size_t opt_directories = 112;

struct section {
  std::string name;  // up to 8 bytes, without padding zeros
  std::uint32_t virtual_size = 0;
  std::uint32_t virtual_address = 0;
  std::uint32_t raw_size = 0;
  std::uint32_t raw_offset = 0;
  std::uint32_t characteristics = 0;

  // The end of its pages in memory: the larger of the virtual and raw sizes.
  std::uint64_t virtual_end() const;
  std::uint64_t raw_end() const { return std::uint64_t{raw_offset} + raw_size; }
};

struct data_directory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
  bool empty() const { return rva == 0 && size == 0; }
};

// The header fields and sections of an image, with the file offsets of the
// fields a writer changes. Every offset and range has been checked against
// the file size.
struct layout {
  std::size_t file_size = 0;
  std::size_t coff_header = 0;       // just after "PE\0\0"
  std::size_t optional_header = 0;
  std::size_t section_table = 0;
  std::uint16_t number_of_sections = 0;
  std::uint16_t characteristics = 0;  // COFF
  std::uint16_t subsystem = 0;
  std::uint32_t symbol_table_offset = 0;
  std::uint32_t number_of_symbols = 0;
  std::uint32_t section_alignment = 0;
  std::uint32_t file_alignment = 0;
  std::uint32_t size_of_headers = 0;
  std::uint32_t size_of_initialized_data = 0;
  std::uint32_t number_of_directories = 0;
  std::vector<data_directory> directories;
  std::vector<section> sections;  // in section table order

  std::size_t number_of_sections_offset() const { return coff_header + 2; }
  std::size_t field_offset(std::size_t optional_header_field) const { return optional_header + optional_header_field; }
  std::size_t directory_offset(unsigned index) const;  // requires index < number_of_directories
  std::size_t section_header_offset(std::size_t index) const { return section_table + index * section_header_size; }
  data_directory directory(unsigned index) const;    // empty when the image has fewer directories

  // The end of the raw data of every section (at least the end of the headers).
  std::uint64_t end_of_section_data() const;
  // The file offset of size bytes at rva, when they lie in one section's raw data.
  std::optional<std::size_t> file_offset(std::uint32_t rva, std::uint32_t size) const;
};

// Reads the headers of a PE32+ x86-64 image. Throws format_error.
layout read_layout(std::span<const std::uint8_t> image);

// Throws format_error saying why, unless image is a PE32+ x86-64 DLL that
// exports a function named export_name.
void check_dll_exporting(std::span<const std::uint8_t> image, std::string_view export_name);

// Throws format_error saying why, unless image is a PE32+ x86-64 executable
// (not a DLL) of the console or the windows subsystem. Returns its layout.
layout check_program(std::span<const std::uint8_t> image);

// The PE checksum: the 16-bit folded sum of the file's little-endian words,
// the checksum field counted as zero, plus the file size.
std::uint32_t checksum(std::span<const std::uint8_t> file, std::size_t checksum_offset);

std::uint64_t align_up(std::uint64_t value, std::uint32_t alignment);

}  // namespace quarne::pe
