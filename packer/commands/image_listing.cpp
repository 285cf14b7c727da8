#include "packer/commands/image_listing.h"

#include <cstdio>
#include <set>

#include "packer/deps/dependencies.h"
#include "packer/errors.h"
#include "packer/resources/brought_in_list.h"
#include "packer/resources/splash_picture.h"
#include "packer/text/entry_name.h"
#include "packer/text/json_text.h"
#include "packer/text/path_text.h"
#include "packer/text/shown_text.h"
#include "packer/text/target_path_spec.h"
#include "packer/text/utf.h"

namespace quarne {

namespace {

// log ends as the smallest exponent whose power of two reaches size, so the 2^n note appears just
// when size is that power. The unit is the larger of MiB and KiB that divides size evenly, so
// nothing is rounded: 8388608 gives "8 MiB (2^23)", 1572864 gives "1536 KiB".
std::string window_text(std::uint64_t size) {
  int log = 0;
  while ((std::uint64_t{1} << log) < size) ++log;
  const std::string exact = (std::uint64_t{1} << log) == size ? " (2^" + std::to_string(log) + ")" : "";
  if (size >= (1u << 20) && size % (1u << 20) == 0) return std::to_string(size >> 20) + " MiB" + exact;
  if (size >= (1u << 10) && size % (1u << 10) == 0) return std::to_string(size >> 10) + " KiB" + exact;
  return std::to_string(size) + " bytes" + exact;
}

// A number wider than the column is written in full. The comparison guards the unsigned
// subtraction, which would otherwise wrap to a huge count.
std::string padded(std::uint64_t number, std::size_t width) {
  std::string text = std::to_string(number);
  return std::string(text.size() < width ? width - text.size() : 0, ' ') + text;
}

// The splash picture: its size in pixels and bytes, "none" without one.
std::string splash_text(std::span<const std::uint8_t> splash) {
  if (splash.empty()) return "none";
  int width = 0, height = 0;
  const std::string size = std::to_string(splash.size()) + " bytes";
  return splash_resource_size(splash, width, height) ? pixels_text(width, height) + " pixels, " + size
                                                     : "unreadable, " + size;
}

// No picture gives null. A picture that cannot be measured still gives an object, with null width
// and height and its real size, so the two cases stay distinguishable.
std::string splash_json(std::span<const std::uint8_t> splash) {
  if (splash.empty()) return "null";
  int width = 0, height = 0;
  // Measured in its own statement, because the operands of the + chain below have no guaranteed
  // order of evaluation.
  const bool readable = splash_resource_size(splash, width, height);
  return std::string("{\"width\": ") + (readable ? std::to_string(width) : "null") +
         ", \"height\": " + (readable ? std::to_string(height) : "null") +
         ", \"size\": " + std::to_string(splash.size()) + "}";
}

bool is_linux(const packed_image& image) { return image.platform == image_platform::linux; }

// The entries --bundle-deps or --portable brought in: a Linux image's are
// those in its bundled folder, a Windows image's those its list names (none
// when the list cannot be read: verify says why).
class brought_in_entries {
 public:
  explicit brought_in_entries(const packed_image& image) : linux_(is_linux(image)) {
    if (!image.brought_in_list) return;
    try {
      for (std::u16string& name : brought_in_names(*image.brought_in_list)) names_.insert(std::move(name));
    } catch (const input_error&) {
    }
  }
  bool contains(const entry_listing& e) const {
    if (linux_) return e.name.starts_with(utf8_to_utf16(std::string(deps::linux_bundled_folder) + "\\"));
    return names_.contains(e.name);
  }

