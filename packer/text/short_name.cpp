#include "packer/text/short_name.h"

#include <algorithm>
#include <optional>
#include <string>

#include "packer/text/entry_name.h"

namespace quarne {

namespace {

// A character of a long name as the short name may show it; wildcard for one
// the code page decides.
constexpr char16_t wildcard = 0xFFFF;

struct split_name {
  std::u16string base, extension;
};

struct short_parts {
  std::u16string prefix, extension;  // upper case
};

bool is_hex_digit(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'); }

std::optional<short_parts> parse_short(std::u16string_view name) {
  const std::size_t tilde = name.rfind(u'~');
  if (tilde == std::u16string_view::npos || tilde == 0 || tilde > 6) return std::nullopt;
  const std::size_t dot = name.find(u'.', tilde);
  const std::u16string_view digits = name.substr(tilde + 1, dot == std::u16string_view::npos ? dot : dot - tilde - 1);
  if (digits.empty() || tilde + 1 + digits.size() > 8) return std::nullopt;
  for (const char16_t c : digits)
    if (c < u'0' || c > u'9') return std::nullopt;
  const std::u16string_view prefix = name.substr(0, tilde);
  const std::u16string_view extension = dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot + 1);
  if (dot != std::u16string_view::npos && (extension.empty() || extension.size() > 3)) return std::nullopt;
  for (const std::u16string_view part : {prefix, extension})
    for (const char16_t c : part)
      if (c == u'.' || c == u' ') return std::nullopt;
  return short_parts{windows_case_fold(prefix), windows_case_fold(extension)};
}

// One character of a long name as it goes into a short name.
char16_t short_character(char16_t c) {
  if (std::u16string_view(u"+,;=[]").find(c) != std::u16string_view::npos) return u'_';
  return c < 0x80 ? c : wildcard;
}

std::u16string short_characters(std::u16string_view part, bool drop_periods) {
  std::u16string out;
  for (const char16_t c : windows_case_fold(part))
    if (c != u' ' && !(drop_periods && c == u'.')) out += short_character(c);
  return out;
}

// Already a valid 8.3 name in upper case: NTFS gives it no second name.
bool is_upper_case_8_3(std::u16string_view name) {
  const std::size_t dot = name.find(u'.');
  const std::u16string_view base = name.substr(0, dot);
  const std::u16string_view extension = dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || extension.size() > 3 || (dot != std::u16string_view::npos && extension.empty()))
    return false;
  for (const std::u16string_view part : {base, extension})
    for (const char16_t c : part)
      if (c >= 0x80 || c == u'.' || c == u' ' || (c >= u'a' && c <= u'z') ||
          std::u16string_view(u"+,;=[]").find(c) != std::u16string_view::npos)
        return false;
  return true;
}

bool matches(std::u16string_view shown, std::u16string_view long_part) {
  if (shown.size() > long_part.size()) return false;
  for (std::size_t i = 0; i < shown.size(); ++i)
    if (long_part[i] != wildcard && long_part[i] != shown[i]) return false;
  return true;
}

bool could_be(const short_parts& s, const split_name& name) {
  const std::size_t kept = std::min<std::size_t>(3, name.extension.size());
  if (s.extension.size() != kept || !matches(s.extension, name.extension)) return false;
  if (matches(s.prefix, name.base)) return true;
  // The hashed form: two characters of the name and four hex digits of a hash.
  const bool hashed = s.prefix.size() == 6 && std::all_of(s.prefix.begin() + 2, s.prefix.end(), is_hex_digit);
  return hashed && matches(std::u16string_view(s.prefix).substr(0, 2), name.base);
}

}  // namespace

bool has_short_form(std::u16string_view name) { return parse_short(name).has_value(); }

bool could_abbreviate_to(std::u16string_view long_name, std::u16string_view short_name) {
  const std::optional<short_parts> s = parse_short(short_name);
  if (!s || windows_case_fold(long_name) == windows_case_fold(short_name) || is_upper_case_8_3(long_name)) return false;
  const std::size_t dot = long_name.rfind(u'.');
  split_name split;
  split.base = short_characters(long_name.substr(0, dot), true);
  if (dot != std::u16string_view::npos) split.extension = short_characters(long_name.substr(dot + 1), false);
  if (could_be(*s, split)) return true;
  // A name that is all extension (".gitignore") may be abbreviated as a base.
  return split.base.empty() && could_be(*s, split_name{split.extension, {}});
}

}  // namespace quarne
