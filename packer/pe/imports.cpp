#include "packer/pe/imports.h"

#include <algorithm>

namespace quarne::pe {

namespace {

constexpr unsigned directory_import = 1, directory_delay_import = 13;
constexpr std::uint32_t import_descriptor_size = 20, import_name_at = 12;
constexpr std::uint32_t delay_descriptor_size = 32, delay_name_at = 4;
constexpr std::uint32_t most_descriptors = 65536;

std::string name_at(std::span<const std::uint8_t> image, const layout& l, std::uint32_t rva) {
  const auto at = l.file_offset(rva, 1);
  if (!at) throw format_error("an imported DLL's name lies outside the file");
  const auto* begin = reinterpret_cast<const char*>(image.data() + *at);
  const auto* limit = reinterpret_cast<const char*>(image.data() + image.size());
  const auto* end = std::find(begin, limit, '\0');
  if (end == limit) throw format_error("an imported DLL's name runs past the end of the file");
  return std::string(begin, end);
}

// The names of a table of descriptors that ends in one of zeros.
void read_table(std::span<const std::uint8_t> image, const layout& l, unsigned index, std::uint32_t size,
                std::uint32_t name_field, bool delayed, std::vector<imported_dll>& out) {
  const data_directory directory = l.directory(index);
  if (directory.empty()) return;
  for (std::uint32_t n = 0; n < most_descriptors; ++n) {
    const auto at = l.file_offset(directory.rva + n * size, size);
    if (!at) throw format_error("the import directory lies outside the file");
    if (std::all_of(image.begin() + static_cast<std::ptrdiff_t>(*at),
                    image.begin() + static_cast<std::ptrdiff_t>(*at + size), [](std::uint8_t b) { return b == 0; }))
      return;
    out.push_back({name_at(image, l, read_le32(image, *at + name_field)), delayed});
  }
}

}  // namespace

std::vector<imported_dll> read_imports(std::span<const std::uint8_t> image) {
  const layout l = read_layout(image);
  std::vector<imported_dll> out;
  read_table(image, l, directory_import, import_descriptor_size, import_name_at, false, out);
  read_table(image, l, directory_delay_import, delay_descriptor_size, delay_name_at, true, out);
  return out;
}

}  // namespace quarne::pe
