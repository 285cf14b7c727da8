#include "packer/commands/extract.h"

#include <fstream>
#include <map>

#include "format/linux_image.h"
#include "packer/errors.h"
#include "packer/platform/file_times.h"
#include "packer/platform/native_names.h"
#include "packer/platform/staging_folder.h"
#include "packer/stream/entry_reader.h"
#include "packer/text/entry_name.h"
#include "packer/text/path_text.h"
#include "packer/text/shown_text.h"
#include "packer/text/utf.h"

namespace fs = std::filesystem;

namespace quarne {

namespace {

struct written_path {
  fs::path path;
  bool folder = false;
};

// A Linux entry's problem beyond its name: a link's target must be text a
// link can hold, and an entry is a link or executable, not both.
std::string linux_entry_problem(const entry_header& header) {
  if ((header.flags & entry_flag_link) && (header.flags & entry_flag_executable))
    return "both a link and an executable file";
  if ((header.flags & entry_flag_interpreter) && ((header.flags & entry_flag_link) || !(header.flags & entry_flag_executable)))
    return "a loader field to point at the packed loader, but not an executable file";
  if ((header.flags & entry_flag_link) && (header.size == 0 || header.size > linux_link_target_max_bytes))
    return "a link whose target text is " + std::to_string(header.size) + " bytes long; a link holds 1 to " +
           std::to_string(linux_link_target_max_bytes);
  return {};
}

// A link's content, checked to be text a link can hold.
std::string link_target(entry_reader& reader, const std::string& label) {
  std::string target;
  reader.read_content([&](std::span<const std::uint8_t> piece) { target.append(piece.begin(), piece.end()); });
  if (target.find('\0') != std::string::npos) throw input_error(label + ": a link whose target text holds a NUL byte");
  return target;
}

// Sets the execute bits of a file written for an executable entry where its
// read bits are set, as the umask left them.
void make_executable(const fs::path& file) {
  using fs::perms;
  const perms mode = fs::status(file).permissions();
  perms add = perms::none;
  if ((mode & perms::owner_read) != perms::none) add |= perms::owner_exec;
  if ((mode & perms::group_read) != perms::none) add |= perms::group_exec;
  if ((mode & perms::others_read) != perms::none) add |= perms::others_exec;
  fs::permissions(file, add, fs::perm_options::add);
}

}  // namespace

std::string entry_problem(const packed_image& image, const entry_header& header) {
  if (image.platform == image_platform::windows) return entry_name_problem(header.name);
  if (const std::string problem = linux_entry_name_problem(header.name); !problem.empty()) return problem;
  return linux_entry_problem(header);
}

extract_result extract_image(const packed_image& image, const fs::path& dir) {
  std::error_code error;
  if (fs::exists(fs::symlink_status(dir)) && !(fs::is_directory(fs::symlink_status(dir)) && fs::is_empty(dir, error)))
    throw input_error(shown_path(dir) + ": exists and is not an empty folder");

  staging_folder staging(dir);
  const fs::path root = staging.file("tree");
  fs::create_directory(root);
  std::map<std::u16string, written_path> written;  // by the name as the image's system compares names

  // Windows ignores letter case in names; Linux does not.
  const bool linux = image.platform == image_platform::linux;
  const auto key_of = [&](std::u16string_view name) { return linux ? std::u16string(name) : windows_case_fold(name); };
  extract_result result;
  entry_reader reader(image.block, image.stream_layout, linux);
  while (const std::optional<entry_header> header = reader.next()) {
    ++result.entries;
    const std::string label = entry_label(result.entries, header->name, image.platform);
    if (const std::string problem = entry_problem(image, *header); !problem.empty())
      throw input_error(label + ": " + problem + "; nothing is written for such " + (linux ? "an entry" : "a name"));
    const std::u16string folded = key_of(header->name);
    fs::path parent = root;
    for (std::size_t cut = folded.find(u'\\'); cut != std::u16string::npos; cut = folded.find(u'\\', cut + 1)) {
      const std::u16string folder_key = folded.substr(0, cut);
      auto found = written.find(folder_key);
      if (found == written.end()) {
        const std::size_t start = folder_key.rfind(u'\\') == std::u16string::npos ? 0 : folder_key.rfind(u'\\') + 1;
        const fs::path folder = parent / path_of_units(std::u16string_view(header->name).substr(start, cut - start));
        fs::create_directory(folder);
        found = written.emplace(folder_key, written_path{folder, true}).first;
      }
      if (!found->second.folder)
        throw input_error(label + ": a folder in its path is a file written before; the launcher fails here");
      parent = found->second.path;
    }
    auto target = written.find(folded);
    if (target == written.end()) {
      const std::size_t start = folded.rfind(u'\\') == std::u16string::npos ? 0 : folded.rfind(u'\\') + 1;
      const fs::path file = parent / path_of_units(std::u16string_view(header->name).substr(start));
      target = written.emplace(folded, written_path{file, false}).first;
      ++result.files;
    }
    if (target->second.folder) throw input_error(label + ": a folder of that name was made before; the launcher fails here");
    if (linux) {
      // What an earlier entry of this name left goes first, so that nothing
      // is written through a link; every folder above was made here.
      fs::remove(target->second.path);
      if (header->flags & entry_flag_link) {
        create_link(link_target(reader, label), target->second.path);
        if (header->flags & entry_flag_time) set_modification_time(target->second.path, header->time);
        continue;
      }
    }
    std::ofstream out(target->second.path, std::ios::binary | std::ios::trunc);
    if (!out) throw input_error(label + ": cannot write " + shown_path(target->second.path));
    reader.read_content([&](std::span<const std::uint8_t> piece) {
      out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
    });
    out.close();
    if (!out) throw input_error(label + ": cannot write " + shown_path(target->second.path));
    if (header->flags & entry_flag_executable) make_executable(target->second.path);
    if (header->flags & entry_flag_time) set_modification_time(target->second.path, header->time);
  }
  staging.commit("tree");
  return result;
}

}  // namespace quarne
