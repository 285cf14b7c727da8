// A stand-in for the Linux launcher in the packer's tests: a native program
// with a settings block where the launcher keeps it, which prints what the
// block holds when it runs. A packed image of it shows that the block the
// packer patched is the one the running program reads, and that the
// attached block and trailer leave the program as it was.
#include <cstdio>
#include <string>

#include "format/settings_block.h"

// Writable and of external linkage, as the launcher's, so that the compiler
// never folds it into the code. The packer fills in every field but the magic
// and the layout version.
extern "C" settings_block quarne_settings_block;
settings_block quarne_settings_block = {"QUARNE-SETTINGS", settings_block_layout_version, {}, {}, {}, {}, {}, 0, 0};

namespace {

// The packer's fields hold ASCII in these tests; anything else shows as '?'.
std::string text_of(const char16_t* field) {
  std::string text;
  for (; *field != 0; ++field) text += *field < 0x80 ? static_cast<char>(*field) : '?';
  return text;
}

}  // namespace

int main() {
  const settings_block& b = quarne_settings_block;
  std::printf("company=%s\nproduct=%s\nversion=%s\ntarget=%s\nimage_id=%s\nmain_kind=%u\nstream_layout=%u\n",
              text_of(b.company).c_str(), text_of(b.product).c_str(), text_of(b.version).c_str(),
              text_of(b.target).c_str(), text_of(b.image_id).c_str(), b.main_kind, b.stream_layout);
  return 0;
}
