#include "packer/platform/native_names.h"

#include "packer/text/path_text.h"
#include "packer/text/utf.h"

namespace fs = std::filesystem;

namespace quarne {

#ifdef _WIN32

std::u16string name_units(const fs::path& component) {
  const std::wstring& wide = component.native();
  return std::u16string(wide.begin(), wide.end());
}

fs::path path_of_units(std::u16string_view units) { return fs::path(std::wstring(units.begin(), units.end())); }

bool has_execute_bit(const fs::path&) { return false; }

std::string link_target_text(const fs::path& path) { return utf8_of(fs::read_symlink(path)); }

void create_link(std::string_view target, const fs::path& at) { fs::create_symlink(path_from_utf8(target), at); }

#else

std::u16string name_units(const fs::path& component) { return utf8_to_utf16(component.native()); }

fs::path path_of_units(std::u16string_view units) { return fs::path(utf16_to_utf8(units)); }

bool has_execute_bit(const fs::path& path) {
  using fs::perms;
  return (fs::status(path).permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) != perms::none;
}

std::string link_target_text(const fs::path& path) { return fs::read_symlink(path).native(); }

void create_link(std::string_view target, const fs::path& at) { fs::create_symlink(fs::path(std::string(target)), at); }

#endif

}  // namespace quarne
