// The files of an application folder, as the packer puts them into the entry
// stream.
//
// Entry order: the main DLL first, then every other regular file sorted by its
// entry name, compared as UTF-16 code units (so "B" comes before "a", "\" sorts
// as 0x5C, and characters beyond U+FFFF sort by their surrogates, before
// U+E000..U+FFFF). An entry name is the file's path relative to the folder,
// converted from UTF-8 to UTF-16, with "\" between components. Folders that hold
// no file leave nothing behind.
//
// For a Windows image, symbolic links are followed when they lead to a file
// or folder inside the application folder: the target's content is packed
// under the link's name. A link that leads outside, to nothing, or back into
// a folder it lies in is refused, so that nothing outside the folder is ever
// packed.
//
// For a Linux image (format/linux_image.h), a symbolic link is kept as a
// link: its target text, byte for byte, never followed, wherever it leads; a
// file with any execute bit is kept executable, and so is the main, which
// must be a regular file. Names follow Linux's rules (linux_entry_name_problem),
// and letter case tells names apart. Every file and link keeps its
// modification time, as tar does, no later than SOURCE_DATE_EPOCH when that
// is set (so that a fresh checkout packs the same bytes).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "packer/image_platform.h"
#include "packer/stream/app_file.h"

namespace quarne {

// Every regular file below folder in entry order, main_path (relative to
// folder, "/" or "\" between components) first. Refuses an empty folder, a
// missing main file, anything that is neither a regular file nor a folder
// (after following links that stay inside), names that entry_name_problem
// refuses, and two names that Windows takes for the same file (also a file
// whose name is a folder's, letter case ignored). The file at left_out (the
// build's output, compared as canonical paths) is not packed: an image built
// into its own folder never carries the one built before.
std::vector<app_file> collect_app_files(const std::filesystem::path& folder, std::string_view main_path,
                                        image_platform platform = image_platform::windows,
                                        const std::filesystem::path& left_out = {});

// Whether path (which need not exist) lies below folder, links resolved.
bool lies_within(const std::filesystem::path& folder, const std::filesystem::path& path);

}  // namespace quarne
