#include "packer/text/entry_name.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "format/attached_data.h"
#include "packer/text/shown_text.h"
#include "packer/text/utf.h"

namespace quarne {

namespace {

bool forbidden_on_windows(char16_t unit) {
  return unit < 0x20 || std::u16string_view(u"\\/<>:\"|?*").find(unit) != std::u16string_view::npos;
}

struct case_pair {
  char16_t lower, upper;
};

constexpr case_pair case_table[] = {
#include "packer/text/case_table.inc"
};

// The upper case Windows compares a file name's unit by: ASCII here, the
// rest of the Basic Multilingual Plane from Unicode's simple mappings.
char16_t upper_case(char16_t c) {
  if (c < 0x80) return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c;
  // The binary search needs case_table sorted by its lower member. A unit without an entry stands
  // for itself.
  const auto* found = std::lower_bound(std::begin(case_table), std::end(case_table), c,
                                       [](const case_pair& pair, char16_t unit) { return pair.lower < unit; });
  return found != std::end(case_table) && found->lower == c ? found->upper : c;
}

// "CON", "nul.txt", "Com1 .log": the part before the first dot, blanks at
// its end ignored, is a device name.
bool reserved_device_name(std::u16string_view component) {
  // Without a dot, find() gives npos and the whole component is the base. "Com1 .log" is cut to
  // "Com1 ", then "Com1", and compared as "COM1".
  std::u16string base(component.substr(0, component.find(u'.')));
  while (!base.empty() && base.back() == u' ') base.pop_back();
  for (char16_t& c : base) c = upper_case(c);
  static const std::array<std::u16string_view, 6> plain = {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"};
  if (std::find(plain.begin(), plain.end(), base) != plain.end()) return true;
  // Only a single port digit counts, so "COM10" fails the size test and "COM0" the digit test;
  // both are ordinary names.
  if (base.size() != 4 || !(base.starts_with(u"COM") || base.starts_with(u"LPT"))) return false;
  const char16_t digit = base[3];
  // Windows also takes the superscript digits 1, 2 and 3 as port numbers.
  return (digit >= u'1' && digit <= u'9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

std::string component_problem(std::u16string_view component) {
  if (component.empty()) return "an empty path component (a leading, trailing or doubled separator)";
  if (component == u"." || component == u"..") return "a '" + utf16_to_utf8(component) + "' component";
  if (component.find(u':') != std::u16string_view::npos)
    return "a ':', which names a drive or a file stream on Windows";
  if (std::any_of(component.begin(), component.end(), forbidden_on_windows))
    return "a character Windows file names cannot hold";
  if (component.back() == u'.' || component.back() == u' ')
    return "a component ending in a dot or blank, which Windows drops ('" + shown_text(utf16_to_utf8(component)) + "')";
  if (reserved_device_name(component))
    return "a device name Windows reserves ('" + shown_text(utf16_to_utf8(component)) + "')";
  return {};
}

// On Linux a component is any bytes but "/" and NUL; the name must be UTF-8.
std::string linux_component_problem(std::u16string_view component) {
  if (component.empty()) return "an empty path component (a leading, trailing or doubled separator)";
  if (component == u"." || component == u"..") return "a '" + utf16_to_utf8(component) + "' component";
  if (component.find(u'/') != std::u16string_view::npos || component.find(u'\0') != std::u16string_view::npos)
    return "a character Linux file names cannot hold ('/' or NUL)";
  return {};
}

// The length limit covers the whole name, separators included.
std::string name_problem(std::u16string_view name, std::string (*component_check)(std::u16string_view)) {
  if (name.empty()) return "the name is empty";
  if (name.size() > entry_name_max_units)
    return "the name is longer than " + std::to_string(entry_name_max_units) + " UTF-16 units (" +
           std::to_string(name.size()) + ")";
  for (std::size_t start = 0;;) {
    // min() turns npos into the name's end for the last component. For "a\b\" the components are
    // "a", "b" and an empty one, so the trailing separator is reported.
    const std::size_t end = std::min(name.find(u'\\', start), name.size());
    if (std::string problem = component_check(name.substr(start, end - start)); !problem.empty())
      return "the name holds " + problem;
    if (end == name.size()) return {};
    start = end + 1;
  }
}

}  // namespace

std::string entry_name_problem(std::u16string_view name) { return name_problem(name, component_problem); }

// The UTF-16 check comes before the split, so component messages are only built from text that
// converts to UTF-8. Backslashes separate components here too, so no component can hold one.
std::string linux_entry_name_problem(std::u16string_view name) {
  if (!is_utf16(name)) return "the name is not valid UTF-16, so it has no UTF-8 form";
  return name_problem(name, linux_component_problem);
}

// Each unit is mapped by itself, so the result has as many units as the name, and separators stay
// in place.
std::u16string windows_case_fold(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& c : folded) c = upper_case(c);
  return folded;
}

std::u16string shown_entry_name(std::u16string_view name, image_platform platform) {
  std::u16string shown(name);
  if (platform == image_platform::linux) std::replace(shown.begin(), shown.end(), u'\\', u'/');
  return shown;
}

std::string entry_label(std::size_t number, std::u16string_view name, image_platform platform) {
  return "entry " + std::to_string(number) + " '" + shown_text(utf16_to_utf8(shown_entry_name(name, platform))) + "'";
}

}  // namespace quarne
