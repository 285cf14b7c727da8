#include "packer/text/shown_text.h"

#include "packer/text/path_text.h"

namespace quarne {

namespace {

// The length of the valid UTF-8 sequence at text[at] and the code point it
// encodes; a length of 0 for a byte that starts none.
std::size_t sequence_at(std::string_view text, std::size_t at, char32_t& code) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = code << 6 | (next & 0x3F);
  }
  static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool is_control(char32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

void append_escaped(std::string& out, unsigned char byte) {
  static constexpr char digits[] = "0123456789abcdef";
  out += "\\x";
  out += digits[byte >> 4];
  out += digits[byte & 0xF];
}

}  // namespace

std::string shown_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    char32_t code = 0;
    const std::size_t length = sequence_at(text, at, code);
    if (length == 0) {
      append_escaped(out, static_cast<unsigned char>(text[at++]));
      continue;
    }
    if (is_control(code))
      for (std::size_t k = 0; k < length; ++k) append_escaped(out, static_cast<unsigned char>(text[at + k]));
    else
      out.append(text.substr(at, length));
    at += length;
  }
  return out;
}

std::string shown_path(const std::filesystem::path& path) { return shown_text(utf8_of(path)); }

}  // namespace quarne
