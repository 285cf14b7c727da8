#include "launcher/linux/launch_failure.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "format/linux_image.h"
#include "format/little_endian.h"
#include "launcher/linux/reports.h"
#include "launcher/common/report_texts.h"

namespace {

constexpr size_t path_capacity = 4096;
constexpr uint32_t program_header_interpreter = 3;  // PT_INTERP
// The kernel follows "#!" through at most this many interpreters.
constexpr int most_interpreters = 4;

struct missing_file {
  const char* what;  // "loader" or "interpreter"
  char path[path_capacity];
};

bool is_missing(const char* path) { return access(path, F_OK) != 0 && errno == ENOENT; }

// The loader an ELF file names, read from its program headers into out.
bool elf_loader(int file, char (&out)[path_capacity]) {
  unsigned char header[64];
  if (pread(file, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) || header[4] != 2 || header[5] != 1)
    return false;  // not 64-bit little-endian: the kernel says more than this could
  uint64_t table = get_le(header + 32, 8);
  uint64_t entry_size = get_le(header + 54, 2), count = get_le(header + 56, 2);
  for (uint64_t i = 0; i < count && entry_size >= 56; ++i) {
    unsigned char entry[56];
    if (pread(file, entry, sizeof entry, static_cast<off_t>(table + i * entry_size)) != static_cast<ssize_t>(sizeof entry))
      return false;
    if (get_le(entry, 4) != program_header_interpreter) continue;
    uint64_t size = get_le(entry + 32, 8);
    if (size == 0 || size >= sizeof out) return false;
    if (pread(file, out, static_cast<size_t>(size), static_cast<off_t>(get_le(entry + 8, 8))) != static_cast<ssize_t>(size))
      return false;
    out[size] = '\0';
    return out[0] != '\0';
  }
  return false;
}

// The interpreter a "#!" line names, into out.
bool script_interpreter(int file, char (&out)[path_capacity]) {
  char line[path_capacity + 2];
  ssize_t got = pread(file, line, sizeof line - 1, 0);
  if (got < 2 || line[0] != linux_script_magic[0] || line[1] != linux_script_magic[1]) return false;
  line[got] = '\0';
  const char* at = line + 2;
  while (*at == ' ' || *at == '\t') ++at;
  size_t length = std::strcspn(at, " \t\n");
  if (length == 0 || length >= sizeof out) return false;
  std::memcpy(out, at, length);
  out[length] = '\0';
  return true;
}

// What the start of the program at path misses, following "#!" lines.
bool find_missing(const char* path, missing_file& found, int depth) {
  int file = open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  static char named[most_interpreters + 1][path_capacity];
  char (&next)[path_capacity] = named[depth];
  bool script = script_interpreter(file, next);
  bool elf = !script && elf_loader(file, next);
  close(file);
  if (!script && !elf) return false;
  if (is_missing(next)) {
    found.what = script ? "interpreter" : "loader";
    std::memcpy(found.path, next, std::strlen(next) + 1);
    return true;
  }
  return script && depth + 1 < most_interpreters && find_missing(next, found, depth + 1);
}

}  // namespace

void report_launch_failure(const char* main_path, int error) {
  static missing_file found;
  if (error == ENOENT && find_missing(main_path, found, 0)) fatal_missing_interpreter(main_path, found.what, found.path);
  fatal_error_with_code(report_launch_failed, error);
}
