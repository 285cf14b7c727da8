// What `build` does with the libraries the folder's programs need
// (packer/deps/dependencies.h): a warning for each one found nowhere in the
// folder (an error with --strict-deps), and with --bundle-deps the libraries
// brought into the image:
//
// Windows: each DLL found in a --deps-path folder, and what it needs in
// turn, beside the main, where the loader looks first. Windows' own DLLs and
// the API sets stay the system's.
//
// Linux: each library found on the build machine (or in a --deps-path
// folder), and what it needs in turn, in the folder linux_bundled_folder at
// the top of the image; every program of the folder gets that folder as its
// DT_RPATH (packer/elf/library_path_patch.h). The C library family and the
// loader stay the host's, unless --portable brings them too, with the
// name-service modules, and points every program's interpreter at the
// bundled loader (entry_flag_interpreter). Drivers' libraries
// (known_libraries.inc) are never brought in.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "packer/stream/app_file.h"
#include "packer/commands/build.h"
#include "packer/platform/staging_folder.h"

namespace quarne {

// The patched copies of the folder's programs, kept until the image is written.
struct brought_in {
  std::unique_ptr<staging_folder> copies;
  std::size_t count = 0;  // the entries brought in
  // A Windows image's entries brought in, sorted as they are stored, for the
  // image's list of them (format/brought_in_list.h).
  std::vector<std::u16string> windows_names;
};

// Reports or brings in what files (collected from request.app_dir) need, as
// the request asks; files gets the entries brought in, sorted among the
// others. Throws input_error with --strict-deps for a library found nowhere
// in the folder or the image.
brought_in bring_in_dependencies(const build_request& request, std::vector<app_file>& files, image_platform platform);

}  // namespace quarne
