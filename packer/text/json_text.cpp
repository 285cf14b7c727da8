#include "packer/text/json_text.h"

#include <cstdio>

#include "packer/text/utf.h"

namespace quarne {

namespace {

std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "\\u%04x", value);
  return text;
}

}  // namespace

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (u < 0x20) out += hex4(u);
    else out += c;
  }
  return out + "\"";
}

std::string json_string(std::u16string_view name) {
  std::string out = "\"";
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char16_t unit = name[i];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
      out += utf16_to_utf8(name.substr(i, 2));
      ++i;
    } else if (high || low) {
      out += hex4(unit);
    } else {
      const std::string text = json_string(utf16_to_utf8(name.substr(i, 1)));
      out += text.substr(1, text.size() - 2);
    }
  }
  return out + "\"";
}

}  // namespace quarne
