#include "packer/commands/verify.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>

#include "format/attached_data.h"
#include "format/brought_in_list.h"
#include "format/linux_image.h"
#include "format/settings_block.h"
#include "format/splash_picture.h"
#include "packer/commands/extract.h"
#include "packer/deps/dependencies.h"
#include "packer/elf/dynamic.h"
#include "packer/commands/signing.h"
#include "packer/errors.h"
#include "packer/resources/brought_in_list.h"
#include "packer/resources/icons.h"
#include "packer/resources/resource_ids.h"
#include "packer/resources/settings_patch.h"
#include "packer/stream/block_encoder.h"
#include "packer/stream/entry_reader.h"
#include "packer/stream/image_id.h"
#include "packer/text/entry_name.h"
#include "packer/text/shown_text.h"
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
    // A splash picture may be there or not; its pixels are the launcher's to
    // show. So may the list of entries brought in, checked with the entries.
    const bool optional = key == resource_key{splash_resource_type, splash_resource_id, 0} ||
                          key == resource_key{brought_in_resource_type, brought_in_resource_id, 0};
    if (!expected.contains(key) && !optional)
      throw input_error("the image carries an unexpected resource: " + resource_text(key));
    if (!found.insert(key).second) throw input_error("the image carries " + resource_text(key) + " twice");
  }
  for (const resource_key& key : expected)
    if (!found.contains(key)) throw input_error("the image lacks " + resource_text(key));
}

