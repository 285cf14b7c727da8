// Linux images written without the packer, for what it refuses to make (a
// link entry followed by an entry below it, flags no folder gives): the
// launcher's file with its settings block patched, the attached block (one
// frame, or frames with a table) and the trailer (format/linux_image.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/linux_image.h"
#include "packer/byte_order.h"

namespace quarne::test {

struct linux_entry {
  std::string name;  // ASCII, "/" between folders (written with "\" as in every image)
  bytes content;     // a link's target text for a link
  std::uint64_t flags = 0;  // entry_flag_executable, entry_flag_link
};

struct linux_image_options {
  std::string target = QUARNE_DEFAULT_LINUX_TARGET_SPEC;
  std::string image_id;  // ASCII; empty: none
  int level = 3;         // zstd's
  // Empty: one frame. Otherwise the number of entries of each frame, in order.
  std::vector<std::size_t> frames;
};

bytes linux_image(const bytes& launcher, const std::vector<linux_entry>& entries, const linux_image_options& options = {});

}  // namespace quarne::test
