/*
 * Builds a version resource as a tree of nested nodes, and reads the strings back out of one. For
 * writing, node puts a header and key into one shared buffer, lets a callback append the value and
 * children, then goes back to set the length. For reading, node_reader walks down by depth: root,
 * StringFileInfo, string table, string. Both align to four bytes from the start of the buffer, so
 * the root must lie at offset 0.
 */
#include "packer/resources/version_resource.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "packer/text/utf.h"

namespace quarne {

namespace {

constexpr std::uint32_t fixed_signature = 0xFEEF04BD;
constexpr std::uint32_t fixed_struct_version = 0x00010000;
constexpr std::uint32_t fixed_flags_mask = 0x3F;
constexpr std::uint32_t os_windows32 = 0x4;
constexpr std::uint32_t file_type_app = 0x1;
constexpr std::uint16_t type_binary = 0;
constexpr std::uint16_t type_text = 1;
// Language and code page together must spell the key of the string table, 000004b0, since readers
// look the table up by this pair.
constexpr std::uint16_t translation_language = 0x0000;
constexpr std::uint16_t translation_code_page = 0x04B0;

void put_text(bytes& out, std::u16string_view text) {
  for (char16_t unit : text) append_le16(out, unit);
  append_le16(out, 0);
}

void pad(bytes& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

// Writes one node around what fill appends: the header, the key, the value
// (value_length in the node's own unit), the children.
template <typename Fill>
void node(bytes& out, std::u16string_view key, std::uint16_t value_length, std::uint16_t type, Fill fill) {
  // Padding comes before start is taken, so it counts in the parent's length but not in that of
  // the sibling before.
  pad(out);
  const std::size_t start = out.size();
  append_le16(out, 0);  // wLength, set below
  append_le16(out, value_length);
  append_le16(out, type);
  put_text(out, key);
  // CompanyName, for example, takes 6 + 24 = 30 bytes of header and key, so two zeros bring its
  // value to 32.
  pad(out);
  fill();
  const std::size_t length = out.size() - start;
  if (length > 0xFFFF) throw std::length_error("the version resource does not fit its 16-bit lengths");
  // Set by offset, as fill may have moved the buffer while it grew.
  write_le16(out, start, static_cast<std::uint16_t>(length));
}

void string_node(bytes& out, std::u16string_view key, std::u16string_view value) {
  node(out, key, static_cast<std::uint16_t>(value.size() + 1), type_text, [&] { put_text(out, value); });
}

}  // namespace

bytes version_resource(const product_settings& settings) {
  const product_version& v = settings.version;
  const std::u16string product = utf8_to_utf16(settings.product);
  const std::u16string version_text = utf8_to_utf16(v.text());
  const auto or_else = [](const std::string& text, const std::u16string& otherwise) {
    return text.empty() ? otherwise : utf8_to_utf16(text);
  };
  const std::u16string internal_name = utf8_to_utf16(settings.internal_name);
  bytes out;
  // A binary value is counted in bytes: 13 * 4 must match the thirteen 32-bit fields below. The
  // version goes in twice, as file and as product version.
  node(out, u"VS_VERSION_INFO", 13 * 4, type_binary, [&] {
    for (std::uint32_t field : {fixed_signature, fixed_struct_version, v.most_significant(), v.least_significant(),
                                v.most_significant(), v.least_significant(), fixed_flags_mask, std::uint32_t{0},
                                os_windows32, file_type_app, std::uint32_t{0}, std::uint32_t{0}, std::uint32_t{0}})
      append_le32(out, field);
    node(out, u"StringFileInfo", 0, type_text, [&] {
      node(out, u"000004b0", 0, type_text, [&] {
        string_node(out, u"CompanyName", utf8_to_utf16(settings.company));
        string_node(out, u"ProductName", product);
        string_node(out, u"FileDescription", or_else(settings.description, product));
        string_node(out, u"ProductVersion", or_else(settings.product_version_text, version_text));
        string_node(out, u"FileVersion", or_else(settings.file_version_text, version_text));
        string_node(out, u"OriginalFilename", internal_name + u".exe");
        string_node(out, u"InternalName", internal_name);
      });
    });
    node(out, u"VarFileInfo", 0, type_text, [&] {
      node(out, u"Translation", 4, type_binary, [&] {
        append_le16(out, translation_language);
        append_le16(out, translation_code_page);
      });
    });
  });
  return out;
}

namespace {

// Each node is held within its parent's end. A malformed one is left without an error, and the
// strings gathered before it stay.
struct node_reader {
  std::span<const std::uint8_t> data;
  std::vector<std::pair<std::string, std::string>> strings;

  std::uint16_t u16(std::size_t at) const { return read_le16(data, at); }

  // The zero-terminated UTF-16 text at at, and the offset after its zero.
  std::pair<std::u16string, std::size_t> text(std::size_t at, std::size_t end) const {
    std::u16string out;
    for (; at + 2 <= end; at += 2) {
      if (u16(at) == 0) return {out, at + 2};
      out += static_cast<char16_t>(u16(at));
    }
    return {out, end};
  }

  // Reads the node at start (within end); depth 0 is the root.
  void read(std::size_t start, std::size_t end, int depth) {
    if (start + 6 > end || depth > 3) return;
    const std::size_t length = u16(start);
    if (length < 6 || start + length > end) return;
    const std::size_t node_end = start + length;
    const std::uint16_t value_length = u16(start + 2), type = u16(start + 4);
    auto [key, at] = text(start + 6, node_end);
    // Rounds up to a multiple of four: 30 becomes 32, and 32 stays.
    at = (at + 3) & ~std::size_t{3};
    if (depth == 3 && type == type_text) {
      // Cut at the node's end, so a value length that is too large cannot read into the next node.
      const std::size_t value_end = std::min(node_end, at + 2 * std::size_t{value_length});
      strings.emplace_back(utf16_to_utf8(key), utf16_to_utf8(text(at, value_end).first));
      return;
    }
    // Steps over the value to the children, by units or bytes as the type says; for the root this
    // is the fixed file info.
    at += type == type_text ? 2 * std::size_t{value_length} : value_length;
    const bool descend = depth == 0 || (depth == 1 && key == u"StringFileInfo") || depth == 2;
    if (!descend) return;
    while (true) {
      at = (at + 3) & ~std::size_t{3};
      // A length under 6 cannot hold a header; stopping there also keeps a zero length from
      // looping forever.
      if (at + 6 > node_end || u16(at) < 6) return;
      const std::size_t child_end = at + u16(at);
      read(at, node_end, depth + 1);
      at = child_end;
    }
  }
};

}  // namespace

std::vector<std::pair<std::string, std::string>> version_strings(std::span<const std::uint8_t> resource) {
  node_reader reader{resource, {}};
  reader.read(0, resource.size(), 0);
  return reader.strings;
}

}  // namespace quarne
