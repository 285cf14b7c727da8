#include "packer/text/target_path_spec.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "format/path_placeholders.h"
#include "format/settings_block.h"
#include "packer/errors.h"
#include "packer/text/utf.h"

namespace quarne {

namespace {

// The launcher's placeholders (format/path_placeholders.h), in the order the
// help names them; names match without regard to ASCII case.
std::u16string name_of(path_placeholder which) {
  const std::string_view name = path_placeholder_name(which);
  return std::u16string(name.begin(), name.end());
}

const std::vector<std::u16string> placeholders = [] {
  std::vector<std::u16string> names;
  for (std::size_t i = 0; i < path_placeholder_count; ++i) names.push_back(name_of(static_cast<path_placeholder>(i)));
  return names;
}();

// "TEMP, HOME, ...": the placeholders for an error message.
std::string placeholder_list() {
  std::string list;
  for (const std::u16string& name : placeholders) list += (list.empty() ? "" : ", ") + utf16_to_utf8(name);
  return list;
}
// The placeholders a spec may start with: each gives an absolute folder.
const std::vector<std::u16string> absolute_starts = {name_of(path_placeholder::temp), name_of(path_placeholder::home),
                                                     name_of(path_placeholder::cache_dir)};

// "{TEMP}, {HOME}, {CACHE_DIR}": the absolute starts for an error message.
std::string absolute_start_list() {
  std::string list;
  for (const std::u16string& name : absolute_starts) list += (list.empty() ? "{" : ", {") + utf16_to_utf8(name) + "}";
  return list;
}

// Changes only a to z, by 32 ('a' 97 becomes 'A' 65), so that matching does not depend on a
// locale.
std::u16string upper(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return out;
}

bool is_one_of(std::u16string_view name, std::span<const std::u16string> names) {
  return std::find(names.begin(), names.end(), upper(name)) != names.end();
}

// The spec split into literal text and placeholder names, in order.
struct piece {
  bool placeholder;
  std::u16string text;  // a placeholder's name in upper case
};

// Each turn takes either a literal run up to the next brace or one whole {NAME}. "{TEMP}\app"
// gives the placeholder TEMP and the literal "\app". A literal piece is never empty, and two never
// stand side by side.
std::vector<piece> split(const std::string& option, const std::string& spec, std::u16string_view text) {
  std::vector<piece> pieces;
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] == u'}') throw setting_error(option + " '" + spec + "': a '}' without its '{'");
    if (text[at] != u'{') {
      // With no brace left the search gives npos, which min turns into the end of the text.
      const std::size_t end = std::min(text.find_first_of(u"{}", at), text.size());
      pieces.push_back({false, std::u16string(text.substr(at, end - at))});
      at = end;
      continue;
    }
    // Searching for either brace refuses "{TEMP{PID}" at its second '{', instead of reading
    // "TEMP{PID" as a name.
    const std::size_t close = text.find_first_of(u"{}", at + 1);
    if (close == std::u16string_view::npos || text[close] != u'}')
      throw setting_error(option + " '" + spec + "': a '{' without its '}'");
    // "{}" gives an empty name, which is in no list and so is refused as unknown.
    const std::u16string_view name = text.substr(at + 1, close - at - 1);
    if (!is_one_of(name, placeholders))
      throw setting_error(option + " '" + spec + "': unknown placeholder {" + utf16_to_utf8(name) +
                          "} (known: " + placeholder_list() + ")");
    pieces.push_back({true, upper(name)});
    at = close + 1;
  }
  return pieces;
}

bool has_placeholder(const std::vector<piece>& pieces, path_placeholder which) {
  const std::u16string name = name_of(which);
  return std::any_of(pieces.begin(), pieces.end(), [&](const piece& p) { return p.placeholder && p.text == name; });
}

// The spec's shape, with each placeholder standing as one character that no
// path holds, so that components can be checked as text.
std::u16string shape_of(const std::vector<piece>& pieces) {
  std::u16string shape;
  // "{TEMP}\x-{PID}" becomes one mark, "\x-" and another mark. A literal cannot hold the mark
  // itself, because check_literal_text has already refused units below 0x20.
  for (const piece& p : pieces) shape += p.placeholder ? std::u16string(1, u'\x01') : p.text;
  return shape;
}

void check_literal_text(const std::string& option, const std::string& spec, const std::vector<piece>& pieces,
                        image_platform platform) {
  if (platform == image_platform::linux) {
    for (const piece& p : pieces)
      if (!p.placeholder && std::any_of(p.text.begin(), p.text.end(), [](char16_t c) { return c < 0x20 || c == u'\\'; }))
        throw setting_error(option + " '" + spec + "' holds a '\\' or a control character (use / between folders)");
    return;
  }
  for (const piece& p : pieces) {
    if (p.placeholder) continue;
    for (std::size_t i = 0; i < p.text.size(); ++i) {
      const char16_t c = p.text[i];
      // Comparing addresses tells the first piece from the others: the colon of "C:\app" passes,
      // while that of "{TEMP}a:" is also at index 1, but of the second piece, and is refused.
      const bool drive_colon = &p == &pieces.front() && i == 1 && c == u':';
      if (c < 0x20 || std::u16string_view(u"<>\"|?*/").find(c) != std::u16string_view::npos || (c == u':' && !drive_colon))
        throw setting_error(option + " '" + spec + "' holds a character a Windows path cannot hold (use \\ between folders)");
    }
  }
}

