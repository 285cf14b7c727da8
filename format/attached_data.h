// Facts of the attached data format that the launcher, which reads it, and
// the packer, which writes it, must agree on. Plain constants only: no system
// or library header, so that both sides (and the tests) can include it.
//
//   block   = header, one zstd frame, trailer the launcher never reads
//   frame   = the entry stream, compressed
//   stream  = { name (UTF-16LE units, a zero unit) size (u64 LE) content } terminator (a zero unit)
//
// With the frame table layout (the settings block's stream_layout), the
// stream is cut at entry boundaries into independent frames that can be
// decoded at once:
//   block   = header, frame table, frame 0 ... frame N-1, trailer
//   table   = frame count (u32 LE), then per frame: compressed size (u64),
//             decoded size (u64), index of its first entry (u32), entries (u32)
// Frame k's output begins with the record of entry first_entry and holds
// whole records only; the last frame ends with the terminator. The frames
// back to back are the one-frame layout's entry stream, in order.
//
// The shared-dictionary layout has the same table and frames, but frames 1 to
// N-1 are compressed against frame 0's decoded content as a raw-content
// dictionary (zstd's ZSTD_dct_rawContent), so that they keep the matches they
// find in it; frame 0 is compressed alone. A reader decodes frame 0 first (at
// most frame_dictionary_max_bytes), then every frame at once, as before.
#pragma once

#include <cstddef>
#include <cstdint>

// Where the block lies in the image: RT_RCDATA resource 27, language neutral.
inline constexpr std::uint16_t attached_resource_type = 10;  // RT_RCDATA
inline constexpr std::uint16_t attached_resource_id = 27;

inline constexpr std::uint8_t attached_header[3] = {'Q', 'X', 'Y'};
inline constexpr std::size_t attached_header_size = sizeof attached_header;

// The frame table: its count field, and one record per frame.
inline constexpr std::size_t frame_table_count_bytes = 4;
inline constexpr std::size_t frame_record_bytes = 8 + 8 + 4 + 4;
inline constexpr std::size_t frame_record_compressed_at = 0;
inline constexpr std::size_t frame_record_decoded_at = 8;
inline constexpr std::size_t frame_record_first_entry_at = 16;
inline constexpr std::size_t frame_record_entries_at = 20;
// At most this many frames (a table of 6 KiB).
inline constexpr std::uint32_t frame_table_max_frames = 256;
// The largest frame 0 of the shared-dictionary layout (a reader holds it in
// memory while the other frames decode).
inline constexpr std::uint64_t frame_dictionary_max_bytes = std::uint64_t{32} << 20;

// The largest frame window the launcher's decoder accepts (libzstd's default limit).
inline constexpr int attached_max_window_log = 27;

// The launcher decodes into a window of this many bytes and copies out of it.
inline constexpr std::size_t attached_window_size = 128 * 1024;

// An entry size field: unsigned 64-bit little-endian.
inline constexpr std::size_t entry_size_field_bytes = 8;

// Limits of the launcher's buffers, in UTF-16 units without the terminator:
// an entry name, the path of any entry under the target folder, and the main
// DLL's path (the first entry's).
inline constexpr std::size_t entry_name_max_units = 1023;
inline constexpr std::size_t entry_path_max_units = 4095;
inline constexpr std::size_t main_dll_path_max_units = 1023;

// The first entry is the main DLL: the launcher loads it and calls this export.
inline constexpr char main_dll_export[] = "run_code";

// The default target folder is "{TEMP}\onefile_{PID}_{TIME}": after the temp
// folder come a backslash, the prefix, a process id of at most 10 digits
// (32 bits), an underscore and a start time of at most 19 digits (a positive
// signed 64-bit FILETIME).
inline constexpr char target_folder_prefix[] = "onefile_";
inline constexpr std::size_t process_id_max_digits = 10;
inline constexpr std::size_t start_time_max_digits = 19;
inline constexpr std::size_t target_suffix_max_units =
    1 + (sizeof target_folder_prefix - 1) + process_id_max_digits + 1 + start_time_max_digits;
static_assert(target_suffix_max_units == 39);
