// Where the packer makes its output: a private folder (mode 0700 on Linux)
// beside the target, so that a failure never leaves a partial file or folder
// under the target's name and nothing in the making is readable by others.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace quarne {

class staging_folder {
 public:
  // Makes the folder beside target. Throws std::system_error.
  explicit staging_folder(const std::filesystem::path& target);
  // Removes the folder with whatever is left in it.
  ~staging_folder();
  staging_folder(const staging_folder&) = delete;
  staging_folder& operator=(const staging_folder&) = delete;

  std::filesystem::path file(std::string_view name) const { return folder_ / name; }
  // Writes a new file in the folder.
  void write(std::string_view name, std::span<const std::uint8_t> data);
  // Makes the named file (or folder, which may replace an empty folder only)
  // the target: executable as the umask allows, synced to disk, renamed over
  // the target in one step.
  void commit(std::string_view name);

 private:
  std::filesystem::path target_;
  std::filesystem::path folder_;
};

}  // namespace quarne