// The list of entries --bundle-deps brought in: readable, and naming each
// of them once.
std::string check_brought_in_list(std::span<const std::uint8_t> data, const std::set<std::u16string>& entries) {
  const std::string list = "the list of entries brought in (RT_RCDATA " + std::to_string(brought_in_resource_id) + ")";
  std::vector<std::u16string> names;
  try {
    names = brought_in_names(data);
  } catch (const input_error& e) {
    throw input_error(list + " cannot be read: " + e.what());
  }
  std::set<std::u16string> seen;
  for (const std::u16string& name : names) {
    const std::string shown = shown_text(utf16_to_utf8(name));
    if (!entries.contains(name)) throw input_error(list + " names '" + shown + "', which is not an entry of the image");
    if (!seen.insert(name).second) throw input_error(list + " names '" + shown + "' twice");
  }
  return "brought in: " + std::to_string(names.size()) + (names.size() == 1 ? " entry" : " entries") +
         " listed, each an entry of the image";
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

std::string frames_line(const frame_facts& facts) {
  return (facts.frames == 1 ? std::string("frame: decodes")
                            : std::to_string(facts.frames) + " frames: each decodes as the frame table says,") +
         " to its end with the entry list, window " + std::to_string(facts.window_size) + " bytes, " +
         (facts.content_checksum ? "content checksum matches" : "no content checksum") + "; trailing bytes match";
}

// The end of the entry stream: nothing after the terminator, the block's
// trailing bytes as the packer writes them.
void check_stream_end(entry_reader& reader, std::span<const std::uint8_t> block) {
  const stream_end end = reader.finish();
  if (end.bytes_after_terminator != 0)
    throw input_error("the frame holds " + std::to_string(end.bytes_after_terminator) +
                      " bytes after the entry list's terminator");
  check_trailer(block, end);
}

// A Linux image: the trailer, the launcher and its settings block, every
// entry, the main a program the launcher can start, and the image id the
// digest of the entry stream.
// How much of a program started through the packed loader verify reads: its
// loader field lies among its first headers.
constexpr std::size_t loader_field_bytes = 64 * 1024;

// The entry name of the packed loader that a program's loader field names
// (a path relative to the target folder). Throws input_error.
std::string packed_loader_of(const std::string& label, std::span<const std::uint8_t> head) {
  if (const std::optional<deps::script_line> line = deps::read_script_line(head)) {
    std::string interpreter = line->interpreter;
    if (interpreter.empty() || interpreter.front() == '/')
      throw input_error(label + ": its #! line names " + (interpreter.empty() ? "nothing" : interpreter) +
                        ", no path inside the target folder");
    std::replace(interpreter.begin(), interpreter.end(), '/', '\\');
    return interpreter;
  }
  try {
    for (const elf::program_header& h : elf::read_program_headers(head)) {
      if (h.type != elf::pt_interp) continue;
      if (h.offset > head.size() || h.filesz > head.size() - h.offset || h.filesz == 0)
        break;
      const auto* begin = reinterpret_cast<const char*>(head.data() + h.offset);
      std::string loader(begin, std::find(begin, begin + h.filesz, '\0'));
      if (loader.empty() || loader.front() == '/') throw input_error(label + ": its loader field names " +
                                                                     (loader.empty() ? "nothing" : loader) +
                                                                     ", no path inside the target folder");
      std::replace(loader.begin(), loader.end(), '/', '\\');
      return loader;
    }
  } catch (const elf::format_error& e) {
    throw input_error(label + ": " + e.what());
  }
  throw input_error(label + ": no loader field among its first " + std::to_string(loader_field_bytes) + " bytes");
}

std::vector<std::string> verify_linux_image(const packed_image& image) {
  std::vector<std::string> report;
  const elf::block_place place = image.block_place;
  const std::uint64_t before_trailer = image.file.size() - image.trailer_bytes;
  if (place.offset + place.size != before_trailer)
    throw input_error("the trailer places the attached block at " + std::to_string(place.offset) + ", " +
                      std::to_string(place.size) + " bytes long, so it ends at " +
                      std::to_string(place.offset + place.size) + ", not at the trailer (" +
                      std::to_string(before_trailer) + ")");
  const std::string machine(machine_name(image.machine));
  report.push_back("trailer: the attached block at " + std::to_string(place.offset) + ", " +
                   std::to_string(place.size) + " bytes, up to the trailer; the image is for " + machine);
  if (const std::string problem = elf::program_problem(image.launcher); !problem.empty())
    throw input_error("the launcher before the attached block: " + problem);
  if (elf::machine_of(image.launcher) != image.machine)
    throw input_error("the trailer says the image is for " + machine + ", but its launcher is for " +
                      std::string(machine_name(*elf::machine_of(image.launcher))));
  const settings_block_strings settings = read_settings_block(image.launcher);
  if (settings.main_kind != main_kind_program)
    throw input_error("the settings block's main kind is " + std::to_string(settings.main_kind) +
                      ", not a program (" + std::to_string(main_kind_program) + ")");
  report.push_back("launcher: an ELF executable for " + machine + " with one settings block, main kind program");

  const frame_facts facts = read_frame_facts(image.block, image.stream_layout);
  entry_reader reader(image.block, image.stream_layout, true);
  image_id_digest digest;
  bytes piece;
  std::optional<std::u16string> main_name;
  std::map<std::u16string, std::uint64_t> kinds;                  // entry flags by name
  std::map<std::u16string, std::string> links;                    // link targets by name
  std::vector<std::pair<std::string, std::string>> loaders;  // programs and the packed loader each names
  while (const std::optional<entry_header> header = reader.next()) {
    const std::string label = entry_label(reader.entries_read(), header->name, image.platform);
    if (const std::string problem = entry_problem(image, *header); !problem.empty())
      throw input_error(label + ": " + problem);
    piece.clear();
    append_entry_header(piece, header->name, header->size, header->flags, header->time);
    digest.add(piece);
    bytes head;
    // A program started through the packed loader is read up to its loader field.
    const std::size_t kept = (header->flags & entry_flag_interpreter) ? loader_field_bytes
                             : (header->flags & entry_flag_link)      ? linux_link_target_max_bytes
                                                                      : elf::header_bytes;
    reader.read_content([&](std::span<const std::uint8_t> content) {
      digest.add(content);
      if (head.size() < kept)
        head.insert(head.end(), content.begin(),
                    content.begin() + static_cast<std::ptrdiff_t>(std::min(content.size(), kept - head.size())));
    });
    kinds[header->name] = header->flags;
    if (header->flags & entry_flag_link) links[header->name] = std::string(head.begin(), head.end());
    if (header->flags & entry_flag_interpreter) loaders.push_back({label, packed_loader_of(label, head)});
    if (main_name) continue;
    main_name = header->name;
    if (!(header->flags & entry_flag_executable) || (header->flags & entry_flag_link))
      throw input_error(label + ", the main: not an executable file");
    if (elf::is_script(head)) continue;
    if (const std::string problem = elf::program_problem(head); !problem.empty())
      throw input_error(label + ", the main: neither a script starting with #! nor an ELF executable for " + machine +
                        " (" + problem + ")");
    if (elf::machine_of(head) != image.machine)
      throw input_error(label + ", the main: an ELF executable for " +
                        std::string(machine_name(*elf::machine_of(head))) + " in an image for " + machine);
  }
  if (!main_name) throw input_error("the entry list is empty: the launcher finds no main program");
  for (auto& [label, loader] : loaders) {
    auto found = kinds.find(utf8_to_utf16(loader));
    // A link to the loader beside it, as --portable makes.
    if (found != kinds.end() && (found->second & entry_flag_link)) {
      const std::string& target = links[found->first];
      const std::size_t cut = loader.rfind('\\');
      if (target.find('/') == std::string::npos && target != "." && target != "..")
        found = kinds.find(utf8_to_utf16((cut == std::string::npos ? "" : loader.substr(0, cut + 1)) + target));
      else
        found = kinds.end();
    }
    std::replace(loader.begin(), loader.end(), '\\', '/');  // shown as the folder has it
    if (found == kinds.end()) throw input_error(label + ": its packed loader " + loader + " is not in the image");
    if (!(found->second & entry_flag_executable) || (found->second & entry_flag_link))
      throw input_error(label + ": its packed loader " + loader + " is not an executable file");
  }
  if (!loaders.empty())
    report.push_back("portable: " + std::to_string(loaders.size()) +
                     (loaders.size() == 1 ? " program starts" : " programs start") + " through the packed loader " +
                     loaders.front().second + ", an executable entry");
  piece.clear();
  append_terminator(piece);
  digest.add(piece);
  const std::size_t entries = reader.entries_read();
  const std::uint64_t stream_size = reader.stream_position();
  check_stream_end(reader, image.block);
  if (digest.id() != settings.image_id)
    throw input_error("the settings block's image id is '" + settings.image_id + "', the entry stream's is '" +
                      digest.id() + "'");
  report.push_back("entries: " + std::to_string(entries) + ", " + std::to_string(stream_size) +
                   " bytes of entry stream; the main " + shown_text(utf16_to_utf8(*main_name)) +
                   " is an executable program; image id " + settings.image_id + " matches");
  report.push_back(frames_line(facts));
  return report;
}

}  // namespace

