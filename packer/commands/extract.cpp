#include "packer/commands/extract.h"

#include <fstream>
#include <map>

#include "packer/errors.h"
#include "packer/platform/staging_folder.h"
#include "packer/stream/entry_reader.h"
#include "packer/text/entry_name.h"
#include "packer/text/path_text.h"
#include "packer/text/utf.h"

namespace fs = std::filesystem;

namespace quarne {

namespace {

struct written_path {
  fs::path path;
  bool folder = false;
};

// A path component from an entry name's UTF-16 units.
fs::path path_component(std::u16string_view units) {
#ifdef _WIN32
  return fs::path(std::wstring(units.begin(), units.end()));
#else
  return fs::path(utf16_to_utf8(units));
#endif
}

}  // namespace

extract_result extract_image(const packed_image& image, const fs::path& dir) {
  std::error_code error;
  if (fs::exists(fs::symlink_status(dir)) && !(fs::is_directory(fs::symlink_status(dir)) && fs::is_empty(dir, error)))
    throw input_error(utf8_of(dir) + ": exists and is not an empty folder");

  staging_folder staging(dir);
  const fs::path root = staging.file("tree");
  fs::create_directory(root);
  std::map<std::u16string, written_path> written;  // by the case-folded name

  extract_result result;
  entry_reader reader(image.block, image.stream_layout);
  while (const std::optional<entry_header> header = reader.next()) {
    ++result.entries;
    const std::string label = entry_label(result.entries, header->name);
    if (const std::string problem = entry_name_problem(header->name); !problem.empty())
      throw input_error(label + ": " + problem + "; nothing is written for such a name");
    const std::u16string folded = windows_case_fold(header->name);
    fs::path parent = root;
    for (std::size_t cut = folded.find(u'\\'); cut != std::u16string::npos; cut = folded.find(u'\\', cut + 1)) {
      const std::u16string folder_key = folded.substr(0, cut);
      auto found = written.find(folder_key);
      if (found == written.end()) {
        const std::size_t start = folder_key.rfind(u'\\') == std::u16string::npos ? 0 : folder_key.rfind(u'\\') + 1;
        const fs::path folder = parent / path_component(std::u16string_view(header->name).substr(start, cut - start));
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
      const fs::path file = parent / path_component(std::u16string_view(header->name).substr(start));
      target = written.emplace(folded, written_path{file, false}).first;
      ++result.files;
    }
    if (target->second.folder) throw input_error(label + ": a folder of that name was made before; the launcher fails here");
    std::ofstream out(target->second.path, std::ios::binary | std::ios::trunc);
    if (!out) throw input_error(label + ": cannot write " + utf8_of(target->second.path));
    reader.read_content([&](std::span<const std::uint8_t> piece) {
      out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
    });
    out.close();
    if (!out) throw input_error(label + ": cannot write " + utf8_of(target->second.path));
  }
  staging.commit("tree");
  return result;
}

}  // namespace quarne
