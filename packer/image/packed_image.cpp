#include "packer/image/packed_image.h"

#include "format/attached_data.h"
#include "format/brought_in_list.h"
#include "format/linux_image.h"
#include "format/splash_picture.h"
#include "format/settings_block.h"
#include "packer/errors.h"
#include "packer/platform/files.h"
#include "packer/resources/manifest.h"
#include "packer/resources/resource_ids.h"
#include "packer/resources/settings_patch.h"
#include "packer/resources/version_resource.h"
#include "packer/stream/entry_reader.h"
#include "packer/text/path_text.h"
#include "packer/text/shown_text.h"
#include "packer/text/target_path_spec.h"
#include "packer/text/utf.h"

namespace fs = std::filesystem;

namespace quarne {

namespace {

void load_linux_image(packed_image& image) {
  try {
    const elf::trailer_facts trailer = elf::read_trailer(image.file);
    image.block_place = trailer.block;
    image.trailer_bytes = trailer.bytes;
    image.machine = trailer.machine;
  } catch (const elf::format_error& e) {
    throw input_error(shown_path(image.path) + ": an ELF file, but not a Linux image: " + e.what());
  }
  image.platform = image_platform::linux;
  const std::span<const std::uint8_t> file = image.file;
  image.launcher = file.first(image.block_place.offset);
  image.block = file.subspan(image.block_place.offset, image.block_place.size);
  try {
    image.stream_layout = read_settings_block(image.launcher).stream_layout;
  } catch (const input_error&) {
    // As for a Windows image: the block is read as one frame.
  }
}

}  // namespace

packed_image load_packed_image(const fs::path& path) {
  packed_image image;
  image.path = path;
  image.file = read_file(path, shown_path(path));
  if (elf::is_elf(image.file)) {
    load_linux_image(image);
    return image;
  }
  try {
    image.layout = pe::read_layout(image.file);
    image.resources = pe::read_resources(image.file, image.layout);
  } catch (const pe::format_error& e) {
    throw input_error(shown_path(path) + ": " + e.what());
  }
  // The launcher's lookup takes the language-neutral resource first.
  const pe::resource_entry* attached = nullptr;
  for (const pe::resource_entry& r : image.resources)
    if (!r.named && r.type == attached_resource_type && r.name == attached_resource_id &&
        (attached == nullptr || r.language == 0))
      attached = &r;
  if (attached == nullptr)
    throw input_error(shown_path(path) + ": the image carries no attached data (RT_RCDATA " +
                      std::to_string(attached_resource_id) + ")");
  image.block = attached->data;
  for (const pe::resource_entry& r : image.resources) {
    if (r.named || r.language != 0) continue;
    if (r.type == splash_resource_type && r.name == splash_resource_id) image.splash = r.data;
    if (r.type == brought_in_resource_type && r.name == brought_in_resource_id) image.brought_in_list = r.data;
  }
  try {
    image.stream_layout = read_settings_block(image.file).stream_layout;
  } catch (const input_error&) {
    // No settings block of a layout this packer reads: the block is read as one frame.
  }
  return image;
}

namespace {

// The reused folder a settings block names, as far as the block tells it.
std::string reused_folder_of(const settings_block_strings& block) {
  if (!target_is_reused(utf8_to_utf16(block.target))) return {};
  std::string folder = block.target;
  for (const auto& [placeholder, value] : {std::pair<std::string, std::string>{"{COMPANY}", block.company},
                                          {"{PRODUCT}", block.product}, {"{VERSION}", block.version},
                                          {"{IMAGE_ID}", block.image_id}})
    for (std::size_t at = folder.find(placeholder); at != std::string::npos; at = folder.find(placeholder, at + value.size()))
      folder.replace(at, placeholder.size(), value);
  return folder;
}

}  // namespace

image_settings read_image_settings(const packed_image& image) {
  image_settings settings;
  if (image.platform == image_platform::linux) {
    // Everything is in the settings block.
    try {
      const settings_block_strings block = read_settings_block(image.launcher);
      settings.company = block.company, settings.product = block.product, settings.version = block.version;
      settings.target = block.target, settings.image_id = block.image_id;
      settings.main_kind = block.main_kind == main_kind_dll ? "dll" : "program";
      settings.reused_folder = reused_folder_of(block);
    } catch (const input_error&) {
      // No settings block of this packer's layout: nothing to show.
    }
    return settings;
  }
  const std::uint16_t subsystem = image.layout.subsystem;
  settings.subsystem = subsystem == pe::subsystem_windows_gui       ? "windows"
                       : subsystem == pe::subsystem_windows_console ? "console"
                                                                    : std::to_string(subsystem);
  for (const pe::resource_entry& r : image.resources) {
    if (r.named || r.name != single_resource_id) continue;
    if (r.type == resource_type_version) {
      for (const auto& [key, value] : version_strings(r.data)) {
        if (key == "CompanyName") settings.company = value;
        if (key == "ProductName") settings.product = value;
        if (key == "ProductVersion") settings.version = value;
        if (key == "InternalName") settings.internal_name = value;
      }
    } else if (r.type == resource_type_manifest) {
      settings.manifest_name =
          manifest_assembly_name(std::string_view(reinterpret_cast<const char*>(r.data.data()), r.data.size()));
    }
  }
  try {
    const settings_block_strings block = read_settings_block(image.file);
    settings.target = block.target;
    settings.image_id = block.image_id;
    settings.main_kind = block.main_kind == main_kind_dll ? "dll" : "program";
    settings.reused_folder = reused_folder_of(block);
  } catch (const input_error&) {
    // No settings block of this packer's layout: nothing more to show.
  }
  return settings;
}

block_listing list_block(const packed_image& image) {
  const std::span<const std::uint8_t> block = image.block;
  const std::uint32_t stream_layout = image.stream_layout;
  block_listing listing;
  const frame_facts facts = read_frame_facts(block, stream_layout);
  listing.window_size = facts.window_size;
  listing.frames = facts.frames;
  listing.dictionary_size = facts.dictionary_size;
  listing.content_checksum = facts.content_checksum;
  entry_reader reader(block, stream_layout, image.platform == image_platform::linux);
  while (const std::optional<entry_header> header = reader.next()) {
    entry_listing entry{header->name, header->size, header->flags, {}, header->time};
    // A link's target is short (format/linux_image.h) and worth showing.
    if ((header->flags & entry_flag_link) && header->size <= linux_link_target_max_bytes)
      reader.read_content([&](std::span<const std::uint8_t> piece) { entry.link_target.append(piece.begin(), piece.end()); });
    listing.entries.push_back(std::move(entry));
    listing.content_total += header->size;
  }
  listing.stream_size = reader.stream_position();
  listing.frame_size = reader.finish().frame_size;
  return listing;
}

}  // namespace quarne
