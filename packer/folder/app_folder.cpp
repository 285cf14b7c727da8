#include "packer/folder/app_folder.h"

#include <algorithm>
#include <map>
#include <optional>

#include "format/linux_image.h"
#include "packer/errors.h"
#include "packer/platform/file_times.h"
#include "packer/platform/native_names.h"
#include "packer/platform/source_date.h"
#include "packer/text/entry_name.h"
#include "packer/text/path_text.h"
#include "packer/text/short_name.h"
#include "packer/text/shown_text.h"
#include "packer/text/utf.h"

namespace fs = std::filesystem;

namespace quarne {

namespace {

std::string kind_of(fs::file_type type) {
  switch (type) {
    case fs::file_type::block: return "a block device";
    case fs::file_type::character: return "a character device";
    case fs::file_type::fifo: return "a named pipe";
    case fs::file_type::socket: return "a socket";
    default: return "not a regular file";
  }
}

std::u16string component_units(const fs::path& component, const fs::path& shown) {
  try {
    return name_units(component);
  } catch (const input_error& e) {
    throw input_error(shown_path(shown) + ": the name is not UTF-8 (" + e.what() + ")");
  }
}

// The entry name of a path relative to the folder; shown names the file in messages.
std::u16string entry_name(const fs::path& relative, const fs::path& shown, image_platform platform) {
  std::u16string name;
  for (const fs::path& component : relative) {
    const std::u16string units = component_units(component, shown);
    // A "\" inside a name would split it into folders where the launcher writes it.
    if (units.find(u'\\') != std::u16string::npos)
      throw input_error(shown_path(shown) + (platform == image_platform::linux
                                              ? ": the name holds a '\\', which entry names keep between folders"
                                              : ": the name holds a character Windows file names cannot hold"));
    if (!name.empty()) name += u'\\';
    name += units;
  }
  const std::string problem =
      platform == image_platform::linux ? linux_entry_name_problem(name) : entry_name_problem(name);
  if (!problem.empty()) throw input_error(shown_path(shown) + ": " + problem);
  return name;
}

// The modification time of the file or link at path itself, no later than
// latest when that is given.
std::int64_t kept_time(const fs::path& path, std::optional<std::int64_t> latest) {
  const std::int64_t time = modification_time(path);
  return latest ? std::min(time, *latest) : time;
}

bool is_within(const fs::path& inner, const fs::path& outer) {
  const fs::path relative = inner.lexically_relative(outer);
  return !relative.empty() && *relative.begin() != "..";
}

struct folder_walk {
  fs::path root;            // as given
  image_platform platform;
  fs::path root_canonical;  // links resolve against this
  std::optional<std::int64_t> latest_time;  // SOURCE_DATE_EPOCH, in nanoseconds
  fs::path left_out;        // canonical, or empty
  std::vector<fs::path> open_folders;  // canonical, from the root down to the folder being read
  std::vector<app_file> files;

  void read(const fs::path& folder) {
    open_folders.push_back(fs::canonical(folder));
    std::vector<fs::path> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end());
    for (const fs::path& path : entries) take(path);
    open_folders.pop_back();
  }

  void take(const fs::path& path) {
    fs::file_type type = fs::symlink_status(path).type();
    if (type == fs::file_type::symlink && platform == image_platform::linux) return take_link(path);
    if (type == fs::file_type::symlink) {
      std::error_code error;
      const fs::path target = fs::canonical(path, error);
      if (error) throw input_error(shown_path(path) + ": a symbolic link to nothing");
      if (!is_within(target, root_canonical))
        throw input_error(shown_path(path) + ": a symbolic link to " + shown_path(target) + ", outside " + shown_path(root));
      if (std::find(open_folders.begin(), open_folders.end(), target) != open_folders.end())
        throw input_error(shown_path(path) + ": a symbolic link back to a folder it lies in");
      type = fs::status(path).type();
    }
    if (type == fs::file_type::directory) return read(path);
    if (type != fs::file_type::regular)
      throw input_error(shown_path(path) + ": " + kind_of(type) + "; only regular files and folders can be packed");
    if (!left_out.empty() && fs::weakly_canonical(path) == left_out) return;
    app_file file{path, entry_name(path.lexically_relative(root), path, platform), fs::file_size(path), 0, {}};
    if (platform == image_platform::linux) {
      if (has_execute_bit(path)) file.flags = entry_flag_executable;
      file.flags |= entry_flag_time;
      file.time = kept_time(path, latest_time);
    }
    files.push_back(std::move(file));
  }

