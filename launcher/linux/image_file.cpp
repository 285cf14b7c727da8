// The platform step of the reader for a Linux image: the attached block lies
// in the launcher's own file, before the trailer at its very end
// (format/linux_image.h). The file is opened once, through /proc/self/exe,
// and read by its handle from then on; the block is mapped for the header
// and the frame table, and the frames are read from the handle in pieces,
// so a large frame never stays in memory.
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "format/linux_image.h"
#include "launcher/linux/image_file.h"
#include "launcher/linux/reports.h"
#include "launcher/common/attached_reader.h"
#include "launcher/linux/linux_trailer.h"

static int image = -1;
static const unsigned char* block_start = nullptr;
static uint64_t block_offset = 0;

int image_file() {
  if (image < 0) image = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  return image;
}

// An image its user may run but not read (mode 0111): the kernel starts it,
// and it cannot read its attached block.
[[noreturn]] static void report_unreadable_image(int error) {
  static char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  path[length > 0 ? length : 0] = '\0';
  fatal_unreadable_image(length > 0 ? path : "/proc/self/exe", error);
}

attached_data find_attached_data() {
  struct stat state;
  unsigned char trailer[linux_trailer_bytes];
  int file = image_file();
  if (file < 0 && errno != ENOENT) report_unreadable_image(errno);  // no /proc: no attached data found
  block_place place;
  if (file < 0 || fstat(file, &state) != 0 || static_cast<uint64_t>(state.st_size) < linux_trailer_bytes ||
      pread(file, trailer, sizeof trailer, state.st_size - static_cast<off_t>(linux_trailer_bytes)) !=
          static_cast<ssize_t>(sizeof trailer) ||
      !read_linux_trailer(trailer, static_cast<uint64_t>(state.st_size), place))
    return {nullptr, 0};
  uint64_t offset = place.offset;
  uint64_t size = place.size;
  uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  uint64_t skip = offset % page;
  void* mapped = mmap(nullptr, size + skip, PROT_READ, MAP_PRIVATE, file, static_cast<off_t>(offset - skip));
  if (mapped == MAP_FAILED) return {nullptr, 0};
  block_start = static_cast<const unsigned char*>(mapped) + skip;
  block_offset = offset;
  return {block_start, size};
}

// Piece size of a frame read from the file.
constexpr size_t piece_size = 256 * 1024;
static image_file_pieces main_pieces = {nullptr, nullptr};

void close_image_file(image_file_pieces& pieces) { pieces.file = nullptr; }

// The next piece from the file (pread: the threads share the handle, not a
// position); what the file does not give, the mapped block does.
static size_t read_from_image_file(void* context, unsigned char* buffer, size_t capacity) {
  auto& pieces = *static_cast<image_file_pieces*>(context);
  size_t done = 0;
  while (done < capacity && pieces.file != nullptr) {
    off_t at = static_cast<off_t>(block_offset + static_cast<uint64_t>(pieces.mapped_next + done - block_start));
    ssize_t got = pread(image, buffer + done, capacity - done, at);
    if (got <= 0) close_image_file(pieces);
    else done += static_cast<size_t>(got);
  }
  if (done < capacity) std::memcpy(buffer + done, pieces.mapped_next + done, capacity - done);
  pieces.mapped_next += capacity;
  return capacity;
}

void read_frame_from_image_file(attached_reader_state& reader, image_file_pieces& pieces) {
  if (image < 0 || block_start == nullptr) return;
  pieces.file = &image;
  pieces.mapped_next = static_cast<const unsigned char*>(reader.input.src);
  read_from_source(reader, read_from_image_file, &pieces, piece_size);
}

void read_attached_from_image_file(const attached_data&) { read_frame_from_image_file(attached_reader, main_pieces); }
