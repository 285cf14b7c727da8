#include "launcher/linux/shown_name.h"

namespace {

// The length of the valid UTF-8 sequence at text that is no control
// character, or 0.
size_t printable_sequence(const unsigned char* text) {
  unsigned char lead = text[0];
  if (lead >= 0x20 && lead < 0x7f) return 1;
  size_t length = lead >= 0xc2 && lead <= 0xdf ? 2 : lead >= 0xe0 && lead <= 0xef ? 3 : lead >= 0xf0 && lead <= 0xf4 ? 4 : 0;
  if (length == 0) return 0;
  // The second byte's range rules out overlong forms, surrogates and
  // values past U+10FFFF.
  unsigned char low = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
  unsigned char high = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;
  if (text[1] < low || text[1] > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (text[i] < 0x80 || text[i] > 0xbf) return 0;
  if (lead == 0xc2 && text[1] <= 0x9f) return 0;  // U+0080 to U+009F
  return length;
}

}  // namespace

size_t show_name(char* out, size_t capacity, const char* name) {
  if (capacity == 0) return 0;
  static const char digits[] = "0123456789abcdef";
  const auto* at = reinterpret_cast<const unsigned char*>(name);
  size_t used = 0;
  while (*at != 0) {
    size_t printable = printable_sequence(at);
    if (printable != 0) {  // as it is
      if (used + printable + 1 > capacity) break;
      for (size_t i = 0; i < printable; ++i) out[used + i] = static_cast<char>(at[i]);
      used += printable;
      at += printable;
      continue;
    }
    if (used + 4 + 1 > capacity) break;
    out[used++] = '\\';
    out[used++] = 'x';
    out[used++] = digits[*at >> 4];
    out[used++] = digits[*at & 15];
    ++at;
  }
  out[used] = '\0';
  return used;
}
