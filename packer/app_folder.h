// The files of an application folder, as the packer puts them into the entry
// stream.
//
// Entry order: the main DLL first, then every other regular file sorted by its
// entry name, compared as UTF-16 code units (so "B" comes before "a", "\" sorts
// as 0x5C, and characters beyond U+FFFF sort by their surrogates, before
// U+E000..U+FFFF). An entry name is the file's path relative to the folder,
// converted from UTF-8 to UTF-16, with "\" between components. Folders that hold
// no file leave nothing behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quarne {

// Bad input: the folder or a file in it cannot be packed; what() says which and why.
struct input_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The longest entry name the launcher reads, in UTF-16 units.
inline constexpr std::size_t max_entry_name_units = 1023;

struct app_file {
  std::filesystem::path path;  // on disk
  std::u16string name;         // entry name
  std::uint64_t size = 0;
};

// Every regular file below folder in entry order, main_path (relative to
// folder, "/" or "\" between components) first. Refuses an empty folder, a
// missing main file, and anything that is neither a regular file nor a folder
// (symbolic links included: nothing outside the folder is followed).
std::vector<app_file> collect_app_files(const std::filesystem::path& folder, std::string_view main_path);

// Strict UTF-8 to UTF-16; throws input_error on bytes that are not UTF-8.
std::u16string utf8_to_utf16(std::string_view text);

// The entry order of names: UTF-16 code units, ascending.
bool entry_name_less(const std::u16string& a, const std::u16string& b);

}  // namespace quarne
