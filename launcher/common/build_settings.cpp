#include "launcher/common/build_settings.h"

#include "format/linux_image.h"
#include "format/settings_block.h"

// The platform's build names its default path spec, one of the format's
// QUARNE_DEFAULT_*TARGET_SPEC (cmake/launcher_sources.cmake).
#ifndef QUARNE_LAUNCHER_TARGET_SPEC
#error "QUARNE_LAUNCHER_TARGET_SPEC names the platform's default path spec"
#endif

// Writable and of external linkage, so the compiler never folds the defaults
// below into the code: the launcher reads what the packer left in the image.
extern "C" settings_block quarne_settings_block;
settings_block quarne_settings_block = {
    {'Q', 'U', 'A', 'R', 'N', 'E', '-', 'S', 'E', 'T', 'T', 'I', 'N', 'G', 'S', '\0'},
    settings_block_layout_version,
    u"Quarne",
    u"Quarne Onefile Application",
    u"22.0.0.0",
    u"" QUARNE_LAUNCHER_TARGET_SPEC,
    u"",  // no image id until the packer writes one
    main_kind_dll,
    stream_layout_one_frame,
};

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the launcher's wide characters are UTF-16 units");

const wchar_t* build_company() { return reinterpret_cast<const wchar_t*>(quarne_settings_block.company); }
const wchar_t* build_product() { return reinterpret_cast<const wchar_t*>(quarne_settings_block.product); }
const wchar_t* build_version() { return reinterpret_cast<const wchar_t*>(quarne_settings_block.version); }
const wchar_t* build_target_spec() { return reinterpret_cast<const wchar_t*>(quarne_settings_block.target); }
const wchar_t* build_image_id() { return reinterpret_cast<const wchar_t*>(quarne_settings_block.image_id); }
bool build_main_is_program() {
  return quarne_settings_block.main_kind == main_kind_program ||
         quarne_settings_block.main_kind == main_kind_program_after_unpacking;
}
bool build_program_after_unpacking() {
  return quarne_settings_block.main_kind == main_kind_program_after_unpacking;
}
uint32_t build_stream_layout() { return quarne_settings_block.stream_layout; }
