#include "packer/resources/brought_in_list.h"

#include <algorithm>

#include "format/brought_in_list.h"
#include "packer/errors.h"

namespace quarne {

bytes brought_in_resource(const std::vector<std::u16string>& names) {
  bytes data(std::begin(brought_in_magic), std::end(brought_in_magic));
  append_le32(data, static_cast<std::uint32_t>(names.size()));
  for (const std::u16string& name : names) {
    for (const char16_t unit : name) append_le16(data, unit);
    append_le16(data, 0);
  }
  return data;
}

std::vector<std::u16string> brought_in_names(std::span<const std::uint8_t> data) {
  if (data.size() < brought_in_header_size ||
      !std::equal(std::begin(brought_in_magic), std::end(brought_in_magic), data.begin()))
    throw input_error("it does not start with the magic QBIN and a count");
  const std::uint32_t count = read_le32(data, sizeof brought_in_magic);
  std::vector<std::u16string> names;
  std::size_t at = brought_in_header_size;
  while (names.size() < count) {
    std::u16string name;
    for (;; at += 2) {
      if (data.size() - at < 2)
        throw input_error("it ends inside name " + std::to_string(names.size() + 1) + " of the " +
                          std::to_string(count) + " it counts");
      const char16_t unit = read_le16(data, at);
      if (unit == 0) break;
      name += unit;
    }
    at += 2;
    if (name.empty()) throw input_error("name " + std::to_string(names.size() + 1) + " is empty");
    names.push_back(std::move(name));
  }
  if (at != data.size())
    throw input_error("it holds " + std::to_string(data.size() - at) + " bytes after its " + std::to_string(count) +
                      " names");
  return names;
}

}  // namespace quarne
