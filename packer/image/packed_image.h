// A packed image read back for `quarne-pack list`, `extract` and `verify`:
// its headers, resources, attached data block and build settings. A Linux
// image is the launcher's ELF file, its attached block and the trailer that
// finds the block (format/linux_image.h); it has no PE headers or resources.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "packer/byte_order.h"
#include "packer/elf/linux_image.h"
#include "packer/image_platform.h"
#include "packer/pe/image.h"
#include "packer/pe/resource_reader.h"

namespace quarne {

struct packed_image {
  std::filesystem::path path;
  bytes file;
  image_platform platform = image_platform::windows;
  pe::layout layout;                          // a Windows image's
  std::vector<pe::resource_entry> resources;  // a Windows image's
  std::span<const std::uint8_t> launcher;     // a Linux image's ELF file, before its block
  elf::block_place block_place;               // a Linux image's, as its trailer records it
  std::size_t trailer_bytes = 0;              // a Linux image's trailer, its machine field included
  linux_machine machine = linux_machine::x86_64;  // as a Linux image's trailer says; a Windows image's
  std::span<const std::uint8_t> block;   // RT_RCDATA 27, or where a Linux image's trailer places it
  std::span<const std::uint8_t> splash;  // the splash picture's resource; empty without one
  // A Windows image's list of the entries --bundle-deps brought in
  // (format/brought_in_list.h), when it carries one.
  std::optional<std::span<const std::uint8_t>> brought_in_list;
  std::uint32_t stream_layout = 0;       // the settings block's (one frame without a block this packer reads)

  bool is_signed() const { return !layout.directory(pe::directory_certificate).empty(); }
};

// Reads an image. Throws input_error naming the file for one that cannot be
// read, is neither a PE32+ x86-64 image nor an ELF file, carries no attached
// data, or (a Linux image) whose trailer places its block outside the file.
packed_image load_packed_image(const std::filesystem::path& path);

// The build settings an image carries, as far as it carries them.
struct image_settings {
  std::string company, product, version, internal_name, manifest_name;
  std::string target, image_id;  // from the launcher's settings block; empty without one
  std::string main_kind;         // "dll" or "program", from the same block; empty without one
  std::string subsystem;         // "windows", "console" or the header's number; empty for Linux
  // For a reused target: the spec with {COMPANY}, {PRODUCT}, {VERSION} and
  // {IMAGE_ID} filled in from the settings block, the folder every start of
  // this image takes; empty otherwise.
  std::string reused_folder;
};
image_settings read_image_settings(const packed_image& image);

// The entries of the attached data in stored order, as the launcher reads
// them (contents skipped).
struct entry_listing {
  std::u16string name;
  std::uint64_t size = 0;
  std::uint64_t flags = 0;  // a Linux image's entry flags
  std::string link_target;  // a Linux link entry's content
  std::int64_t time = 0;    // with entry_flag_time: the modification time, nanoseconds since 1970
};
struct block_listing {
  std::vector<entry_listing> entries;
  std::uint64_t content_total = 0;  // the entries' sizes
  std::uint64_t stream_size = 0;    // the entry stream up to its terminator
  std::uint64_t frame_size = 0;     // compressed
  std::uint64_t window_size = 0;    // the largest frame's
  std::size_t frames = 1;
  std::uint64_t dictionary_size = 0;  // the frames' shared dictionary (frame 0's content); 0 without one
  bool content_checksum = false;
};
// Throws attached_error when the block cannot be read to the frame's end.
block_listing list_block(const packed_image& image);

}  // namespace quarne
