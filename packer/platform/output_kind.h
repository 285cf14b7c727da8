// What stands at an output path, the path itself looked at (a link is not
// followed): the packer writes its outputs only over a regular file or at a
// new path, so that a named pipe, a device, a socket, a link or a folder
// there is never replaced, written through or removed.
#pragma once

#include <filesystem>
#include <string>

namespace quarne {

// Empty when nothing or a regular file is at path; otherwise its kind:
// "a named pipe", "a character device", "a block device", "a socket",
// "a symbolic link" (also a Windows junction or other reparse point),
// "a folder", or "not a regular file".
std::string unreplaceable_kind(const std::filesystem::path& path);

// Throws input_error "<prefix><path>: is <kind>; ..." when unreplaceable_kind
// finds one.
void refuse_unreplaceable_output(const std::filesystem::path& path, const std::string& prefix = {});

}  // namespace quarne