 private:
  bool linux_;
  std::set<std::u16string> names_;
};

// What an entry is beyond its bytes, after its name: " -> TARGET" for a
// link, " (executable)", " (brought in)"; empty otherwise.
std::string entry_kind_text(const entry_listing& e, bool brought_in) {
  const std::string brought = brought_in ? " (brought in)" : "";
  if (e.flags & entry_flag_link) return " -> " + e.link_target + brought;
  std::string kind = (e.flags & entry_flag_executable) ? " (executable)" : "";
  if (e.flags & entry_flag_interpreter) kind += " (starts through the packed loader)";
  return kind + brought;
}

std::string entry_kind_json(const entry_listing& e, bool brought_in) {
  std::string out;
  if (e.flags & entry_flag_executable) out += ", \"executable\": true";
  if (e.flags & entry_flag_link) out += ", \"link\": " + json_string(std::string_view(e.link_target));
  if (e.flags & entry_flag_time) out += ", \"time_ns\": " + std::to_string(e.time);
  if (e.flags & entry_flag_interpreter) out += ", \"packed_loader\": true";
  if (brought_in) out += ", \"brought_in\": true";
  return out;
}

}  // namespace

std::string listing_text(const packed_image& image, const block_listing& block, const image_settings& settings) {
  std::string out = shown_path(image.path) + "\n\n";
  out += "        Size  Name\n";
  const brought_in_entries brought_in(image);
  for (const entry_listing& e : block.entries)
    out += padded(e.size, 12) + "  " + shown_text(utf16_to_utf8(shown_entry_name(e.name, image.platform))) +
           entry_kind_text(e, brought_in.contains(e)) + "\n";
  out += "------------\n";
  out += padded(block.content_total, 12) + "  " + std::to_string(block.entries.size()) +
         (block.entries.size() == 1 ? " entry" : " entries") + "\n\n";
  out += "platform:          " + std::string(is_linux(image) ? "linux" : "windows") + "\n";
  out += "architecture:      " + std::string(machine_name(image.machine)) + "\n";
  char ratio[32] = "";
  if (block.stream_size != 0)
    std::snprintf(ratio, sizeof ratio, " (%.1f%%)", 100.0 * static_cast<double>(block.frame_size) /
                                                       static_cast<double>(block.stream_size));
  out += "entry stream:      " + std::to_string(block.stream_size) + " bytes, compressed to " +
         std::to_string(block.frame_size) + ratio + "\n";
  out += "frame window:      " + window_text(block.window_size) +
         (block.frames > 1 ? ", the largest of " + std::to_string(block.frames) + " frames" : "") + "\n";
  // The dictionary is frame 0's content: it adds no byte to the block, only
  // memory while the other frames decode.
  out += "frame dictionary:  " +
         (block.dictionary_size == 0 ? std::string("none")
                                     : "frame 0, " + std::to_string(block.dictionary_size) +
                                           " bytes held while the others decode; adds 0 bytes to the block") +
         "\n";
  out += "content checksum:  " + std::string(block.content_checksum ? "yes" : "no") + "\n";
  out += "company:           " + settings.company + "\n";
  out += "product:           " + settings.product + "\n";
  out += "version:           " + settings.version + "\n";
  if (!is_linux(image)) {
    out += "internal name:     " + settings.internal_name + "\n";
    out += "manifest name:     " + settings.manifest_name + "\n";
  }
  out += "target folder:     " + settings.target + (target_is_reused(utf8_to_utf16(settings.target)) ? " (reused)" : "") + "\n";
  if (!settings.reused_folder.empty()) out += "reused folder:     " + settings.reused_folder + "\n";
  out += "image id:          " + settings.image_id + "\n";
  if (!is_linux(image)) out += "splash:            " + splash_text(image.splash) + "\n";
  out += "main entry:        " + settings.main_kind + "\n";
  if (is_linux(image)) return out;
  out += "subsystem:         " + settings.subsystem + "\n";
  out += "signed:            " + std::string(image.is_signed() ? "yes" : "no") + "\n";
  return out;
}

std::string listing_json(const packed_image& image, const block_listing& block, const image_settings& settings) {
  std::string out = "{\n";
  out += "  \"image\": " + json_string(utf8_of(image.path)) + ",\n";
  out += "  \"platform\": " + json_string(std::string_view(is_linux(image) ? "linux" : "windows")) + ",\n";
  out += "  \"architecture\": " + json_string(machine_name(image.machine)) + ",\n";
  out += "  \"entries\": [";
  const brought_in_entries brought_in(image);
  for (std::size_t i = 0; i < block.entries.size(); ++i) {
    const std::u16string name = shown_entry_name(block.entries[i].name, image.platform);
    const entry_listing& e = block.entries[i];
    out += std::string(i == 0 ? "\n" : ",\n") + "    {\"name\": " + json_string(name) +
           ", \"size\": " + std::to_string(e.size) + entry_kind_json(e, brought_in.contains(e)) + "}";
  }
  out += block.entries.empty() ? "],\n" : "\n  ],\n";
  out += "  \"content_total\": " + std::to_string(block.content_total) + ",\n";
  out += "  \"stream_size\": " + std::to_string(block.stream_size) + ",\n";
  out += "  \"compressed_size\": " + std::to_string(block.frame_size) + ",\n";
  out += "  \"window_size\": " + std::to_string(block.window_size) + ",\n";
  out += "  \"frames\": " + std::to_string(block.frames) + ",\n";
  out += "  \"dictionary_size\": " + std::to_string(block.dictionary_size) + ",\n";
  out += "  \"content_checksum\": " + std::string(block.content_checksum ? "true" : "false") + ",\n";
  out += "  \"settings\": {\"company\": " + json_string(settings.company) + ", \"product\": " +
         json_string(settings.product) + ", \"version\": " + json_string(settings.version) +
         ", \"internal_name\": " + json_string(settings.internal_name) +
         ", \"manifest_name\": " + json_string(settings.manifest_name) + ", \"target\": " +
         json_string(settings.target) + ", \"target_reused\": " +
         (target_is_reused(utf8_to_utf16(settings.target)) ? "true" : "false") + ", \"image_id\": " +
         json_string(settings.image_id) + ", \"main_kind\": " + json_string(settings.main_kind) +
         ", \"subsystem\": " + json_string(settings.subsystem) + ", \"reused_folder\": " +
         (settings.reused_folder.empty() ? std::string("null") : json_string(settings.reused_folder)) + "},\n";
  out += "  \"splash\": " + splash_json(image.splash) + ",\n";
  out += "  \"signed\": " + std::string(image.is_signed() ? "true" : "false") + "\n";
  return out + "}\n";
}

}  // namespace quarne
