#include "packer/platform/output_kind.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "packer/errors.h"
#include "packer/text/path_text.h"
#include "packer/text/shown_text.h"

namespace quarne {

#ifdef _WIN32

std::string unreplaceable_kind(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return {};
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return "a symbolic link";
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "a folder";
  if (attributes & FILE_ATTRIBUTE_DEVICE) return "a character device";
  return {};
}

#else

std::string unreplaceable_kind(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return {};
  switch (status.st_mode & S_IFMT) {
    case S_IFREG: return {};
    case S_IFLNK: return "a symbolic link";
    case S_IFDIR: return "a folder";
    case S_IFIFO: return "a named pipe";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
    default: return "not a regular file";
  }
}

#endif

void refuse_unreplaceable_output(const std::filesystem::path& path, const std::string& prefix) {
  if (const std::string kind = unreplaceable_kind(path); !kind.empty())
    throw input_error(prefix + shown_path(path) + ": is " + kind +
                      ", left as it is: an image is written only over a regular file or at a new path");
}

}  // namespace quarne
