// A stand-in for the Linux launcher in the packer's tests: a native program
// with a settings block where the launcher keeps it, which prints what the
// block holds when it runs. A packed image of it shows that the block the
// packer patched is the one the running program reads, and that the
// attached block and trailer leave the program as it was.
#include <cstdio>
#include <string>

#include "format/linux_image.h"
#include "format/settings_block.h"

// Writable and of external linkage, as the launcher's, so that the compiler
// never folds the defaults into the code.
extern "C" settings_block quarne_settings_block;
settings_block quarne_settings_block = {
    {'Q', 'U', 'A', 'R', 'N', 'E', '-', 'S', 'E', 'T', 'T', 'I', 'N', 'G', 'S', '\0'},
    settings_block_layout_version,
    u"Quarne",
    u"Quarne Onefile Application",
    u"22.0.0.0",
    u"" QUARNE_DEFAULT_LINUX_TARGET_SPEC,
    u"",
    main_kind_dll,
    stream_layout_one_frame,
};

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
