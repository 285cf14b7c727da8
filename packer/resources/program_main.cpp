/*
 * Reads the icon, version and execution level out of a program's resources and carries them over
 * to the settings of the image that will hold it. read_program_resources gathers what it finds and
 * passes over version texts and icon groups it cannot use. take_program_settings then fills in
 * only what the options did not give, so it has to run once the given options are already in
 * settings. A conflict between execution levels is the one thing it reports as an error.
 */
#include "packer/resources/program_main.h"

#include <algorithm>

#include "format/settings_block.h"
#include "packer/errors.h"
#include "packer/pe/image.h"
#include "packer/pe/resource_reader.h"
#include "packer/resources/manifest.h"
#include "packer/resources/resource_ids.h"
#include "packer/resources/version_resource.h"
#include "packer/text/utf.h"

namespace quarne {

namespace {

// Reserved word, type and count, two bytes each.
constexpr std::size_t group_header_size = 6;
constexpr std::size_t group_entry_size = 14;  // the RT_ICON id is its last two bytes

// The first icon group whose icons are all there, with the icons renumbered
// from first_icon_id in the group's order.
std::optional<icon_resources> first_icon_group(const std::vector<pe::resource_entry>& resources) {
  for (const pe::resource_entry& group : resources) {
    if (group.type != resource_type_group_icon || group.data.size() < group_header_size) continue;
    const std::size_t count = read_le16(group.data, 4);
    // Type 1 means icons. The entries have to fit in the data before any is read: seven of them
    // need 6 + 7 * 14 = 104 bytes.
    if (read_le16(group.data, 2) != 1 || count == 0 || group_header_size + count * group_entry_size > group.data.size())
      continue;
    icon_resources icons;
    // The header is copied with its count, which stays right because a group is returned only when
    // all its icons were found.
    icons.group.assign(group.data.begin(), group.data.begin() + group_header_size);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t at = group_header_size + i * group_entry_size;
      const std::uint16_t id = read_le16(group.data, at + 12);
      const auto icon = std::find_if(resources.begin(), resources.end(), [&](const pe::resource_entry& r) {
        return r.type == resource_type_icon && !r.named && r.name == id;
      });
      // A missing icon leaves images shorter than count, so the test after the loop drops this
      // group and the next one is tried.
      if (icon == resources.end()) break;
      icons.images.emplace_back(icon->data.begin(), icon->data.end());
      // The first 8 bytes describe the picture and are kept. The size is written from the icon's
      // real data and the id anew: 8 + 4 + 2 makes the 14 bytes of an entry.
      icons.group.insert(icons.group.end(), group.data.begin() + at, group.data.begin() + at + 8);
      append_le32(icons.group, static_cast<std::uint32_t>(icon->data.size()));
      append_le16(icons.group, static_cast<std::uint16_t>(first_icon_id + i));
    }
    if (icons.images.size() == count) return icons;
  }
  return std::nullopt;
}

// The product version of a version resource's fixed file info.
std::optional<product_version> fixed_version(std::span<const std::uint8_t> resource) {
  // 6 bytes of header and 16 units of key with its null make 38, padded to a multiple of four.
  constexpr std::size_t fixed_at = 40;  // after the root's header and its key "VS_VERSION_INFO"
  if (resource.size() < fixed_at + 24 || read_le32(resource, fixed_at) != 0xFEEF04BD) return std::nullopt;
  // The product version, in two halves at 16 and 20. A high half of 0x00020005 stands for 2.5.
  const std::uint32_t high = read_le32(resource, fixed_at + 16), low = read_le32(resource, fixed_at + 20);
  return product_version{{static_cast<std::uint16_t>(high >> 16), static_cast<std::uint16_t>(high),
                          static_cast<std::uint16_t>(low >> 16), static_cast<std::uint16_t>(low)}};
}

// The same limit as check_fits, but as an answer instead of an error: a program's unusable text is
// passed over and the setting keeps its value.
bool fits(const std::string& text, std::size_t capacity) {
  try {
    return !text.empty() && utf8_to_utf16(text).size() < capacity;
  } catch (const input_error&) {
    return false;
  }
}

}  // namespace

icon_resources icon_resources_of(const icon_set& icons) {
  // Images and directory both follow icon_sizes, so the image at index i belongs to id
  // first_icon_id + i.
  return {std::vector<bytes>(icons.pngs.begin(), icons.pngs.end()), group_icon_directory(icons)};
}

program_resources read_program_resources(std::span<const std::uint8_t> image) {
  const pe::layout layout = pe::check_program(image);
  program_resources program;
  program.subsystem = layout.subsystem;
  const std::vector<pe::resource_entry> resources = pe::read_resources(image, layout);
  program.icons = first_icon_group(resources);
  for (const pe::resource_entry& r : resources) {
    if (r.type == resource_type_version && program.version_strings.empty()) {
      try {
        program.version_strings = version_strings(r.data);
      } catch (const input_error&) {
        // Text that is not UTF-16: none of it is taken.
      }
      // Outside the try, so a resource whose texts cannot be read still gives its version numbers.
      program.fixed_product_version = fixed_version(r.data);
    } else if (r.type == resource_type_manifest && program.execution_level.empty()) {
      const std::string_view text(reinterpret_cast<const char*>(r.data.data()), r.data.size());
      program.execution_level = manifest_execution_level(text);
      program.private_assemblies = manifest_names_private_assemblies(text);
    }
  }
  return program;
}

void take_program_settings(product_settings& settings, const given_settings& given, const program_resources& program) {
  // An absent key gives an empty string, which fits turns down, so it needs no case of its own.
  const auto value = [&](std::string_view key) -> std::string {
    for (const auto& [k, v] : program.version_strings)
      if (k == key) return v;
    return {};
  };
  constexpr std::size_t text_capacity = 1024;  // the version resource's texts, a sane bound
  const std::string company = value("CompanyName"), product = value("ProductName");
  if (!given.company && fits(company, settings_company_capacity)) settings.company = company;
  // A given product name also keeps the program's description out; left empty, the description
  // falls back to the product name.
  if (!given.product) {
    if (fits(product, settings_product_capacity)) settings.product = product;
    if (const std::string description = value("FileDescription"); fits(description, text_capacity))
      settings.description = description;
  }
  // Numbers and texts go together: with a given version, the program's own texts would contradict
  // it.
  if (!given.version) {
    if (program.fixed_product_version) settings.version = *program.fixed_product_version;
    if (const std::string text = value("FileVersion"); fits(text, text_capacity)) settings.file_version_text = text;
    if (const std::string text = value("ProductVersion"); fits(text, text_capacity))
      settings.product_version_text = text;
  }
  const auto* const levels_end = std::end(execution_levels);
  const auto* const own = std::find(std::begin(execution_levels), levels_end, program.execution_level);
  // Without a known level of the program's own there is nothing to take over or compare. Settings
  // unrelated to the level have to be handled above this return.
  if (own == levels_end) return;
  if (!given.execution_level) {
    settings.execution_level = program.execution_level;
    return;
  }
  // The image's manifest governs the program's start too: a level below the
  // program's own makes a start that Windows refuses on every run.
  const auto* const asked = std::find(std::begin(execution_levels), levels_end, settings.execution_level);
  // Positions in execution_levels compare as ranks, lowest first: asInvoker at 0 is below
  // requireAdministrator at 2. An unknown asked level sits at the end and passes here;
  // check_settings refuses it.
  if (asked < own)
    throw setting_error("--execution-level " + settings.execution_level + " is below the program's own level " +
                        program.execution_level + ": the program would never start");
}

}  // namespace quarne
