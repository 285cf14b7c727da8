/*
 * Collects files in a private temporary folder beside a target path and moves one of them onto the
 * target by rename. The constructor makes the folder, write() fills it, commit() sets the mode,
 * flushes and renames one file, and the destructor deletes whatever is left. Because the folder
 * sits in the target's own parent, the rename normally stays within one file system. A file has to
 * be written before it can be committed.
 */
#include "packer/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace quarne {

namespace {

[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Closes a descriptor when it goes out of scope.
struct descriptor {
  int fd;
  ~descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

}  // namespace

staging_folder::staging_folder(const fs::path& target) : target_(target) {
  const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string name = ".";
  name += target.filename().string();
  name += ".XXXXXX";
  std::string pattern = (parent / name).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw_errno("cannot create a folder in " + parent.string());
  folder_ = pattern;
}

staging_folder::~staging_folder() {
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

void staging_folder::write(std::string_view name, std::span<const std::uint8_t> data) {
  const fs::path path = file(name);
  // O_EXCL makes a second write() under the same name fail instead of overwriting the first file.
  descriptor out{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
  if (out.fd < 0) throw_errno("cannot create " + path.string());
  while (!data.empty()) {
    const ssize_t written = ::write(out.fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) throw_errno("writing " + path.string());
    data = data.subspan(static_cast<std::size_t>(written));
  }
  // release() sets fd to -1 before the close, so a throw here doesn't make the destructor close
  // the number again.
  if (::close(out.release()) != 0) throw_errno("writing " + path.string());
}

void staging_folder::commit(std::string_view name) {
  const fs::path path = file(name);
  descriptor in{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) throw_errno("cannot open " + path.string());
  // umask can only be read by setting it, so it is put back at once; a mask of 027 turns 0755 into
  // 0750.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(in.fd, 0755 & ~mask) != 0) throw_errno("setting the mode of " + path.string());
  if (::fsync(in.fd) != 0) throw_errno("writing " + path.string());
  if (::rename(path.c_str(), target_.c_str()) != 0)
    throw_errno("renaming " + path.string() + " to " + target_.string());
}

}  // namespace quarne
