#include "launcher/linux/program_loader.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "format/linux_image.h"
#include "format/little_endian.h"
#include "launcher/linux/reports.h"
#include "launcher/common/platform.h"

namespace {

constexpr size_t elf_header_bytes = 64, program_header_bytes = 56, most_program_headers = 64;
constexpr uint32_t pt_interp = 3;
constexpr size_t loader_path_capacity = 4096;  // PATH_MAX, which the kernel takes at most
constexpr size_t script_line_capacity = 256;   // the "#!" line the kernel reads (BINPRM_BUF_SIZE)

const char* folder_path = "";

// Where file's interpreter field lies; false for no 64-bit little-endian ELF with one.
bool find_interpreter_field(int file, uint64_t& offset, uint64_t& size) {
  unsigned char header[elf_header_bytes];
  if (pread(file, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return false;
  if (std::memcmp(header, linux_elf_magic, sizeof linux_elf_magic) != 0 || header[4] != 2 || header[5] != 1) return false;
  uint64_t table = get_le(header + 32, 8);
  uint64_t entry_size = get_le(header + 54, 2), count = get_le(header + 56, 2);
  if (entry_size < program_header_bytes || count > most_program_headers) return false;
  for (uint64_t i = 0; i < count; ++i) {
    unsigned char entry[program_header_bytes];
    if (pread(file, entry, sizeof entry, static_cast<off_t>(table + i * entry_size)) != static_cast<ssize_t>(sizeof entry))
      return false;
    if (get_le(entry, 4) != pt_interp) continue;
    offset = get_le(entry + 8, 8);
    size = get_le(entry + 32, 8);
    return size >= 2 && size <= loader_path_capacity;
  }
  return false;
}

// The interpreter a "#!" line names, cut at its end; false for none.
bool script_interpreter(int file, char (&line)[script_line_capacity]) {
  ssize_t got = pread(file, line, sizeof line - 1, 0);
  if (got < 3 || line[0] != linux_script_magic[0] || line[1] != linux_script_magic[1]) return false;
  line[got] = '\0';
  char* start = line + 2;
  while (*start == ' ' || *start == '\t') ++start;
  char* end = start;
  while (*end != '\0' && *end != ' ' && *end != '\t' && *end != '\n') ++end;
  *end = '\0';
  std::memmove(line, start, static_cast<size_t>(end - start) + 1);
  return line[0] != '\0';
}

}  // namespace

void set_loader_folder(const char* target_path) { folder_path = target_path; }

// A "#!" main's line: its interpreter, relative to the target folder, and
// the spaces after it take the folder's path and "/" before it.
static void point_script_into_folder(int file, const char* shown) {
  static char line[script_line_capacity];
  ssize_t got = pread(file, line, sizeof line, 0);
  if (got < 3) fatal_path_error("Error, the script '", shown, "' has no #! line to point at its packed interpreter.\n");
  size_t end = 2;
  while (end < static_cast<size_t>(got) && line[end] != ' ' && line[end] != '\t' && line[end] != '\n') ++end;
  size_t spaces = 0;
  while (end + spaces < static_cast<size_t>(got) && line[end + spaces] == ' ') ++spaces;
  size_t relative_length = end - 2, folder_length = std::strlen(folder_path);
  // The spaces must stay one at least where an argument follows them.
  bool argument = end + spaces < static_cast<size_t>(got) && line[end + spaces] != '\n';
  if (relative_length == 0 || folder_length + 1 + (argument ? 1 : 0) > spaces)
    fatal_path_error("Error, target folder '", folder_path,
                     "' is too long a path for the packed script's #! line; choose a shorter --target.\n");
  static char rewritten[script_line_capacity];
  std::memcpy(rewritten, line, static_cast<size_t>(got));
  std::memcpy(rewritten + 2, folder_path, folder_length);
  rewritten[2 + folder_length] = '/';
  std::memcpy(rewritten + 3 + folder_length, line + 2, relative_length);
  std::memset(rewritten + 3 + folder_length + relative_length, ' ', spaces - folder_length - 1);
  if (pwrite(file, rewritten, end + spaces, 0) != static_cast<ssize_t>(end + spaces)) fatal_open_error(shown, errno);
}

void point_loader_into_folder(int file, const char* shown) {
  unsigned char magic[2];
  if (pread(file, magic, sizeof magic, 0) == 2 && magic[0] == linux_script_magic[0] && magic[1] == linux_script_magic[1])
    return point_script_into_folder(file, shown);
  static char field[loader_path_capacity];
  uint64_t offset = 0, size = 0;
  if (!find_interpreter_field(file, offset, size) ||
      pread(file, field, size, static_cast<off_t>(offset)) != static_cast<ssize_t>(size) || field[size - 1] != '\0')
    fatal_path_error("Error, the program '", shown, "' has no loader field to point at its packed loader.\n");
  static char relative[loader_path_capacity];
  std::memcpy(relative, field, size);
  size_t folder_length = std::strlen(folder_path), relative_length = std::strlen(relative);
  if (folder_length + 1 + relative_length + 1 > size)
    fatal_path_error("Error, target folder '", folder_path,
                     "' is too long a path for the packed programs' loader field; choose a shorter --target.\n");
  std::memset(field, 0, size);
  std::memcpy(field, folder_path, folder_length);
  field[folder_length] = '/';
  std::memcpy(field + folder_length + 1, relative, relative_length);
  if (pwrite(file, field, size, static_cast<off_t>(offset)) != static_cast<ssize_t>(size)) fatal_open_error(shown, errno);
}

void check_program_loader(const char* main_path) {
  int file = open(main_path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return;
  static char loader[loader_path_capacity];
  static char script_line[script_line_capacity];
  uint64_t offset = 0, size = 0;
  bool named = find_interpreter_field(file, offset, size) &&
               pread(file, loader, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size) &&
               loader[size - 1] == '\0';
  bool script = !named && script_interpreter(file, script_line);
  close(file);
  // Exit code 127, a program not found, as a shell says.
  if (named && loader[0] == '/' && access(loader, F_OK) != 0)
    fatal_path_error("Error, the program's loader '", loader,
                     "' is not on this system; pack it with --portable to take it along.\n", not_found_exit_code);
  if (script && script_line[0] == '/' && access(script_line, F_OK) != 0)
    fatal_path_error("Error, the script's interpreter '", script_line, "' is not on this system.\n", not_found_exit_code);
}
