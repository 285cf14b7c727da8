// Names and links as the system keeps them. Windows names are UTF-16 and its
// C library makes execute bits up from names; Linux names are bytes (UTF-8
// for an entry) and a link's target is kept byte for byte.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quarne {

// A path component's UTF-16 units. Throws input_error when the name is not
// UTF-8 (Linux).
std::u16string name_units(const std::filesystem::path& component);

// A path component from an entry name's UTF-16 units.
std::filesystem::path path_of_units(std::u16string_view units);

// Whether the file has any execute bit; never on Windows, where only the
// main is taken as executable.
bool has_execute_bit(const std::filesystem::path& path);

// The target text of the symbolic link at path, as UTF-8 (Windows) or as the
// bytes the link holds (Linux).
std::string link_target_text(const std::filesystem::path& path);

// Makes a symbolic link at `at` holding target, text as link_target_text gives it.
void create_link(std::string_view target, const std::filesystem::path& at);

}  // namespace quarne
