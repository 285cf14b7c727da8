// The layout of a reused target folder, one that outlives its run: a target
// spec without {PID} and {TIME} names the same folder at every start, and
// the launcher checks it against a stamp before it runs anything from it.
//
//   <target>\onefile.stamp          written last: what the folder must hold
//   <target>.staging_<pid>_<time>   a start's private folder, moved into place in one rename
//   <target>.retired_<pid>_<time>   a folder of another image id, moved aside to be removed
//
// The stamp, little-endian: the magic, the layout version (u32), the image
// id, the company and the product (UTF-16 fields as in the settings block),
// the entry count (u32), then per entry: the name's length in units (u16),
// the name (UTF-16, "\" between folders, no terminator), the size (u64) and
// the last-write time as written (u64). The first entry is the main (DLL or
// program).
//
// The last-write time is the launcher's own platform's:
//   Windows  a FILETIME (100 ns units since 1601-01-01 UTC); entries in the
//            entry stream's order
//   Linux    the status change time st_ctim (not st_mtim, which unpacked
//            entries take from the image) in nanoseconds since 1970-01-01
//            UTC, of the file or, for a link, of the link itself (its size is
//            its target text's);
//            after the main, entries in the order the unpacked folder is
//            walked
// A stamp is read only by the launcher of the platform that wrote it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/settings_block.h"

// The names, as UTF-16 (Windows) and as bytes (Linux).
#define QUARNE_REUSED_STAMP_NAME "onefile.stamp"
#define QUARNE_REUSED_STAGING_INFIX ".staging_"
#define QUARNE_REUSED_RETIRED_INFIX ".retired_"
inline constexpr char16_t reused_stamp_name[] = u"" QUARNE_REUSED_STAMP_NAME;
inline constexpr char reused_stamp_file_name[] = QUARNE_REUSED_STAMP_NAME;
inline constexpr char reused_stamp_magic[16] = "QUARNE-STAMP";
inline constexpr uint32_t reused_stamp_layout_version = 1;

inline constexpr std::size_t reused_stamp_header_size =
    16 + 4 + 2 * (settings_image_id_capacity + settings_company_capacity + settings_product_capacity) + 4;

// The stamp is read whole; one larger than this is no stamp.
inline constexpr std::size_t reused_stamp_max_size = 64u << 20;

inline constexpr char16_t reused_staging_infix[] = u"" QUARNE_REUSED_STAGING_INFIX;
inline constexpr char16_t reused_retired_infix[] = u"" QUARNE_REUSED_RETIRED_INFIX;
inline constexpr char reused_staging_file_infix[] = QUARNE_REUSED_STAGING_INFIX;
inline constexpr char reused_retired_file_infix[] = QUARNE_REUSED_RETIRED_INFIX;
