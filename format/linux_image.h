// Facts of a Linux image that the Linux launcher, which reads them, and the
// packer, which writes them, must agree on. Plain constants, and the rules
// both read a trailer by (linux_trailer_size_for, linux_block_place_is_valid).
//
//   image   = the launcher's ELF file, whole, with its settings block patched
//             | the attached block | the trailer
//   trailer = machine field (8 bytes) | block offset (u64 LE), block size
//             (u64 LE), magic (16 bytes)
//   machine field = the machine the image is for, as the ELF header's
//             e_machine names it (u16 LE), then 6 zero bytes
//
// The last linux_trailer_bytes are laid out alike in every image; their
// magic tells whether the machine field comes before them. The first
// images ("QUARNE-LINUX-01") have none and are all for x86-64.
//
// The settings block (format/settings_block.h) is the same structure as in
// a Windows image and sits in the launcher's data, found by its magic. The
// attached block is the same as a Windows image's resource: header, frame
// table and frames as the stream layout says, entry stream, terminator. The
// launcher finds it through the fixed trailer at the very end of its own
// file, so nothing in the ELF's headers changes when the packer appends it.
//
// Entry names are the same as on Windows (UTF-16LE, "\" between folders);
// the launcher writes them as UTF-8 with "/". The packer refuses a name that
// is not valid UTF-8 or that holds a "\".
//
// What Linux keeps per entry beyond its bytes rides in the top bits of the
// entry's size field, which no Windows image sets (a Windows reader takes
// such a size for a damaged stream):
//   entry_flag_executable  the file is unpacked with its owner's execute bit
//   entry_flag_link        a symbolic link: the content is its target text,
//                          byte for byte, at most linux_link_target_max_bytes
//   entry_flag_time        a time field (entry_time_field_bytes) follows the
//                          size field, before the content: the entry's
//                          modification time, signed nanoseconds since
//                          1970-01-01 UTC (i64 LE), which the unpacked file
//                          or link gets. Interpreters check their compiled
//                          caches against their sources' times, as make and
//                          other tools do, so the times must survive packing.
//   entry_flag_interpreter an executable ELF file (with entry_flag_executable)
//                          whose interpreter's name (PT_INTERP) holds a path
//                          relative to the target folder, the rest of its
//                          field zeros, or a "#!" script whose line names one,
//                          spaces after it: the launcher writes the target
//                          folder's path and "/" before it once the file is
//                          written (into the spaces, in a script), so that the
//                          file starts through the loader or interpreter
//                          packed with it (a portable image).
// Every unpacked file is its owner's only (0600, or 0700 when executable),
// whatever the umask; no entry ever becomes set-uid, set-gid or sticky.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr char linux_trailer_magic[16] = "QUARNE-LINUX-02";
inline constexpr char linux_trailer_magic_without_machine[16] = "QUARNE-LINUX-01";
inline constexpr std::size_t linux_trailer_bytes = 8 + 8 + 16;
inline constexpr std::size_t linux_trailer_block_offset_at = 0;
inline constexpr std::size_t linux_trailer_block_size_at = 8;
inline constexpr std::size_t linux_trailer_magic_at = 16;
// Before the last linux_trailer_bytes, with linux_trailer_magic.
inline constexpr std::size_t linux_machine_field_bytes = 8;
inline constexpr std::size_t linux_machine_field_machine_at = 0;

// The size of the whole trailer (its machine field included) whose magic
// stands at magic (the file's last 16 bytes), or 0 when they are no
// trailer's magic.
inline constexpr std::size_t linux_trailer_size_for(const unsigned char* magic) {
  const auto is = [magic](const char (&expected)[16]) {
    for (std::size_t i = 0; i < sizeof expected; ++i)
      if (magic[i] != static_cast<unsigned char>(expected[i])) return false;
    return true;
  };
  if (is(linux_trailer_magic)) return linux_trailer_bytes + linux_machine_field_bytes;
  if (is(linux_trailer_magic_without_machine)) return linux_trailer_bytes;
  return 0;
}

// Whether a trailer's block place names an attached block, in a file whose
// trailer (its machine field included) starts at trailer_at: a block of at
// least one byte (an empty one holds no header) that lies wholly before it.
inline constexpr bool linux_block_place_is_valid(std::uint64_t offset, std::uint64_t size, std::uint64_t trailer_at) {
  return size != 0 && offset <= trailer_at && size <= trailer_at - offset;
}

inline constexpr std::uint64_t entry_flag_executable = std::uint64_t{1} << 63;
inline constexpr std::uint64_t entry_flag_link = std::uint64_t{1} << 62;
inline constexpr std::uint64_t entry_flag_time = std::uint64_t{1} << 61;
inline constexpr std::uint64_t entry_flag_interpreter = std::uint64_t{1} << 60;
inline constexpr std::uint64_t entry_flags_mask =
    entry_flag_executable | entry_flag_link | entry_flag_time | entry_flag_interpreter;
inline constexpr std::uint64_t entry_size_mask = ~entry_flags_mask;

inline constexpr std::size_t entry_time_field_bytes = 8;

// A link's target text, as readlink gives it (PATH_MAX less its terminator).
inline constexpr std::size_t linux_link_target_max_bytes = 4095;

// The unpacked files' modes.
inline constexpr unsigned linux_file_mode = 0600;
inline constexpr unsigned linux_executable_mode = 0700;
inline constexpr unsigned linux_folder_mode = 0700;

// A run holds its folder, and a first start of a reused folder its staging
// folder, through this file at the folder's top: made new before anything
// else is written, it is held with a shared flock by an open handle that the
// program inherits, so that as long as any process of the run has it open,
// every process on the machine, whatever its PID namespace, finds the lock
// taken. A sweep removes such a folder only once it gets the lock
// exclusively; a folder without the file (an older launcher's, or one on a
// file system without locks) is judged by the run named in its name. No
// entry at the top of a Linux image may take this name.
inline constexpr char run_folder_lock_name[] = "onefile.lock";

// The target folder's path spec of a Linux image when none is given.
#define QUARNE_DEFAULT_LINUX_TARGET_SPEC "{TEMP}/onefile_{PID}_{TIME}"
// The spec --cached stands for in a Linux image.
#define QUARNE_CACHED_LINUX_TARGET_SPEC "{CACHE_DIR}/{COMPANY}/{PRODUCT}/{VERSION}-{IMAGE_ID}"

// The main of a Linux image is a program (main_kind_program): an ELF
// executable for the image's machine, or a script that starts with "#!".
// The machines there are launchers for:
inline constexpr std::uint8_t linux_elf_magic[4] = {0x7f, 'E', 'L', 'F'};
inline constexpr std::uint16_t linux_elf_machine_x86_64 = 62;   // EM_X86_64
inline constexpr std::uint16_t linux_elf_machine_aarch64 = 183; // EM_AARCH64
inline constexpr char linux_script_magic[2] = {'#', '!'};
