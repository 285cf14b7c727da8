// The launcher image `build` packs into when --launcher names none.
#pragma once

#include <filesystem>

#include "packer/image_platform.h"

namespace quarne {

// The target's launcher, quarne-launcher.exe, quarne-launcher-linux or
// quarne-launcher-linux-aarch64, beside the running quarne-pack (the build tree, and quarne-pack.exe, which
// is installed beside the launchers) or else, for an installed
// <prefix>/bin/quarne-pack, in <prefix>/share/quarne-onefile. Throws
// input_error naming both places when neither holds it.
std::filesystem::path default_launcher(image_target target);

}  // namespace quarne
