#include "packer/cli/launcher_location.h"

#include <string>
#include <vector>

#include "packer/errors.h"
#include "packer/platform/own_executable.h"
#include "packer/text/path_text.h"
#include "packer/text/shown_text.h"

namespace fs = std::filesystem;

namespace quarne {

namespace {

std::vector<fs::path> launcher_candidates(const fs::path& own_folder, const char* launcher_name) {
  return {own_folder / launcher_name, own_folder.parent_path() / "share" / "quarne-onefile" / launcher_name};
}

}  // namespace

fs::path default_launcher(image_target target) {
  const std::string name =
      target.platform == image_platform::linux ? linux_launcher_name(target.machine) : "quarne-launcher.exe";
  const char* launcher_name = name.c_str();
  const std::optional<fs::path> self = own_executable();
  if (!self) throw input_error(std::string("cannot tell where quarne-pack lies to find ") + launcher_name +
                               "; give --launcher IMAGE");
  const std::vector<fs::path> candidates = launcher_candidates(self->parent_path(), launcher_name);
  std::string looked;
  for (const fs::path& candidate : candidates) {
    std::error_code error;
    if (fs::is_regular_file(candidate, error)) return candidate;
    looked += (looked.empty() ? "" : " or ") + shown_path(candidate);
  }
  throw input_error("no launcher image at " + looked + "; give --launcher IMAGE");
}

}  // namespace quarne
