// The Windows build only: programs started with chosen start-up settings and
// waited for, and folders looked at and removed by the long form of their
// paths ("\\?\C:\..."), which reaches past the 260 units of a plain path.
// For `quarne-pack.exe selftest`.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarne {

// SW_SHOWMINNOACTIVE: what a shortcut set to "Minimized" starts a program with.
inline constexpr std::uint16_t show_minimized_inactive = 7;

struct program_start {
  std::filesystem::path program;
  std::wstring command_line;  // exactly as the program is to get it
  // Set for the program over this process's environment.
  std::vector<std::pair<std::wstring, std::wstring>> variables;
  std::optional<std::uint16_t> show;  // a show state in its start-up information
  std::wstring title;                 // a title in its start-up information, when not empty
};

struct program_end {
  bool in_time = true;  // false: still running at the time limit, then ended by force
  std::uint32_t exit_code = 0;
  std::chrono::steady_clock::duration elapsed{};  // from its start to its end
};

// Starts the program and waits for it to end, at most limit. Throws
// std::system_error when it cannot be started.
program_end run_program(const program_start& start, std::chrono::milliseconds limit);

// The long form of a full path ("\\?\C:\...", "\\?\UNC\server\share\...").
std::wstring long_form(const std::filesystem::path& path);

// Whether anything is at path.
bool path_exists(const std::filesystem::path& path);

// Removes the folder and everything in it, however deep; what cannot be
// removed stays. True when nothing is left.
bool remove_tree(const std::filesystem::path& folder);

}  // namespace quarne
