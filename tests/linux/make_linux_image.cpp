// Writes a Linux image of a folder for the benchmarks, with the tests' image
// writer, until the packer makes them. Every file of APPDIR becomes an entry
// (executable ones marked so, links kept as links), MAIN first.
// Usage: make_linux_image LAUNCHER APPDIR MAIN OUT LEVEL FRAMES [TARGET]
//   FRAMES 1: one frame; N: up to N frames of about equal entry counts
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/linux/linux_image.h"

namespace fs = std::filesystem;
using namespace quarne;
using namespace quarne::test;

static bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), {});
}

int main(int argc, char** argv) try {
  if (argc < 7) {
    std::fprintf(stderr, "usage: make_linux_image LAUNCHER APPDIR MAIN OUT LEVEL FRAMES [TARGET]\n");
    return 2;
  }
  fs::path app = argv[2];
  std::string main_name = argv[3];
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(app))
    if (entry.is_symlink() || entry.is_regular_file()) names.push_back(entry.path().lexically_relative(app).string());
  std::sort(names.begin(), names.end());
  std::erase(names, main_name);
  names.insert(names.begin(), main_name);
  std::vector<linux_entry> entries;
  for (const std::string& name : names) {
    fs::path path = app / name;
    if (fs::is_symlink(path)) {
      std::string target = fs::read_symlink(path).string();
      entries.push_back({name, bytes(target.begin(), target.end()), entry_flag_link});
    } else {
      bool executable = (fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none;
      entries.push_back({name, read_file(path), executable ? entry_flag_executable : 0});
    }
  }
  linux_image_options options;
  options.level = std::stoi(argv[5]);
  std::size_t frames = std::stoul(argv[6]);
  if (frames > 1) {
    std::size_t per = (entries.size() + frames - 1) / frames;
    for (std::size_t left = entries.size(); left > 0; left -= std::min(per, left)) options.frames.push_back(std::min(per, left));
  }
  if (argc > 7) options.target = argv[7];
  bytes image = linux_image(read_file(argv[1]), entries, options);
  std::ofstream(argv[4], std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  fs::permissions(argv[4], fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "make_linux_image: %s\n", e.what());
  return 1;
}
