#include "packer/commands/verify.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <tuple>

#include "format/attached_data.h"
#include "format/splash_picture.h"
#include "packer/commands/signing.h"
#include "packer/errors.h"
#include "packer/resources/icons.h"
#include "packer/resources/resource_ids.h"
#include "packer/stream/block_encoder.h"
#include "packer/stream/entry_reader.h"
#include "packer/text/entry_name.h"
#include "packer/text/utf.h"

namespace quarne {

namespace {

using resource_key = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;  // type, name, language

std::string resource_text(const resource_key& key) {
  static const std::pair<std::uint32_t, const char*> type_names[] = {
      {resource_type_icon, "RT_ICON"},           {attached_resource_type, "RT_RCDATA"},
      {resource_type_group_icon, "RT_GROUP_ICON"}, {resource_type_version, "RT_VERSION"},
      {resource_type_manifest, "RT_MANIFEST"}};
  const auto [type, name, language] = key;
  std::string text = "type " + std::to_string(type);
  for (const auto& [id, type_name] : type_names)
    if (id == type) text = type_name;
  return text + " " + std::to_string(name) + (language != 0 ? " in language " + std::to_string(language) : "");
}

std::string hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

void check_resources(const packed_image& image) {
  std::set<resource_key> expected = {{attached_resource_type, attached_resource_id, 0},
                                     {resource_type_group_icon, single_resource_id, 0},
                                     {resource_type_version, single_resource_id, 0},
                                     {resource_type_manifest, single_resource_id, 0}};
  for (std::uint32_t i = 0; i < icon_sizes.size(); ++i) expected.insert({resource_type_icon, first_icon_id + i, 0});
  std::set<resource_key> found;
  for (const pe::resource_entry& r : image.resources) {
    if (r.named) throw input_error("the image carries a resource with a string name (" + r.describe() + ")");
    const resource_key key{r.type, r.name, r.language};
    // A splash picture may be there or not; its pixels are the launcher's to show.
    const bool splash = key == resource_key{splash_resource_type, splash_resource_id, 0};
    if (!expected.contains(key) && !splash) throw input_error("the image carries an unexpected resource: " + resource_text(key));
    if (!found.insert(key).second) throw input_error("the image carries " + resource_text(key) + " twice");
  }
  for (const resource_key& key : expected)
    if (!found.contains(key)) throw input_error("the image lacks " + resource_text(key));
}

std::uint32_t check_pe_checksum(const packed_image& image) {
  const std::size_t at = image.layout.field_offset(pe::opt_checksum);
  const std::uint32_t stored = read_le32(image.file, at), computed = pe::checksum(image.file, at);
  if (stored != computed)
    throw input_error("the PE checksum in the header is " + hex32(stored) + ", the file's is " + hex32(computed));
  return stored;
}

void check_trailer(std::span<const std::uint8_t> block, const stream_end& end) {
  if (end.trailer.size() != block_trailer_size)
    throw input_error("the attached data has " + std::to_string(end.trailer.size()) + " bytes after its frame, not " +
                      std::to_string(block_trailer_size));
  const std::uint64_t recorded = read_le64(end.trailer, 3);
  if (end.trailer[0] != 0 || end.trailer[1] != 0 || end.trailer[2] != 0 || recorded != block.size() - 8)
    throw input_error("the attached data's trailing bytes do not match: they must be three zero bytes and the "
                      "block size less 8 (" + std::to_string(block.size() - 8) + "), they record " +
                      std::to_string(recorded));
}

}  // namespace

std::vector<std::string> verify_image(const packed_image& image, const verify_options& options) {
  std::vector<std::string> report;
  check_resources(image);
  report.push_back("resources: exactly the packer's set, language neutral");
  report.push_back("PE checksum: " + hex32(check_pe_checksum(image)) + ", matches the file");

  const frame_facts facts = read_frame_facts(image.block, image.stream_layout);
  entry_reader reader(image.block, image.stream_layout);
  std::optional<std::u16string> main_name;
  while (const std::optional<entry_header> header = reader.next()) {
    const std::string label = entry_label(reader.entries_read(), header->name);
    if (const std::string problem = entry_name_problem(header->name); !problem.empty())
      throw input_error(label + ": " + problem);
    if (main_name) {
      reader.skip_content();
      continue;
    }
    main_name = header->name;
    bytes dll;
    reader.read_content([&](std::span<const std::uint8_t> piece) { dll.insert(dll.end(), piece.begin(), piece.end()); });
    try {
      pe::check_dll_exporting(dll, main_dll_export);
    } catch (const pe::format_error& e) {
      throw input_error(label + ", the main DLL: " + e.what());
    }
  }
  if (!main_name) throw input_error("the entry list is empty: the launcher finds no main DLL");
  const std::size_t entries = reader.entries_read();
  const std::uint64_t stream_size = reader.stream_position();
  const stream_end end = reader.finish();
  if (end.bytes_after_terminator != 0)
    throw input_error("the frame holds " + std::to_string(end.bytes_after_terminator) +
                      " bytes after the entry list's terminator");
  check_trailer(image.block, end);
  report.push_back("entries: " + std::to_string(entries) + ", " + std::to_string(stream_size) +
                   " bytes of entry stream; the main DLL " + utf16_to_utf8(*main_name) +
                   " is a PE32+ x86-64 DLL exporting " + main_dll_export);
  report.push_back((facts.frames == 1 ? std::string("frame: decodes")
                                      : std::to_string(facts.frames) + " frames: each decodes as the frame table says,") +
                   " to its end with the entry list, window " + std::to_string(facts.window_size) +
                   " bytes, " + (facts.content_checksum ? "content checksum matches" : "no content checksum") +
                   "; trailing bytes match");

  if (image.is_signed()) {
    verify_signature(image.path, options.ca);
    report.push_back("signature: verifies");
  } else {
    report.push_back("signature: none");
  }
  return report;
}

}  // namespace quarne
