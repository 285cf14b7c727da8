// The launcher image `build` packs into when --launcher names none.
#pragma once

#include <filesystem>

namespace quarne {

// quarne-launcher.exe beside the running quarne-pack (the build tree, and
// quarne-pack.exe, which is installed beside the launcher) or else, for an
// installed <prefix>/bin/quarne-pack, in <prefix>/share/quarne-onefile.
// Throws input_error naming both places when neither holds it.
std::filesystem::path default_launcher();

}  // namespace quarne
