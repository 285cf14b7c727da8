// The applications quarne-pack.exe carries for its selftest, compiled in as
// bytes when it is built (cmake/selftest_apps.cmake; the Windows build only).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quarne::selftest {

struct payload {
  std::string_view file_name;
  std::span<const std::uint8_t> bytes;
};

extern const payload dll_main;         // exports run_code
extern const payload plugin;           // loaded by the DLL main by its bare name
extern const payload console_program;  // console subsystem
extern const payload gui_program;      // GUI subsystem, opens no window

}  // namespace quarne::selftest