std::vector<std::string> verify_image(const packed_image& image, const verify_options& options) {
  if (image.platform == image_platform::linux) return verify_linux_image(image);
  std::vector<std::string> report;
  check_resources(image);
  report.push_back("resources: exactly the packer's set, language neutral");
  report.push_back("PE checksum: " + hex32(check_pe_checksum(image)) + ", matches the file");

  // The main is a program or a DLL, as the settings block says (a DLL
  // without a block this packer reads).
  bool program = false;
  try {
    program = read_settings_block(image.file).main_kind != main_kind_dll;
  } catch (const input_error&) {
  }
  const frame_facts facts = read_frame_facts(image.block, image.stream_layout);
  entry_reader reader(image.block, image.stream_layout);
  std::optional<std::u16string> main_name;
  std::set<std::u16string> names;
  while (const std::optional<entry_header> header = reader.next()) {
    const std::string label = entry_label(reader.entries_read(), header->name);
    if (const std::string problem = entry_name_problem(header->name); !problem.empty())
      throw input_error(label + ": " + problem);
    names.insert(header->name);
    if (main_name) {
      reader.skip_content();
      continue;
    }
    main_name = header->name;
    bytes main;
    reader.read_content(
        [&](std::span<const std::uint8_t> piece) { main.insert(main.end(), piece.begin(), piece.end()); });
    try {
      if (program) pe::check_program(main);
      else pe::check_dll_exporting(main, main_dll_export);
    } catch (const pe::format_error& e) {
      throw input_error(label + ", the main " + (program ? "program: " : "DLL: ") + e.what());
    }
  }
  if (!main_name) throw input_error(std::string("the entry list is empty: the launcher finds no main ") +
                                    (program ? "program" : "DLL"));
  const std::size_t entries = reader.entries_read();
  const std::uint64_t stream_size = reader.stream_position();
  check_stream_end(reader, image.block);
  report.push_back("entries: " + std::to_string(entries) + ", " + std::to_string(stream_size) +
                   " bytes of entry stream; the main " + (program ? "program " : "DLL ") +
                   shown_text(utf16_to_utf8(*main_name)) +
                   (program ? std::string(" is a PE32+ x86-64 program")
                            : std::string(" is a PE32+ x86-64 DLL exporting ") + main_dll_export));
  report.push_back(frames_line(facts));
  if (image.brought_in_list) report.push_back(check_brought_in_list(*image.brought_in_list, names));

  if (image.is_signed()) {
    verify_signature(image.path, options.ca);
    report.push_back("signature: verifies");
  } else {
    report.push_back("signature: none");
  }
  return report;
}

}  // namespace quarne
