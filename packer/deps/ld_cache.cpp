#include "packer/deps/ld_cache.h"

#include <algorithm>
#include <cstring>

#include "packer/byte_order.h"
#include "packer/elf/dynamic.h"
#include "packer/errors.h"
#include "packer/platform/files.h"

namespace quarne::deps {

namespace {

constexpr char old_magic[] = "ld.so-1.7.0";     // 11 bytes, then a pad byte and nlibs (u32)
constexpr std::size_t old_header_size = 16, old_entry_size = 12;
constexpr char new_magic[] = "glibc-ld.so.cache1.1";  // 20 bytes
// magic, nlibs u32, len_strings u32, flags u8, padding, extension offset u32, unused u32[3]
constexpr std::size_t new_header_size = 48, new_entry_size = 24;
// Entry flags: the library kind in the low byte, the machine in the next.
constexpr std::int32_t kind_mask = 0x00ff, machine_mask = 0xff00;
constexpr std::int32_t kind_elf_libc6 = 0x0003;
constexpr std::int32_t machine_x86_64_lib64 = 0x0300, machine_aarch64_lib64 = 0x0a00;

std::string text_at(std::span<const std::uint8_t> cache, std::uint32_t offset) {
  if (offset >= cache.size()) return {};
  const auto* begin = reinterpret_cast<const char*>(cache.data() + offset);
  const auto* limit = reinterpret_cast<const char*>(cache.data() + cache.size());
  const auto* end = std::find(begin, limit, '\0');
  return end == limit ? std::string() : std::string(begin, end);
}

}  // namespace

ld_cache parse_ld_cache(std::span<const std::uint8_t> cache, std::uint16_t machine) {
  ld_cache found;
  std::size_t start = 0;
  if (cache.size() >= old_header_size && std::memcmp(cache.data(), old_magic, sizeof old_magic - 1) == 0) {
    const std::uint64_t count = read_le32(cache, 12);
    start = (old_header_size + count * old_entry_size + 7) / 8 * 8;
  }
  if (start > cache.size() || cache.size() - start < new_header_size ||
      std::memcmp(cache.data() + start, new_magic, sizeof new_magic - 1) != 0)
    return found;
  const std::int32_t wanted = kind_elf_libc6 | (machine == elf::machine_aarch64 ? machine_aarch64_lib64
                                                                                : machine_x86_64_lib64);
  const std::uint64_t count = read_le32(cache, start + 20);
  const std::span<const std::uint8_t> table = cache.subspan(start);  // offsets count from this header
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t at = new_header_size + i * new_entry_size;
    if (at + new_entry_size > table.size()) break;
    const auto flags = static_cast<std::int32_t>(read_le32(table, at));
    if ((flags & (kind_mask | machine_mask)) != wanted) continue;
    const std::string key = text_at(table, read_le32(table, at + 4)), value = text_at(table, read_le32(table, at + 8));
    if (!key.empty() && !value.empty()) found.emplace(key, value);
  }
  return found;
}

ld_cache read_ld_cache(const std::filesystem::path& path, std::uint16_t machine) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return {};
  try {
    return parse_ld_cache(read_file(path, path.string(), read_wording::sized), machine);
  } catch (const input_error&) {
    return {};  // unreadable: the loader would not use it either
  }
}

}  // namespace quarne::deps
