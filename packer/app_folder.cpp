/*
 * Turns an application folder into the packer's file list, each regular file becoming a record of
 * disk path, entry name and size. Names take one path: every component is decoded from UTF-8,
 * checked against what Windows forbids and joined with a backslash. The requested main path goes
 * through the same conversion, so it is found by comparing entry names, not disk paths. What these
 * checks refuse ends the work with input_error, and no partial list is returned.
 */
#include "packer/app_folder.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace quarne {

namespace {

std::string kind_of(fs::file_type type) {
  switch (type) {
    case fs::file_type::symlink: return "a symbolic link";
    case fs::file_type::block: return "a block device";
    case fs::file_type::character: return "a character device";
    case fs::file_type::fifo: return "a named pipe";
    case fs::file_type::socket: return "a socket";
    default: return "not a regular file";
  }
}

// Characters a Windows file name cannot hold; "\" would split the name.
bool forbidden_on_windows(char16_t unit) {
  // Below 0x20 are the control characters. Surrogates pass, since the list holds only ASCII.
  return unit < 0x20 || std::u16string_view(u"\\/<>:\"|?*").find(unit) != std::u16string_view::npos;
}

// The entry name of a path relative to the folder; shown names the file in messages.
std::u16string entry_name(const fs::path& relative, const fs::path& shown) {
  std::u16string name;
  for (const fs::path& component : relative) {
    std::u16string part;
    try {
      part = utf8_to_utf16(component.native());
    } catch (const input_error& e) {
      // The byte offset in e.what() counts from the start of this component, not of the whole
      // path.
      throw input_error(shown.string() + ": the name is not UTF-8 (" + e.what() + ")");
    }
    if (std::any_of(part.begin(), part.end(), forbidden_on_windows))
      throw input_error(shown.string() + ": the name holds a character Windows file names cannot hold");
    if (!name.empty()) name += u'\\';
    name += part;
  }
  // Separators count, and a character beyond U+FFFF counts twice.
  if (name.size() > max_entry_name_units)
    throw input_error(shown.string() + ": the name is longer than " + std::to_string(max_entry_name_units) +
                      " UTF-16 units");
  return name;
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the length: 0xE2 >> 4 is 0xE, so three bytes. A stray
    // continuation byte gives 0 and is refused.
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) throw input_error("bad UTF-8 at byte " + std::to_string(i));
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) throw input_error("bad UTF-8 at byte " + std::to_string(i + k));
      code = code << 6 | (next & 0x3F);
    }
    // Indexed by length, to refuse overlong forms: C0 80 decodes to 0, below the 0x80 that two
    // bytes must reach.
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      throw input_error("bad UTF-8 at byte " + std::to_string(i));
    // U+1F600 leaves 0xF600, which splits into 0xD83D and 0xDE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (code >> 10));
      out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
    i += length;
  }
  return out;
}

bool entry_name_less(const std::u16string& a, const std::u16string& b) {
  // char16_t is unsigned, so this compares code unit values.
  return a < b;
}

std::vector<app_file> collect_app_files(const fs::path& folder, std::string_view main_path) {
  if (!fs::is_directory(folder)) throw input_error(folder.string() + ": not a folder");

  std::vector<app_file> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    // symlink_status reports a link as itself; status would report its target and let the link
    // through.
    const fs::file_type type = entry.symlink_status().type();
    if (type == fs::file_type::directory) continue;
    if (type != fs::file_type::regular)
      throw input_error(entry.path().string() + ": " + kind_of(type) + "; only regular files and folders can be packed");
    files.push_back({entry.path(), entry_name(entry.path().lexically_relative(folder), entry.path()), entry.file_size()});
  }
  if (files.empty()) throw input_error(folder.string() + ": the folder holds no files to pack");

  std::string main_text(main_path);
  std::replace(main_text.begin(), main_text.end(), '\\', '/');
  // Normalizing turns "bin/../app.dll" into "app.dll", so a ".." still in front climbs out of the
  // folder. "bin/" keeps an empty file name and is refused too.
  const fs::path main = fs::path(main_text).lexically_normal();
  if (main.empty() || main.is_absolute() || *main.begin() == ".." || main.filename().empty())
    throw input_error("--main " + std::string(main_path) + ": not the path of a file inside " + folder.string());
  const std::u16string main_name = entry_name(main, folder / main);

  auto found = std::find_if(files.begin(), files.end(), [&](const app_file& f) { return f.name == main_name; });
  if (found == files.end()) {
    if (fs::is_directory(fs::symlink_status(folder / main)))
      throw input_error("--main " + std::string(main_path) + ": " + (folder / main).string() + " is a folder");
    throw input_error("--main " + std::string(main_path) + ": no such file in " + folder.string());
  }
  std::iter_swap(files.begin(), found);
  // Directory iteration has no fixed order, so the sort makes the list repeatable. It starts after
  // the main file, which must stay first.
  std::sort(files.begin() + 1, files.end(),
            [](const app_file& a, const app_file& b) { return entry_name_less(a.name, b.name); });
  return files;
}

}  // namespace quarne
