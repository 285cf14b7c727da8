// Layout of the build settings block inside the launcher image. Shared by the
// launcher, which reads it, and the packer, which finds it by its magic and
// overwrites the strings. Every string is UTF-16, zero-terminated, and the
// unused rest of its field is zero.
#pragma once

#include <cstdint>

inline constexpr char settings_block_magic[16] = "QUARNE-SETTINGS";
inline constexpr uint32_t settings_block_layout_version = 1;
inline constexpr unsigned settings_company_capacity = 256;  // UTF-16 units, terminator included
inline constexpr unsigned settings_product_capacity = 256;
inline constexpr unsigned settings_version_capacity = 24;

struct settings_block {
  char magic[16];
  uint32_t layout_version;
  char16_t company[settings_company_capacity];
  char16_t product[settings_product_capacity];
  char16_t version[settings_version_capacity];
};
