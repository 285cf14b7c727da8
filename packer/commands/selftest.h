// `quarne-pack.exe selftest`: on the Windows machine it runs on, packs the
// small applications quarne-pack.exe carries (packer/commands/selftest_apps)
// with the launcher a build would take, the same way `build` does, runs the
// images and checks what a user relies on: arguments and exit codes, the
// run's own folder and a reused one, a tree deeper than a plain path reaches,
// the caller's start-up settings, a DLL planted beside the image, nothing left
// behind; and it measures cold and warm starts. Everything happens in a
// private folder in the user's temp folder, removed at the end.
#pragma once

#include <filesystem>
#include <ostream>

namespace quarne {

// False in the Linux build: it carries no applications and runs no image.
extern const bool selftest_available;

// Prints one line per check ("ok   what" or "FAIL what: why"), the
// measures ("time what: N ms") and last "N passed, N failed". Returns the
// number of failed checks. Throws std::exception when its private folder
// cannot be made.
int run_selftest(const std::filesystem::path& launcher, std::ostream& out);

}  // namespace quarne
