// Layout of the build settings block inside the launcher image. Shared by the
// launcher, which reads it, and the packer, which finds it by its magic and
// overwrites the strings. Every string is UTF-16, zero-terminated, and the
// unused rest of its field is zero.
#pragma once

#include <cstdint>

inline constexpr char settings_block_magic[16] = "QUARNE-SETTINGS";
inline constexpr uint32_t settings_block_layout_version = 3;
inline constexpr unsigned settings_company_capacity = 256;  // UTF-16 units, terminator included
inline constexpr unsigned settings_product_capacity = 256;
inline constexpr unsigned settings_version_capacity = 24;
inline constexpr unsigned settings_target_capacity = 1024;
inline constexpr unsigned settings_image_id_capacity = 40;

// The target folder's path spec when none is given: a fresh folder per run.
// A plain literal, so that each side prefixes it as it needs (u"" for this
// block, L"" in the launcher, none in the packer).
#define QUARNE_DEFAULT_TARGET_SPEC "{TEMP}\\onefile_{PID}_{TIME}"
// The spec --cached stands for: a folder per build of the product in the
// user's local application data, reused by every start.
#define QUARNE_CACHED_TARGET_SPEC "{CACHE_DIR}\\{COMPANY}\\{PRODUCT}\\{VERSION}-{IMAGE_ID}"

// The image id: this many hex digits (lower case) of a digest of the entry
// stream, so that the same content has the same id and other content another.
inline constexpr unsigned image_id_digits = 32;
static_assert(image_id_digits < settings_image_id_capacity);

// What the first entry is: a DLL exporting run_code, or a program the launcher starts.
inline constexpr uint32_t main_kind_dll = 0;
inline constexpr uint32_t main_kind_program = 1;
// A program whose manifest names private side-by-side assemblies: Windows
// binds them when it creates the process, so it is created only once every
// file is written (a plain program is created as soon as its own file is).
inline constexpr uint32_t main_kind_program_after_unpacking = 2;
// How the entry stream is stored in the attached block: one frame, independent
// frames with a table, or the same with frame 0's content as the other
// frames' dictionary (format/attached_data.h).
inline constexpr uint32_t stream_layout_one_frame = 0;
inline constexpr uint32_t stream_layout_frame_table = 1;
inline constexpr uint32_t stream_layout_shared_dictionary = 2;
inline constexpr bool has_frame_table(uint32_t layout) {
  return layout == stream_layout_frame_table || layout == stream_layout_shared_dictionary;
}

struct settings_block {
  char magic[16];
  uint32_t layout_version;
  char16_t company[settings_company_capacity];
  char16_t product[settings_product_capacity];
  char16_t version[settings_version_capacity];
  char16_t target[settings_target_capacity];      // the target folder's path spec
  char16_t image_id[settings_image_id_capacity];  // {IMAGE_ID}
  uint32_t main_kind;      // main_kind_dll, main_kind_program or main_kind_program_after_unpacking
  uint32_t stream_layout;  // stream_layout_one_frame, _frame_table or _shared_dictionary
};
