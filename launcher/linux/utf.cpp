#include "launcher/linux/utf.h"

#include <cstdint>
#include <cstring>

#include "launcher/common/bounded_text.h"

bool append_utf8(char* out, size_t capacity, const wchar_t* text) {
  size_t used = std::strlen(out);
  size_t at = used;
  auto put = [&](unsigned byte) {
    // Keeps one byte free for the terminator.
    if (at + 1 >= capacity) return false;
    out[at++] = static_cast<char>(byte);
    return true;
  };
  for (size_t i = 0; text[i] != L'\0'; ++i) {
    // Only the low 16 bits count, since wchar_t is 32 bits wide on Linux.
    uint32_t c = static_cast<uint16_t>(text[i]);
    if (c >= 0xD800 && c <= 0xDBFF) {
      // At the end of the text this reads the terminator, which fails the range test, so nothing
      // past it is read.
      uint32_t low = static_cast<uint16_t>(text[i + 1]);
      if (low < 0xDC00 || low > 0xDFFF) return out[used] = '\0', false;
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return out[used] = '\0', false;
    }
    bool fits = c < 0x80      ? put(c)
                : c < 0x800   ? put(0xC0 | c >> 6) && put(0x80 | (c & 0x3F))
                : c < 0x10000 ? put(0xE0 | c >> 12) && put(0x80 | (c >> 6 & 0x3F)) && put(0x80 | (c & 0x3F))
                              : put(0xF0 | c >> 18) && put(0x80 | (c >> 12 & 0x3F)) && put(0x80 | (c >> 6 & 0x3F)) &&
                                    put(0x80 | (c & 0x3F));
    if (!fits) return out[used] = '\0', false;
  }
  out[at] = '\0';
  return true;
}

bool append_utf16(wchar_t* out, size_t capacity, const char* text) {
  size_t used = wide_length(out);
  size_t at = used;
  auto fail = [&] { return out[used] = L'\0', false; };
  auto* bytes = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; bytes[i] != 0;) {
    unsigned lead = bytes[i];
    // 9 marks a byte that cannot start a sequence.
    size_t more = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : 9;
    if (more == 9) return fail();
    uint32_t c = more == 0 ? lead : lead & (0x3F >> more);
    for (size_t k = 1; k <= more; ++k) {
      // A sequence cut short meets the terminator here and fails.
      if ((bytes[i + k] & 0xC0) != 0x80) return fail();
      c = c << 6 | (bytes[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
    static constexpr uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (c < least[more] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return fail();
    i += more + 1;
    size_t units = c >= 0x10000 ? 2 : 1;
    // Checked for both units at once, so a surrogate pair is never half written.
    if (at + units >= capacity) return fail();
    if (units == 2) {
      out[at++] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
      out[at++] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out[at++] = static_cast<wchar_t>(c);
    }
  }
  out[at] = L'\0';
  return true;
}
