#include "launcher/linux/unpack.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "format/little_endian.h"
#include "format/linux_image.h"
#include "launcher/common/decode_ahead.h"
#include "launcher/linux/processors.h"
#include "launcher/linux/program_loader.h"
#include "launcher/linux/reports.h"
#include "launcher/linux/utf.h"
#include "launcher/common/attached_reader.h"
#include "launcher/common/entry_name_check.h"
#include "launcher/common/frame_walk.h"
#include "launcher/common/platform.h"
#include "launcher/common/report_texts.h"

namespace {

constexpr size_t chunk_size = 32768;
constexpr size_t report_path_capacity = 4096 + entry_bytes_capacity + 2;

// The run's folder, shared by every thread.
struct {
  int root;
  const char* root_path;
  char* main_entry;
  uint32_t next_frame;  // the next frame no thread has taken (atomic)
} run;

// One thread's reader, buffers and the folder it wrote into last.
struct writer {
  attached_reader_state* reader;
  image_file_pieces file;
  int folder;                              // the open folder of folder_path, or run.root
  char folder_path[entry_bytes_capacity];  // below the root; "" for the root itself
  char path[entry_bytes_capacity];         // the entry's path below the root
  wchar_t name[entry_name_max_units + 1];
  unsigned char chunk[chunk_size];
  char link_target[linux_link_target_max_bytes + 1];
};

[[noreturn]] void damaged() { fatal_error(report_damaged_data); }

// The entry's path as a report shows it: the folder's path, "/", the entry's.
// error: the system's reason (0 for a name refused here).
[[noreturn]] void open_failed(const writer& w, int error) {
  static char shown[report_path_capacity];
  std::snprintf(shown, sizeof shown, "%s/%s", run.root_path, w.path);
  fatal_open_error(shown, error);
}

// Reads the next name; false at the terminator (an empty name).
bool read_name(writer& w) { return read_entry_name_units(*w.reader, w.name); }

// A refused name's report, the name shown as a path ("/" between folders; a
// surrogate without its pair as U+FFFD).
[[noreturn]] void refuse_name(writer& w, const char* refusal) {
  static wchar_t shown_units[entry_name_max_units + 1];
  static char shown[4 * entry_name_max_units + 1];
  size_t at = 0;
  for (; w.name[at] != L'\0'; ++at) {
    wchar_t c = w.name[at];
    bool paired = (c >= 0xD800 && c <= 0xDBFF && w.name[at + 1] >= 0xDC00 && w.name[at + 1] <= 0xDFFF) ||
                  (c >= 0xDC00 && c <= 0xDFFF && at > 0 && w.name[at - 1] >= 0xD800 && w.name[at - 1] <= 0xDBFF);
    shown_units[at] = c == L'\\' ? L'/' : (c >= 0xD800 && c <= 0xDFFF && !paired) ? 0xFFFD : c;
  }
  shown_units[at] = L'\0';
  shown[0] = '\0';
  append_utf8(shown, sizeof shown, shown_units);
  fatal_path_error(entry_name_report_before, shown, refusal);
}

// The name as a path below the root: UTF-8, "/" between folders. A name
// that is no path below the root (an empty part, "." or "..") is refused
// before anything is made for it.
void compose_path(writer& w) {
  if (const char* refusal = entry_name_refusal(w.name, entry_name_rules::linux)) refuse_name(w, refusal);
  w.path[0] = '\0';
  if (!append_utf8(w.path, sizeof w.path, w.name)) damaged();
  for (char* c = w.path; *c != '\0'; ++c)
    if (*c == '\\') *c = '/';
}

// An entry whose file is already there: the run's folder is new, so the
// file is an earlier entry's; the report names the entry and the file (a
// folder there is a file that cannot be made, as before).
[[noreturn]] void refuse_an_existing_file(const writer& w, const char* leaf) {
  struct stat found;
  if (fstatat(w.folder, leaf, &found, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(found.st_mode)) open_failed(w, EEXIST);
  char names[2 * entry_bytes_capacity + 64];
  std::snprintf(names, sizeof names, "%s' finds the existing file '%s", w.path, leaf);
  fatal_path_error("Error, entry '", names, "' in its folder; nothing is overwritten.\n");
}

void close_folder(writer& w) {
  if (w.folder != run.root) close(w.folder);
  w.folder = run.root;
  w.folder_path[0] = '\0';
}

// Opens the folder that holds the entry, making the missing ones (the
// owner's only), and returns the entry's last part. The folder of the
// entry before is kept open for the next one.
const char* open_containing_folder(writer& w) {
  const char* last = std::strrchr(w.path, '/');
  if (last == nullptr) {
    close_folder(w);
    return w.path;
  }
  size_t length = static_cast<size_t>(last - w.path);
  if (std::strncmp(w.folder_path, w.path, length) == 0 && w.folder_path[length] == '\0') return last + 1;
  close_folder(w);
  char parts[entry_bytes_capacity];
  std::memcpy(parts, w.path, length);
  parts[length] = '\0';
  for (char* part = parts;;) {
    char* end = std::strchr(part, '/');
    if (end != nullptr) *end = '\0';
    begin_making_entry();
    bool made = mkdirat(w.folder, part, linux_folder_mode) == 0;
    int error = errno;
    end_making_entry();
    if (!made && error != EEXIST) open_failed(w, error);
    int next = openat(w.folder, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) open_failed(w, errno);  // a link or a file where a folder should be
    if (made) fchmod(next, linux_folder_mode);  // whatever the umask
    if (w.folder != run.root) close(w.folder);
    w.folder = next;
    if (end == nullptr) break;
    part = end + 1;
  }
  std::memcpy(w.folder_path, w.path, length);
  w.folder_path[length] = '\0';
  return last + 1;
}

void write_all(int file, const unsigned char* bytes, size_t count) {
  while (count > 0) {
    ssize_t done = write(file, bytes, count);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) fatal_error_with_code(report_unpack_failed, done < 0 ? errno : ENOSPC);
    bytes += done;
    count -= static_cast<size_t>(done);
  }
}

// The time field's value as the times utimensat takes: the access time left
// as the unpacking made it, the modification time the entry's.
void entry_times(const unsigned char (&field)[entry_time_field_bytes], timespec (&times)[2]) {
  auto nanoseconds = static_cast<int64_t>(get_le(field, sizeof field));
  int64_t seconds = nanoseconds / 1000000000, rest = nanoseconds % 1000000000;
  if (rest < 0) rest += 1000000000, seconds -= 1;
  times[0] = {0, UTIME_OMIT};
  times[1] = {static_cast<time_t>(seconds), static_cast<long>(rest)};
}

// Writes the entry whose name was read: a link with its target text, or a
// file made new with its content; either gets the entry's time when it has one.
void write_entry(writer& w) {
  compose_path(w);
  unsigned char field[entry_size_field_bytes];
  read_from(*w.reader, field, sizeof field);
  uint64_t value = get_le(field, sizeof field);
  uint64_t kind = value & (entry_flag_executable | entry_flag_link);
  uint64_t size = value & entry_size_mask;
  if (kind == (entry_flag_executable | entry_flag_link)) damaged();
  bool loader_field = (value & entry_flag_interpreter) != 0;
  if (loader_field && kind != entry_flag_executable) damaged();
  timespec times[2];
  bool timed = (value & entry_flag_time) != 0;
  if (timed) {
    unsigned char time_field[entry_time_field_bytes];
    read_from(*w.reader, time_field, sizeof time_field);
    entry_times(time_field, times);
  }
  const char* leaf = open_containing_folder(w);
  if (kind == entry_flag_link) {
    if (size == 0 || size > linux_link_target_max_bytes) damaged();
    read_from(*w.reader, w.link_target, size);
    w.link_target[size] = '\0';
    if (std::strlen(w.link_target) != size) damaged();
    begin_making_entry();
    bool linked = symlinkat(w.link_target, w.folder, leaf) == 0;
    int error = errno;
    end_making_entry();
    if (!linked) {
      if (error == EEXIST) refuse_an_existing_file(w, leaf);
      open_failed(w, error);
    }
    // A file system without link times keeps the link as it is.
    if (timed) utimensat(w.folder, leaf, times, AT_SYMLINK_NOFOLLOW);
    return;
  }
  unsigned mode = kind == entry_flag_executable ? linux_executable_mode : linux_file_mode;
  int access_mode = loader_field ? O_RDWR : O_WRONLY;  // the loader field is read back
  begin_making_entry();
  int file = openat(w.folder, leaf, access_mode | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  int error = errno;
  end_making_entry();
  if (file < 0 && error == EEXIST) refuse_an_existing_file(w, leaf);
  if (file < 0) open_failed(w, error);
  fchmod(file, mode);  // whatever the umask
  while (size > 0) {
    size_t piece = size < chunk_size ? static_cast<size_t>(size) : chunk_size;
    read_from(*w.reader, w.chunk, piece);
    write_all(file, w.chunk, piece);
    size -= piece;
  }
  if (loader_field) point_loader_into_folder(file, w.path);
  // The content is whole either way; a file system that keeps no such time
  // leaves the file as written.
  if (timed) futimens(file, times);
  close(file);
}

void note_main_entry(const writer& w) { std::snprintf(run.main_entry, entry_bytes_capacity, "%s", w.path); }

writer* new_writer() {
  auto* w = static_cast<writer*>(rt_alloc(sizeof(writer)));
  if (w == nullptr) fatal_error(report_no_memory);
  std::memset(static_cast<void*>(w), 0, sizeof(writer));
  w->folder = run.root;
  return w;
}

// The frame walk's steps (launcher/common/frame_walk.h) on a thread's writer.
bool read_writer_name(void* w) { return read_name(*static_cast<writer*>(w)); }

void take_writer_entry(void* context, uint32_t, uint32_t entry) {
  writer& w = *static_cast<writer*>(context);
  write_entry(w);
  if (entry == 0) note_main_entry(w);
}

void* frame_worker(void*) {
  writer* w = new_writer();
  attached_reader_state reader = {};
  w->reader = &reader;
  const frame_walk walk = {&reader, &w->file, read_writer_name, take_writer_entry, w};
  for (;;) {
    uint32_t index = __atomic_fetch_add(&run.next_frame, 1, __ATOMIC_SEQ_CST);
    if (index >= attached_frame_count) break;
    walk_frame(walk, index);
  }
  close_reader(reader);
  close_folder(*w);
  rt_free(w);
  return nullptr;
}

void unpack_frames() {
  close_attached_reader();  // the frames are read each on its own
  load_frame_dictionary();
  uint32_t threads = frame_thread_count(processors_to_use(), frame_table_max_frames);
  run.next_frame = 0;
  pthread_t started[frame_table_max_frames];
  uint32_t count = 0;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  for (; count + 1 < threads; ++count)
    if (pthread_create(&started[count], &attributes, frame_worker, nullptr) != 0) break;  // fewer threads do it too
  frame_worker(nullptr);
  for (uint32_t i = 0; i < count; ++i) pthread_join(started[i], nullptr);
  release_frame_dictionary();
}

// The one-frame layout: decoded ahead on a thread of its own while this one
// writes, where the process may use more than one processor.
void unpack_one_frame() {
  static attached_reader_state ahead;
  writer* w = new_writer();
  bool two_threads = processors_to_use() > 1 && start_decoding_ahead(ahead);
  w->reader = two_threads ? &ahead : &attached_reader;
  while (read_name(*w)) {
    write_entry(*w);
    if (run.main_entry[0] == '\0') note_main_entry(*w);
  }
  if (two_threads) stop_decoding_ahead(ahead);
  close_attached_reader();
  close_folder(*w);
  rt_free(w);
}

}  // namespace

void unpack_entries(int root, const char* root_path, char (&main_entry)[entry_bytes_capacity]) {
  run.root = root;
  run.root_path = root_path;
  run.main_entry = main_entry;
  main_entry[0] = '\0';
  if (attached_frame_count > 0) {
    unpack_frames();
  } else {
    unpack_one_frame();
  }
  if (main_entry[0] == '\0') fatal_error("Error, attached data holds no main program.");
}
