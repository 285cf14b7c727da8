#include "launcher/common/entry_name_check.h"

#include <cstddef>

static bool is_ascii_letter_of(wchar_t c, char upper) { return c == upper || c == upper + ('a' - 'A'); }

// Whether the component's first length units spell word, ASCII letters in either case.
static bool spells(const wchar_t* component, size_t length, const char* word) {
  size_t i = 0;
  for (; word[i] != '\0'; ++i) {
    if (i == length) return false;
    wchar_t c = component[i];
    bool same = word[i] >= 'A' && word[i] <= 'Z' ? is_ascii_letter_of(c, word[i]) : c == static_cast<wchar_t>(word[i]);
    if (!same) return false;
  }
  return i == length;
}

// "CON", "nul.txt", "Com1 .log": the part before the first dot, blanks at
// its end left out, names a device wherever it stands in a path.
static bool is_device_name(const wchar_t* component, size_t length) {
  size_t base = 0;
  while (base < length && component[base] != L'.') ++base;
  while (base > 0 && component[base - 1] == L' ') --base;
  static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : devices)
    if (spells(component, base, device)) return true;
  if (base != 4 || !(spells(component, 3, "COM") || spells(component, 3, "LPT"))) return false;
  wchar_t digit = component[3];
  // The superscript digits 1, 2 and 3 are port numbers too.
  return (digit >= L'1' && digit <= L'9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

static bool windows_cannot_hold(wchar_t c) {
  if (c < 0x20) return true;
  for (const char* forbidden = "/<>:\"|?*"; *forbidden != '\0'; ++forbidden)
    if (c == static_cast<wchar_t>(*forbidden)) return true;
  return false;
}

static bool is_high_surrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
static bool is_low_surrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

static const char* component_refusal(const wchar_t* component, size_t length, entry_name_rules rules) {
  if (length == 0) return "' holds an empty component (a leading, trailing or doubled '\\').\n";
  if ((length == 1 && component[0] == L'.') || (length == 2 && component[0] == L'.' && component[1] == L'.'))
    return "' holds a '.' or '..' component.\n";
  for (size_t i = 0; i < length; ++i) {
    wchar_t c = component[i];
    if (rules == entry_name_rules::linux) {
      if (c == L'/') return "' holds a '/' inside a component.\n";
      if (is_high_surrogate(c) && (i + 1 == length || !is_low_surrogate(component[i + 1])))
        return "' holds a surrogate without its pair.\n";
      if (is_low_surrogate(c) && (i == 0 || !is_high_surrogate(component[i - 1])))
        return "' holds a surrogate without its pair.\n";
    } else {
      if (c == L':') return "' holds a ':', which names a drive or a file stream.\n";
      if (windows_cannot_hold(c)) return "' holds a character Windows file names cannot hold.\n";
    }
  }
  if (rules == entry_name_rules::linux) return nullptr;
  if (component[length - 1] == L'.' || component[length - 1] == L' ')
    return "' holds a component ending in a dot or blank.\n";
  if (is_device_name(component, length)) return "' holds a device name.\n";
  return nullptr;
}

const char* entry_name_refusal(const wchar_t* name, entry_name_rules rules) {
  for (const wchar_t* component = name;;) {
    size_t length = 0;
    while (component[length] != L'\0' && component[length] != L'\\') ++length;
    if (const char* refusal = component_refusal(component, length, rules)) return refusal;
    if (component[length] == L'\0') return nullptr;
    component += length + 1;
  }
}
