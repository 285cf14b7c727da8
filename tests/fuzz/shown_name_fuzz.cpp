// Fuzz target: show_name (launcher/linux/shown_name.cpp), the Linux
// launcher's escaping of the names its reports print, over arbitrary bytes
// and capacities.
//
// Input: capacity (u16 LE), then the name (cut at its first NUL). The name
// is shown into a heap buffer of exactly that capacity and into one of the
// bound shown_name_capacity gives. Each must stay within its buffer, be
// terminated and return its length; the roomy one must hold the whole name,
// with no control character and as valid UTF-8, and, for a name without a
// backslash of its own, read back (\xNN undone) to the name itself; the
// small one must read back to a prefix of it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/linux/shown_name.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "shown_name_fuzz finding: %s\n", what);
  std::abort();
}

// True when text is valid UTF-8 holding no control character (C0, DEL, C1).
bool printable_utf8(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
      if (lead < 0x20 || lead == 0x7f) return false;
      ++at;
      continue;
    }
    std::size_t length = lead >= 0xc2 && lead <= 0xdf ? 2 : lead >= 0xe0 && lead <= 0xef ? 3 : lead >= 0xf0 && lead <= 0xf4 ? 4 : 0;
    if (length == 0 || at + length > text.size()) return false;
    std::uint32_t value = lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xc0) != 0x80) return false;
      value = value << 6 | (next & 0x3f);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < least[length] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff) || value <= 0x9f) return false;
    at += length;
  }
  return true;
}

std::string read_back(const std::string& shown) {
  std::string name;
  for (std::size_t at = 0; at < shown.size(); ++at) {
    if (shown[at] == '\\' && at + 3 < shown.size() && shown[at + 1] == 'x') {
      name += static_cast<char>(std::strtoul(shown.substr(at + 2, 2).c_str(), nullptr, 16));
      at += 3;
    } else {
      name += shown[at];
    }
  }
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t capacity = data[0] | (data[1] << 8);
  const std::string name(reinterpret_cast<const char*>(data + 2), strnlen(reinterpret_cast<const char*>(data + 2), size - 2));
  const std::size_t roomy_capacity = shown_name_capacity(name.size());
  for (std::size_t room : {capacity, roomy_capacity}) {
    char* out = static_cast<char*>(std::malloc(room == 0 ? 1 : room));
    const std::size_t length = show_name(out, room, name.c_str());
    if (room > 0 && (length >= room || out[length] != '\0' || std::strlen(out) != length)) fail("not terminated at its length");
    if (room == 0 && length != 0) fail("wrote into no room");
    const std::string shown(room > 0 ? out : "", length);
    std::free(out);
    if (!printable_utf8(shown)) fail("a control character or a byte that is no UTF-8 shown as it is");
    if (name.find('\\') != std::string::npos) continue;  // a backslash of its own reads back two ways
    const std::string back = read_back(shown);
    if (room == roomy_capacity && back != name) fail("does not read back to the name");
    if (name.compare(0, back.size(), back) != 0) fail("a cut name that is no prefix of the name");
  }
  return 0;
}
