// Paths as UTF-8 text, the packer's one encoding for what it reads from its
// command line and writes in messages. On Windows a narrow std::string given
// to std::filesystem::path (or taken from it) goes through the C library's
// locale, which garbles anything beyond ASCII; these go through char8_t,
// which the standard library converts as UTF-8 on every system.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quarne {

inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace quarne