  // A link in a Linux image is kept as a link: its target text, not followed.
  void take_link(const fs::path& path) {
    const std::string target = link_target_text(path);
    if (target.empty() || target.size() > linux_link_target_max_bytes)
      throw input_error(shown_path(path) + ": a symbolic link whose target text is " + std::to_string(target.size()) +
                        " bytes long; a link entry holds 1 to " + std::to_string(linux_link_target_max_bytes));
    app_file link{path, entry_name(path.lexically_relative(root), path, platform), target.size(), entry_flag_link, target};
    link.flags |= entry_flag_time;
    link.time = kept_time(path, latest_time);
    files.push_back(std::move(link));
  }
};

// Two names Windows takes for one file, or a file name that is also a folder's.
void refuse_case_clashes(const std::vector<app_file>& files) {
  std::map<std::u16string, const app_file*> file_by_fold;
  std::map<std::u16string, const app_file*> folder_by_fold;  // a file below each folder
  for (const app_file& f : files) {
    const std::u16string folded = windows_case_fold(f.name);
    const auto [at, added] = file_by_fold.emplace(folded, &f);
    if (!added)
      throw input_error(shown_path(at->second->path) + " and " + shown_path(f.path) +
                        ": Windows takes these names for the same file (letter case is ignored)");
    for (std::size_t cut = folded.find(u'\\'); cut != std::u16string::npos; cut = folded.find(u'\\', cut + 1))
      folder_by_fold.emplace(folded.substr(0, cut), &f);
  }
  for (const auto& [folded, file] : file_by_fold)
    if (const auto folder = folder_by_fold.find(folded); folder != folder_by_fold.end())
      throw input_error(shown_path(file->path) + " and " + shown_path(folder->second->path) +
                        ": Windows cannot hold both, the file's name is also a folder's (letter case is ignored)");
}

// An entry whose name has the short form (ABCDEF~1.TXT) beside one whose
// long name NTFS could abbreviate to it (ABCDEFGHIJ.TXT): on a volume with
// short names, writing the one opens the other. Files and folders alike.
void refuse_short_name_clashes(const std::vector<app_file>& files) {
  struct child {
    std::u16string name;
    fs::path path;
  };
  // The names in each folder (by its folded name), each once.
  std::map<std::u16string, std::map<std::u16string, child>> children;
  for (const app_file& f : files) {
    std::vector<std::u16string> parts;
    for (std::size_t at = 0;;) {
      const std::size_t cut = f.name.find(u'\\', at);
      parts.push_back(f.name.substr(at, cut == std::u16string::npos ? cut : cut - at));
      if (cut == std::u16string::npos) break;
      at = cut + 1;
    }
    std::u16string parent;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      fs::path path = f.path;
      for (std::size_t up = i + 1; up < parts.size(); ++up) path = path.parent_path();
      children[parent].emplace(windows_case_fold(parts[i]), child{parts[i], path});
      parent += windows_case_fold(parts[i]) + u'\\';
    }
  }
  for (const auto& [folder, names] : children)
    for (const auto& [folded, short_one] : names) {
      if (!has_short_form(short_one.name)) continue;
      for (const auto& [other_folded, long_one] : names)
        if (other_folded != folded && could_abbreviate_to(long_one.name, short_one.name))
          throw input_error(shown_path(short_one.path) + " and " + shown_path(long_one.path) + ": NTFS may give '" +
                            shown_text(utf16_to_utf8(long_one.name)) + "' the short name '" + shown_text(utf16_to_utf8(short_one.name)) +
                            "', which opens the same file (on volumes with 8.3 names)");
    }
}

// The entry order of names: UTF-16 code units, ascending. char16_t is
// unsigned, so this compares code unit values.
bool entry_name_less(const std::u16string& a, const std::u16string& b) { return a < b; }

}  // namespace

bool lies_within(const fs::path& folder, const fs::path& path) {
  std::error_code error;
  const fs::path inner = fs::weakly_canonical(path, error), outer = fs::weakly_canonical(folder, error);
  return !error && is_within(inner, outer);
}

std::vector<app_file> collect_app_files(const fs::path& folder, std::string_view main_path, image_platform platform,
                                        const fs::path& left_out) {
  if (!fs::is_directory(folder)) throw input_error(shown_path(folder) + ": not a folder");

  folder_walk walk{folder, platform, fs::canonical(folder), {}, {}, {}, {}};
  if (!left_out.empty()) walk.left_out = fs::weakly_canonical(left_out);
  if (platform == image_platform::linux)
    if (const std::optional<std::int64_t> epoch = source_date_epoch()) walk.latest_time = time_of_second(*epoch);
  walk.read(folder);
  std::vector<app_file>& files = walk.files;
  if (files.empty()) throw input_error(shown_path(folder) + ": the folder holds no files to pack");
  if (platform == image_platform::windows) {
    refuse_case_clashes(files);
    refuse_short_name_clashes(files);
  }

  std::string main_text(main_path);
  std::replace(main_text.begin(), main_text.end(), '\\', '/');
  const fs::path main = path_from_utf8(main_text).lexically_normal();
  if (main.empty() || main.is_absolute() || main.has_root_name() || *main.begin() == ".." || main.filename().empty())
    throw input_error("--main " + shown_text(main_path) + ": not the path of a file inside " + shown_path(folder));
  const std::u16string main_name = entry_name(main, folder / main, platform);

  auto found = std::find_if(files.begin(), files.end(), [&](const app_file& f) { return f.name == main_name; });
  if (found == files.end()) {
    if (!walk.left_out.empty() && fs::weakly_canonical(folder / main) == walk.left_out)
      throw input_error("--main " + shown_text(main_path) + ": is the output path -o " + shown_path(left_out));
    if (fs::is_directory(folder / main))
      throw input_error("--main " + shown_text(main_path) + ": " + shown_path(folder / main) + " is a folder");
    throw input_error("--main " + shown_text(main_path) + ": no such file in " + shown_path(folder));
  }
  if (found->flags & entry_flag_link)
    throw input_error("--main " + shown_text(main_path) + ": " + shown_path(found->path) +
                      " is a symbolic link; the main must be a regular file");
  // The launcher starts the main, so it is unpacked executable whatever its mode here.
  if (platform == image_platform::linux) found->flags |= entry_flag_executable;
  std::iter_swap(files.begin(), found);
  std::sort(files.begin() + 1, files.end(),
            [](const app_file& a, const app_file& b) { return entry_name_less(a.name, b.name); });
  return files;
}

}  // namespace quarne
