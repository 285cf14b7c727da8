/*
 * Asks the system for the running program's path, by module name on Windows and through /proc
 * elsewhere, with nullopt for failure.
 */
#include "packer/platform/own_executable.h"

#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace quarne {

std::optional<std::filesystem::path> own_executable() {
#ifdef _WIN32
  std::wstring self(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  // A path that does not fit is cut and the buffer size returned, so that length means truncation.
  if (length == 0 || length >= self.size()) return std::nullopt;
  self.resize(length);
  return std::filesystem::path(self);
#else
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return self;
#endif
}

}  // namespace quarne
