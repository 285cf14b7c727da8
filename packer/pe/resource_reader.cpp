/*
 * Walks an image's resource tree depth first and collects its leaves with their type, name,
 * language and data. read_resources() finds the directory through the layout and starts the walker
 * at the root table; table() then calls itself for each subtable. Offsets within the tree count
 * from the start of the directory, while a leaf's data is given by an RVA and goes through
 * layout::file_offset(). The entries hold views into the image, so its bytes must outlive them.
 */
#include "packer/pe/resource_reader.h"

namespace quarne::pe {

namespace {

constexpr std::uint32_t subdirectory_flag = 0x80000000;
constexpr std::uint32_t name_flag = 0x80000000;
constexpr std::size_t max_entries = 0x10000;

struct walker {
  std::span<const std::uint8_t> image;
  const layout& l;
  std::size_t section_offset;  // the directory's file offset
  std::size_t section_size;
  std::vector<resource_entry> found;

  void need(bool condition, const std::string& message) {
    if (!condition) throw format_error("resource directory: " + message);
  }

  // path is a copy, so the ids set for one entry don't leak into its siblings. The level check
  // also ends the recursion when a table points back to itself.
  void table(std::uint32_t offset, int level, resource_entry path) {
    need(level < 3, "tables nested deeper than type, name and language");
    need(std::uint64_t{offset} + 16 <= section_size, "a table lies outside the directory");
    const std::size_t at = section_offset + offset;
    const std::size_t entries = std::size_t{read_le16(image, at + 12)} + read_le16(image, at + 14);
    // offset + 16 can't wrap in 32 bits here, because the check above has bounded it by the
    // directory size.
    need(entries <= max_entries && offset + 16 + entries * 8 <= section_size, "a table's entries lie outside the directory");
    for (std::size_t i = 0; i < entries; ++i) {
      const std::uint32_t id = read_le32(image, at + 16 + i * 8);
      const std::uint32_t target = read_le32(image, at + 16 + i * 8 + 4);
      resource_entry next = path;
      (level == 0 ? next.type : level == 1 ? next.name : next.language) = id & ~name_flag;
      next.named = next.named || (id & name_flag) != 0;
      // A set top bit marks a further table, a clear one a data entry; the bit must be removed
      // before the rest is used as an offset.
      if ((target & subdirectory_flag) != 0) {
        table(target & ~subdirectory_flag, level + 1, next);
        continue;
      }
      need(level == 2, "a data entry above the language level");
      need(std::uint64_t{target} + 16 <= section_size, "a data entry lies outside the directory");
      const std::size_t entry_at = section_offset + target;
      const std::uint32_t rva = read_le32(image, entry_at), size = read_le32(image, entry_at + 4);
      next.code_page = read_le32(image, entry_at + 8);
      const auto data_at = l.file_offset(rva, size);
      need(data_at.has_value(), "the data of " + next.describe() + " lies outside the file");
      next.data = image.subspan(*data_at, size);
      found.push_back(next);
    }
  }
};

}  // namespace

std::string resource_entry::describe() const {
  return std::string(named ? "named resource " : "") + "type " + std::to_string(type) + " name " +
         std::to_string(name) + " language " + std::to_string(language);
}

std::vector<resource_entry> read_resources(std::span<const std::uint8_t> image, const layout& l) {
  const data_directory directory = l.directory(directory_resource);
  if (directory.empty()) return {};
  const auto offset = l.file_offset(directory.rva, directory.size);
  if (!offset) throw format_error("the resource directory lies outside the file");
  walker w{image, l, *offset, directory.size, {}};
  w.table(0, 0, {});
  return w.found;
}

}  // namespace quarne::pe
