#include "packer/resources/settings_patch.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "format/settings_block.h"
#include "packer/byte_order.h"
#include "packer/errors.h"
#include "packer/elf/linux_image.h"
#include "packer/pe/image.h"
#include "packer/text/utf.h"

namespace quarne {

namespace {

// The layout the launcher is built with (a Windows x86-64 image) is the one
// this host sees: no padding, little-endian.
static_assert(offsetof(settings_block, layout_version) == 16);
// The capacities count UTF-16 units, terminator included, hence the factor 2 for bytes.
static_assert(offsetof(settings_block, company) == 20);
static_assert(offsetof(settings_block, product) == 20 + 2 * settings_company_capacity);
static_assert(offsetof(settings_block, version) == 20 + 2 * (settings_company_capacity + settings_product_capacity));
static_assert(offsetof(settings_block, target) ==
              20 + 2 * (settings_company_capacity + settings_product_capacity + settings_version_capacity));
static_assert(offsetof(settings_block, image_id) == offsetof(settings_block, target) + 2 * settings_target_capacity);
static_assert(offsetof(settings_block, main_kind) == offsetof(settings_block, image_id) + 2 * settings_image_id_capacity);
static_assert(offsetof(settings_block, stream_layout) == offsetof(settings_block, main_kind) + 4);
// Also rules out padding at the end, so sizeof is the exact room find_settings_block asks for.
static_assert(sizeof(settings_block) == offsetof(settings_block, stream_layout) + 4);

// The layout before the main kind and the stream layout: read (a DLL main,
// one frame), never written.
constexpr std::uint32_t older_layout_version = 2;
// The fields before main_kind have the same offsets in both layouts, so one set of offsets reads
// either.
constexpr std::size_t older_layout_size = offsetof(settings_block, main_kind);

// option only names the value in the error. The length is checked before the first byte changes,
// so a value that is too long leaves its field as it was.
void write_field(std::span<std::uint8_t> field, const std::string& option, const std::string& value) {
  const std::u16string text = utf8_to_utf16(value);
  const std::size_t capacity = field.size() / 2;
  // The 1 is the terminator: a field of 64 bytes has a capacity of 32 units and takes at most 31
  // of text.
  if (text.size() + 1 > capacity)
    throw setting_error(option + " is " + std::to_string(text.size()) + " UTF-16 units long; at most " +
                        std::to_string(capacity - 1) + " fit");
  // The loop below writes no zero of its own; the terminator comes from this fill.
  std::fill(field.begin(), field.end(), 0);
  for (std::size_t i = 0; i < text.size(); ++i) write_le16(field, 2 * i, text[i]);
}

// The file offset of the image's one settings block, and its layout version.
// Throws input_error when there is none, more than one, or one of a layout
// version this packer does not read (writing: does not write).
struct found_block {
  // Counted from the start of the image, not of the section.
  std::size_t at = 0;
  std::uint32_t version = 0;
};
// Where the block may lie: a PE image's sections' raw data, or the whole of
// an ELF launcher (its file up to the attached block, in a Linux image).
std::vector<std::span<const std::uint8_t>> searched_data(std::span<const std::uint8_t> image) {
  if (elf::is_elf(image)) return {image};
  // The spans must point into image itself: find_settings_block subtracts data pointers to turn a
  // match into a file offset.
  std::vector<std::span<const std::uint8_t>> data;
  for (const pe::section& s : pe::read_layout(image).sections) data.push_back(image.subspan(s.raw_offset, s.raw_size));
  return data;
}

found_block find_settings_block(std::span<const std::uint8_t> image, bool for_writing) {
  const std::span<const std::uint8_t> magic(reinterpret_cast<const std::uint8_t*>(settings_block_magic),
                                            sizeof settings_block_magic);
  std::size_t found = 0, count = 0, room = 0;
  for (const std::span<const std::uint8_t> data : searched_data(image)) {
    // The search goes on one byte after a match, not after the block, so a second magic inside the
    // block counts as a duplicate too.
    for (auto at = data.begin(); (at = std::search(at, data.end(), magic.begin(), magic.end())) != data.end(); ++at) {
      ++count;
      found = static_cast<std::size_t>(data.data() - image.data()) + static_cast<std::size_t>(at - data.begin());
      // Measured to the end of this section's data, so a block may not run on into whatever
      // follows in the file.
      room = static_cast<std::size_t>(data.end() - at);
    }
  }
  const std::string magic_text = "(magic \"" + std::string(settings_block_magic) + "\")";
  if (count == 0) throw input_error("no build settings block " + magic_text + (elf::is_elf(image) ? "" : " in its sections"));
  if (count > 1)
    throw input_error(std::to_string(count) + " build settings blocks " + magic_text + "; it must have one");
  // With less room than the smaller layout needs, the version is not read and the size check below
  // throws.
  const std::uint32_t version =
      room >= older_layout_size ? read_le32(image, found + offsetof(settings_block, layout_version)) : 0;
  const bool readable = version == settings_block_layout_version || (!for_writing && version == older_layout_version);
  // Only an older block being read may be the shorter size. A block of an unknown version needs
  // the full size, and is reported as cut short before its version is looked at.
  if (room < (readable && version == older_layout_version ? older_layout_size : sizeof(settings_block)))
    throw input_error("the build settings block is cut short by the end of its section");
  if (!readable)
    throw input_error("build settings block of layout version " + std::to_string(version) + "; this packer " +
                      (for_writing ? "writes " : "reads " + std::to_string(older_layout_version) + " and ") +
                      std::to_string(settings_block_layout_version));
  return {found, version};
}

// A field's text up to its terminator, as UTF-8.
std::string read_field(std::span<const std::uint8_t> field) {
  std::u16string text;
  // A field without a zero gives all of its units.
  for (std::size_t i = 0; i + 1 < field.size(); i += 2) {
    const char16_t unit = read_le16(field, i);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return utf16_to_utf8(text);
}

}  // namespace

void patch_settings(std::span<std::uint8_t> image, const product_settings& settings) {
  const std::size_t at = find_settings_block(image, true).at;
  auto field = [&](std::size_t offset, std::size_t capacity) { return image.subspan(at + offset, 2 * capacity); };
  write_field(field(offsetof(settings_block, company), settings_company_capacity), "--company", settings.company);
  write_field(field(offsetof(settings_block, product), settings_product_capacity), "--product",
              block_product_of(settings));
  write_field(field(offsetof(settings_block, version), settings_version_capacity), "--version",
              settings.version.text());
  write_field(field(offsetof(settings_block, target), settings_target_capacity), "--target", settings.target);
  write_le32(image, at + offsetof(settings_block, main_kind), settings.main_kind);
}

settings_block_strings read_settings_block(std::span<const std::uint8_t> image) {
  const auto [at, version] = find_settings_block(image, false);
  const bool older = version == older_layout_version;
  // The values fill settings_block_strings by position, so their order must follow its
  // declaration. The last two lie past the end of an older block, where the bytes belong to
  // something else, so they are given fixed values instead.
  return {read_field(image.subspan(at + offsetof(settings_block, company), 2 * settings_company_capacity)),
          read_field(image.subspan(at + offsetof(settings_block, product), 2 * settings_product_capacity)),
          read_field(image.subspan(at + offsetof(settings_block, version), 2 * settings_version_capacity)),
          read_field(image.subspan(at + offsetof(settings_block, target), 2 * settings_target_capacity)),
          read_field(image.subspan(at + offsetof(settings_block, image_id), 2 * settings_image_id_capacity)),
          older ? main_kind_dll : read_le32(image, at + offsetof(settings_block, main_kind)),
          older ? stream_layout_one_frame : read_le32(image, at + offsetof(settings_block, stream_layout))};
}

void patch_stream_layout(std::span<std::uint8_t> image, std::uint32_t layout) {
  const std::size_t at = find_settings_block(image, true).at;
  write_le32(image, at + offsetof(settings_block, stream_layout), layout);
}

void patch_image_id(std::span<std::uint8_t> image, const std::string& id) {
  const std::size_t at = find_settings_block(image, true).at;
  write_field(image.subspan(at + offsetof(settings_block, image_id), 2 * settings_image_id_capacity), "the image id", id);
}

}  // namespace quarne
