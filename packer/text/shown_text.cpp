#include "packer/text/shown_text.h"

#include "packer/text/path_text.h"
#include "packer/text/utf.h"

namespace quarne {

namespace {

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
    const std::size_t length = utf8_sequence_at(text, at, code);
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
