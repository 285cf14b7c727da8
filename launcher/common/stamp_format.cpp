#include "launcher/common/stamp_format.h"

#include <cstring>

#include "format/attached_data.h"
#include "format/little_endian.h"
#include "format/reused_folder.h"
#include "launcher/common/bounded_text.h"
#include "launcher/common/build_settings.h"
#include "launcher/common/platform.h"
#include "launcher/common/report_texts.h"

namespace {

// Where the header's fields lie.
constexpr size_t version_offset = sizeof reused_stamp_magic;
constexpr size_t id_offset = version_offset + 4;
constexpr size_t company_offset = id_offset + 2 * settings_image_id_capacity;
constexpr size_t product_offset = company_offset + 2 * settings_company_capacity;
constexpr size_t count_offset = product_offset + 2 * settings_product_capacity;
static_assert(count_offset + 4 == reused_stamp_header_size);

// An entry record: the name's length in units, the name, the size and the time.
constexpr size_t record_bytes(size_t units) { return 2 + 2 * units + 8 + 8; }

void put_text(unsigned char* field, size_t capacity, const wchar_t* text) {
  std::memset(field, 0, 2 * capacity);
  for (size_t i = 0; i + 1 < capacity && text[i] != L'\0'; ++i) put_le(field + 2 * i, static_cast<uint16_t>(text[i]), 2);
}

// Whether the text field equals text, unit by unit.
bool text_is(const unsigned char* field, size_t capacity, const wchar_t* text) {
  for (size_t i = 0; i < capacity; ++i) {
    uint16_t unit = static_cast<uint16_t>(get_le(field + 2 * i, 2));
    if (unit != static_cast<uint16_t>(text[i])) return false;
    if (unit == 0) return true;
  }
  return false;
}

}  // namespace

unsigned char* stamp_grow(stamp_data& stamp, size_t count) {
  if (stamp.size + count > stamp.capacity) {
    size_t capacity = stamp.capacity * 2 > stamp.size + count ? stamp.capacity * 2 : stamp.size + count + 4096;
    auto* bytes = static_cast<unsigned char*>(rt_alloc(capacity));
    if (bytes == nullptr) fatal_error(report_no_memory);
    if (stamp.size > 0) std::memcpy(bytes, stamp.bytes, stamp.size);
    rt_free(stamp.bytes);
    stamp.bytes = bytes;
    stamp.capacity = capacity;
  }
  unsigned char* at = stamp.bytes + stamp.size;
  stamp.size += count;
  return at;
}

void stamp_free(stamp_data& stamp) {
  rt_free(stamp.bytes);
  stamp = {};
}

void stamp_begin(stamp_data& stamp) {
  stamp.size = 0;
  stamp.count = 0;
  unsigned char* header = stamp_grow(stamp, reused_stamp_header_size);
  std::memcpy(header, reused_stamp_magic, sizeof reused_stamp_magic);
  put_le(header + version_offset, reused_stamp_layout_version, 4);
  put_text(header + id_offset, settings_image_id_capacity, build_image_id());
  put_text(header + company_offset, settings_company_capacity, build_company());
  put_text(header + product_offset, settings_product_capacity, build_product());
  put_le(header + count_offset, 0, 4);
}

void stamp_add(stamp_data& stamp, const wchar_t* name) {
  size_t units = wide_length(name);
  unsigned char* record = stamp_grow(stamp, record_bytes(units));
  put_le(record, units, 2);
  for (size_t i = 0; i < units; ++i) put_le(record + 2 + 2 * i, static_cast<uint16_t>(name[i]), 2);
  std::memset(record + 2 + 2 * units, 0, 16);
  put_le(stamp.bytes + count_offset, ++stamp.count, 4);
}

void stamp_set_entry_state(stamp_data& stamp, size_t end, uint64_t size, long long write_time) {
  unsigned char* fields = stamp.bytes + end - 16;
  put_le(fields, size, 8);
  put_le(fields + 8, static_cast<uint64_t>(write_time), 8);
}

bool stamp_size_fits(uint64_t size) { return size >= reused_stamp_header_size && size <= reused_stamp_max_size; }

bool stamp_header_is_valid(const stamp_data& stamp) {
  return stamp.size >= reused_stamp_header_size &&
         std::memcmp(stamp.bytes, reused_stamp_magic, sizeof reused_stamp_magic) == 0 &&
         get_le(stamp.bytes + version_offset, 4) == reused_stamp_layout_version;
}

bool stamp_check(stamp_data& stamp) {
  if (!stamp_header_is_valid(stamp)) return false;
  stamp.count = static_cast<uint32_t>(get_le(stamp.bytes + count_offset, 4));
  size_t offset = stamp_first(stamp);
  stamp_entry entry;
  uint32_t count = 0;
  while (stamp_next(stamp, offset, entry)) ++count;
  return offset == stamp.size && count == stamp.count && count > 0;
}

bool stamp_of_this_image(const stamp_data& stamp) {
  return text_is(stamp.bytes + id_offset, settings_image_id_capacity, build_image_id());
}

bool stamp_of_another_build(const stamp_data& stamp) {
  return !stamp_of_this_image(stamp) && text_is(stamp.bytes + company_offset, settings_company_capacity, build_company()) &&
         text_is(stamp.bytes + product_offset, settings_product_capacity, build_product());
}

size_t stamp_first(const stamp_data&) { return reused_stamp_header_size; }

bool stamp_next(const stamp_data& stamp, size_t& offset, stamp_entry& entry) {
  if (offset + 2 > stamp.size) return false;
  size_t units = static_cast<size_t>(get_le(stamp.bytes + offset, 2));
  if (units == 0 || units > entry_name_max_units || stamp.size - offset - 2 < 2 * units + 16) return false;
  entry.name = stamp.bytes + offset + 2;
  entry.name_units = units;
  entry.size = get_le(entry.name + 2 * units, 8);
  entry.write_time = static_cast<long long>(get_le(entry.name + 2 * units + 8, 8));
  offset += record_bytes(units);
  return true;
}
