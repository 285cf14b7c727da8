// The dynamic loader's cache of a Linux system (/etc/ld.so.cache, written by
// ldconfig), read as the loader reads it: the glibc-ld.so.cache1.1 format,
// alone or after the old ld.so-1.7.0 table that older ldconfigs wrote first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>

namespace quarne::deps {

// Each library name the cache knows for one machine, with the path of its
// first entry (the loader takes the first match).
using ld_cache = std::map<std::string, std::string>;

// The entries of cache bytes for machine (an ELF e_machine: 62 x86-64, 183
// aarch64). A cache in neither format, or cut short, gives what could be
// read of it, which may be nothing: the loader then falls back on its
// default folders, as the walk does.
ld_cache parse_ld_cache(std::span<const std::uint8_t> cache, std::uint16_t machine);

// The cache file at path for machine; empty when there is none.
ld_cache read_ld_cache(const std::filesystem::path& path, std::uint16_t machine);

}  // namespace quarne::deps
