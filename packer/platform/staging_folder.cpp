#include "packer/platform/staging_folder.h"

#include <fstream>
#include <random>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "packer/platform/posix.h"
#endif

#include "packer/platform/output_kind.h"
#include "packer/text/path_text.h"
#include "packer/text/shown_text.h"

namespace fs = std::filesystem;

namespace quarne {

namespace {

// For out/app this gives ".app"; the constructors add a random suffix.
std::string staging_name(const fs::path& target) {
  std::string name = ".";
  name += utf8_of(target.filename());
  return name;
}

}  // namespace

#ifdef _WIN32

// Windows: the folder takes the user's default access, which is private to
// the user in a profile; the rename replaces the target in one step.

staging_folder::staging_folder(const fs::path& target) : target_(target) {
  const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    const fs::path folder = parent / path_from_utf8(staging_name(target) + "." + std::to_string(random() % 1000000));
    std::error_code error;
    if (fs::create_directory(folder, error)) {
      folder_ = folder;
      return;
    }
    if (attempt == 100 || (error && error != std::errc::file_exists))
      throw std::system_error(error ? error : std::make_error_code(std::errc::file_exists),
                              "cannot create a folder in " + shown_path(parent));
  }
}

staging_folder::~staging_folder() {
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

void staging_folder::write(std::string_view name, std::span<const std::uint8_t> data) {
  const fs::path path = file(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out) throw std::system_error(std::make_error_code(std::errc::io_error), "writing " + shown_path(path));
}

void staging_folder::commit(std::string_view name) {
  const fs::path path = file(name);
  std::error_code ignored;
  const bool folder = fs::is_directory(path);
  // A folder takes the place of an empty one only (the caller checked it is empty).
  if (folder) fs::remove(target_, ignored);
  // A file replaces a regular file only, looked at again just before the move;
  // at a new path the move replaces nothing that appears there meanwhile.
  if (!folder) refuse_unreplaceable_output(target_);
  const bool replace = !folder && fs::exists(target_, ignored);
  const DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH : MOVEFILE_WRITE_THROUGH;
  if (!MoveFileExW(path.c_str(), target_.c_str(), flags))
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "renaming " + shown_path(path) + " to " + shown_path(target_));
}

#else

staging_folder::staging_folder(const fs::path& target) : target_(target) {
  const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string name = staging_name(target) + ".XXXXXX";
  std::string pattern = utf8_of(parent / name);
  if (::mkdtemp(pattern.data()) == nullptr) throw_errno("cannot create a folder in " + shown_path(parent));
  folder_ = pattern;
}

staging_folder::~staging_folder() {
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

void staging_folder::write(std::string_view name, std::span<const std::uint8_t> data) {
  const fs::path path = file(name);
  descriptor out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.get() < 0) throw_errno("cannot create " + shown_path(path));
  write_all(out.get(), data, "writing " + shown_path(path));
  if (::close(out.release()) != 0) throw_errno("writing " + shown_path(path));
}

void staging_folder::commit(std::string_view name) {
  const fs::path path = file(name);
  descriptor in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) throw_errno("cannot open " + shown_path(path));
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(in.get(), 0755 & ~mask) != 0) throw_errno("setting the mode of " + shown_path(path));
  if (::fsync(in.get()) != 0) throw_errno("writing " + shown_path(path));
  // A file replaces a regular file only, looked at again (lstat) just before
  // the rename; at a new path the rename replaces nothing that appears there
  // meanwhile. What is left: a name swapped for another kind of file between
  // the look and the rename is replaced (unlinked, never written through).
  if (!fs::is_directory(path)) {
    refuse_unreplaceable_output(target_);
    std::error_code ignored;
    if (fs::symlink_status(target_, ignored).type() == fs::file_type::not_found) {
#ifdef RENAME_NOREPLACE
      if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0) return;
      if (errno == EEXIST) refuse_unreplaceable_output(target_);
      else if (errno != EINVAL && errno != ENOSYS) throw_errno("renaming " + shown_path(path) + " to " + shown_path(target_));
#endif
    }
  }
  if (::rename(path.c_str(), target_.c_str()) != 0)
    throw_errno("renaming " + shown_path(path) + " to " + shown_path(target_));
}

#endif

}  // namespace quarne
