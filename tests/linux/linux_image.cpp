#include "tests/linux/linux_image.h"

#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "format/attached_data.h"
#include "format/settings_block.h"
#include "packer/stream/block_encoder.h"

namespace quarne::test {
namespace {

std::u16string entry_name(const std::string& name) {
  std::u16string wide;
  // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended into 0xFFxx.
  for (char c : name) wide += c == '/' ? u'\\' : static_cast<char16_t>(static_cast<unsigned char>(c));
  return wide;
}

// Overwrites count existing bytes, low byte first: 0x0102 in 4 bytes gives 02 01 00 00.
void put(bytes& out, std::size_t at, std::uint64_t value, int count) {
  for (int i = 0; i < count; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void append(bytes& out, std::uint64_t value, int count) {
  out.resize(out.size() + count);
  put(out, out.size() - count, value, count);
}

// The settings block of the launcher's file, found by its magic (once).
void put_text(bytes& image, std::size_t field, std::size_t capacity, const std::string& text) {
  // Capacity counts 16-bit units, hence the doubling; clearing the whole field leaves nothing of a
  // longer earlier text.
  std::memset(image.data() + field, 0, 2 * capacity);
  for (std::size_t i = 0; i < text.size(); ++i) put(image, field + 2 * i, static_cast<unsigned char>(text[i]), 2);
}

void patch_settings(bytes& image, const linux_image_options& options, std::uint32_t layout) {
  std::size_t found = image.size();
  // The scan goes on after a match so that a second magic is noticed; image.size() stands for "not
  // found".
  for (std::size_t at = 0; at + sizeof settings_block_magic <= image.size(); ++at)
    if (std::memcmp(image.data() + at, settings_block_magic, sizeof settings_block_magic) == 0) {
      if (found != image.size()) throw std::runtime_error("two settings blocks in the launcher");
      found = at;
    }
  if (found == image.size()) throw std::runtime_error("no settings block in the launcher");
  put_text(image, found + offsetof(settings_block, target), settings_target_capacity, options.target);
  put_text(image, found + offsetof(settings_block, image_id), settings_image_id_capacity, options.image_id);
  put(image, found + offsetof(settings_block, main_kind), main_kind_program, 4);
  put(image, found + offsetof(settings_block, stream_layout), layout, 4);
}

frame_options at_level(int level) {
  frame_options options;
  options.level = level;
  options.workers = 2;  // the same frame, sooner
  return options;
}

bytes records(const std::vector<linux_entry>& entries, std::size_t first, std::size_t count, bool last) {
  bytes stream;
  for (std::size_t i = first; i < first + count; ++i) {
    // Size and flags share one number, so flags must lie in bits that no content size reaches.
    append_entry_header(stream, entry_name(entries[i].name), entries[i].content.size() | entries[i].flags);
    stream.insert(stream.end(), entries[i].content.begin(), entries[i].content.end());
  }
  if (last) append_terminator(stream);
  return stream;
}

}  // namespace

bytes linux_image(const bytes& launcher, const std::vector<linux_entry>& entries, const linux_image_options& options) {
  bytes image = launcher;
  patch_settings(image, options, options.frames.empty() ? stream_layout_one_frame : stream_layout_frame_table);
  bytes block(attached_header, attached_header + attached_header_size);
  if (options.frames.empty()) {
    bytes frame = compress_frame(records(entries, 0, entries.size(), true), at_level(options.level));
    block.insert(block.end(), frame.begin(), frame.end());
  } else {
    append(block, options.frames.size(), frame_table_count_bytes);
    std::vector<bytes> frames;
    std::size_t first = 0;
    for (std::size_t k = 0; k < options.frames.size(); ++k) {
      bytes stream = records(entries, first, options.frames[k], k + 1 == options.frames.size());
      frames.push_back(compress_frame(stream, at_level(options.level)));
      append(block, frames.back().size(), 8);
      append(block, stream.size(), 8);
      append(block, first, 4);
      append(block, options.frames[k], 4);
      first += options.frames[k];
    }
    for (const bytes& frame : frames) block.insert(block.end(), frame.begin(), frame.end());
  }
  std::uint64_t offset = image.size();
  image.insert(image.end(), block.begin(), block.end());
  // The machine field: the launcher's own, from its ELF header's e_machine.
  bytes machine_field(linux_machine_field_bytes, 0);
  machine_field[linux_machine_field_machine_at] = launcher.at(18);
  machine_field[linux_machine_field_machine_at + 1] = launcher.at(19);
  image.insert(image.end(), machine_field.begin(), machine_field.end());
  append(image, offset, 8);
  append(image, block.size(), 8);
  image.insert(image.end(), linux_trailer_magic, linux_trailer_magic + sizeof linux_trailer_magic);
  return image;
}

}  // namespace quarne::test