void check_absolute(const std::string& option, const std::string& spec, const std::vector<piece>& pieces,
                    image_platform platform) {
  const piece& first = pieces.front();
  const std::u16string& text = first.text;
  if (platform == image_platform::linux) {
    if (!(first.placeholder ? is_one_of(text, absolute_starts) : text.starts_with(u'/')))
      throw setting_error(option + " '" + spec + "' is no absolute folder: start it with " + absolute_start_list() + " or /");
    return;
  }
  const bool drive = !first.placeholder && text.size() >= 3 && ((text[0] | 0x20) >= u'a' && (text[0] | 0x20) <= u'z') &&
                     text[1] == u':' && text[2] == u'\\';
  const bool share = !first.placeholder && text.rfind(u"\\\\", 0) == 0;
  if (!drive && !share && !(first.placeholder && is_one_of(text, absolute_starts)))
    throw setting_error(option + " '" + spec +
                        "' is no absolute folder: start it with " + absolute_start_list() +
                        ", a drive (C:\\) or a share (\\\\server\\share)");
}

void check_components(const std::string& option, const std::string& spec, std::u16string_view shape,
                      image_platform platform) {
  const bool linux = platform == image_platform::linux;
  const char16_t separator = linux ? u'/' : u'\\';
  std::u16string_view rest = shape;
  // Left in place, the root's slash would make "/opt" start with an empty component.
  if (linux && rest.starts_with(u'/')) rest.remove_prefix(1);  // the root
  if (!linux && rest.rfind(u"\\\\", 0) == 0) rest.remove_prefix(2);  // a share's leading pair
  // The bound is <= so that a separator at the end gets one more turn: in "C:\app\" the last one
  // is at 6, at becomes 7, the size, and the empty component found there is refused. A bare "C:\"
  // or "/" is refused the same way.
  for (std::size_t at = 0; at <= rest.size();) {
    const std::size_t end = std::min(rest.find(separator, at), rest.size());
    const std::u16string_view component = rest.substr(at, end - at);
    if (component.empty())
      throw setting_error(option + " '" + spec + "' holds an empty folder name (two " +
                          (linux ? "slashes" : "backslashes") + ", or one at the end)");
    if (component == u"." || component == u"..")
      throw setting_error(option + " '" + spec + "' holds a '.' or '..' folder: name the folder itself");
    // back() needs the test for an empty component above.
    if (!linux && (component.back() == u'.' || component.back() == u' '))
      throw setting_error(option + " '" + spec + "' holds a folder name ending in a dot or a blank, which Windows drops");
    at = end + 1;
  }
}

}  // namespace

bool target_is_reused(std::u16string_view spec) {
  for (std::size_t at = spec.find(u'{'); at != std::u16string_view::npos; at = spec.find(u'{', at + 1)) {
    const std::size_t close = spec.find_first_of(u"{}", at + 1);
    if (close == std::u16string_view::npos || spec[close] != u'}') continue;
    const std::u16string name = upper(spec.substr(at + 1, close - at - 1));
    if (name == name_of(path_placeholder::pid) || name == name_of(path_placeholder::time)) return false;
  }
  return true;
}

bool target_is_shared_place(std::u16string_view spec) {
  if (!target_is_reused(spec)) return false;
  for (const std::u16string& start : absolute_starts)
    if (spec.size() > start.size() + 1 && spec[0] == u'{' && upper(spec.substr(1, start.size())) == start &&
        spec[start.size() + 1] == u'}')
      return false;
  return true;
}

void check_target_spec(const std::string& option, const std::string& spec, image_platform platform) {
  if (spec.empty()) throw setting_error(option + " is empty");
  std::u16string text;
  try {
    text = utf8_to_utf16(spec);
  } catch (const input_error&) {
    throw setting_error(option + " '" + spec + "' is not UTF-8 text");
  }
  if (text.size() + 1 > settings_target_capacity)
    throw setting_error(option + " is " + std::to_string(text.size()) + " UTF-16 units long; at most " +
                        std::to_string(settings_target_capacity - 1) + " fit");
  const std::vector<piece> pieces = split(option, spec, text);
  check_literal_text(option, spec, pieces, platform);
  check_absolute(option, spec, pieces, platform);
  check_components(option, spec, shape_of(pieces), platform);
  if (has_placeholder(pieces, path_placeholder::pid) != has_placeholder(pieces, path_placeholder::time))
    throw setting_error(option + " '" + spec +
                        "' holds one of {PID} and {TIME} but not both: a fresh folder per run needs both, since "
                        "process ids are used again");
  if (target_is_reused(text) && !has_placeholder(pieces, path_placeholder::image_id))
    throw setting_error(option + " '" + spec +
                        "' names the same folder at every start (no {PID} or {TIME}) but holds no {IMAGE_ID}: "
                        "two builds with other content would share it");
}

std::string placeholder_text(path_placeholder which) { return "{" + std::string(path_placeholder_name(which)) + "}"; }

std::string braced_placeholder_list() {
  std::string list;
  for (std::size_t i = 0; i < path_placeholder_count; ++i)
    list += (i == 0 ? "" : ", ") + placeholder_text(static_cast<path_placeholder>(i));
  return list;
}

}  // namespace quarne
