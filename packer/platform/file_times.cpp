#include "packer/platform/file_times.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <limits>

#include "packer/errors.h"
#include "packer/text/path_text.h"
#include "packer/text/shown_text.h"

namespace fs = std::filesystem;

namespace quarne {

namespace {

constexpr std::int64_t nanoseconds_per_second = 1000000000;
// Nanoseconds since 1970 reach from 1677 to 2262; a time beyond is kept as
// the nearest end (file systems keep later ones, which no source has).
constexpr std::int64_t latest_second = std::numeric_limits<std::int64_t>::max() / nanoseconds_per_second - 1;

// The limit lies a second inside the 64-bit range, so adding rest cannot overflow. latest_second
// is 9223372035; second 9223372036 therefore comes back as 9223372035000000000, its rest dropped.
std::int64_t nanoseconds_of(std::int64_t seconds, std::int64_t rest) {
  if (seconds > latest_second) return latest_second * nanoseconds_per_second;
  if (seconds < -latest_second) return -latest_second * nanoseconds_per_second;
  return seconds * nanoseconds_per_second + rest;
}

#ifdef _WIN32
// FILETIME counts 100 ns units from 1601-01-01 UTC.
constexpr std::int64_t filetime_units_to_1970 = 116444736000000000;

// The file or link itself, opened to read or set its times.
HANDLE open_itself(const fs::path& path, DWORD access) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder, and
  // FILE_FLAG_OPEN_REPARSE_POINT stops at a link.
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}
#endif

}  // namespace

std::int64_t time_of_second(std::int64_t seconds) { return nanoseconds_of(seconds, 0); }

std::int64_t modification_time(const fs::path& path) {
#ifdef _WIN32
  HANDLE file = open_itself(path, FILE_READ_ATTRIBUTES);
  FILETIME written = {};
  const bool taken = file != INVALID_HANDLE_VALUE && GetFileTime(file, nullptr, nullptr, &written);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (!taken) throw input_error(shown_path(path) + ": cannot be read");
  const auto units = static_cast<std::int64_t>((std::uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime);
  const std::int64_t since_1970 = units - filetime_units_to_1970;
  return nanoseconds_of(since_1970 / 10000000, since_1970 % 10000000 * 100);
#else
  struct stat state;
  if (::lstat(path.c_str(), &state) != 0) throw input_error(shown_path(path) + ": cannot be read");
  return nanoseconds_of(state.st_mtim.tv_sec, state.st_mtim.tv_nsec);
#endif
}

void set_modification_time(const fs::path& path, std::int64_t time) {
  std::int64_t seconds = time / nanoseconds_per_second, rest = time % nanoseconds_per_second;
  if (rest < 0) rest += nanoseconds_per_second, seconds -= 1;
#ifdef _WIN32
  const auto units = static_cast<std::uint64_t>(seconds * 10000000 + rest / 100 + filetime_units_to_1970);
  const FILETIME written = {static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
  HANDLE file = open_itself(path, FILE_WRITE_ATTRIBUTES);
  const bool set = file != INVALID_HANDLE_VALUE && SetFileTime(file, nullptr, nullptr, &written);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
#else
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), static_cast<long>(rest)}};
  const bool set = ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
#endif
  if (!set) throw input_error(shown_path(path) + ": cannot set its time");
}

}  // namespace quarne
