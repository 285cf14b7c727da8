// The fatal reports, and what the shared code takes from the platform
// (launcher/common/platform.h), for the Linux launcher.
#include "launcher/linux/reports.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/linux/folder_tree.h"
#include "launcher/linux/shown_name.h"
#include "launcher/linux/utf.h"
#include "launcher/common/platform.h"
#include "launcher/common/report_texts.h"

// Exit status of a stop without report (the Windows image's 0xDEAD, cut to
// the 8 bits a Linux exit status has). No other ending of the launcher uses it.
constexpr int stop_exit_code = 0xAD;

static struct {
  int parent = -1;
  int folder = -1;
  char name[256] = {};
} armed;
static bool reporting = false;  // set by the first report, atomically
// Held shared while an entry is made, whole by the report that removes the folder.
static pthread_rwlock_t making = PTHREAD_RWLOCK_INITIALIZER;

void arm_folder_removal(int parent, int folder, const char* name) {
  armed.parent = parent;
  armed.folder = folder;
  std::snprintf(armed.name, sizeof armed.name, "%s", name);
}

void disarm_folder_removal() { armed.parent = -1; }

// The first report of the process goes on; a thread that reports after it
// waits for the process to end.
static void take_the_report() {
  if (__atomic_exchange_n(&reporting, true, __ATOMIC_SEQ_CST)) for (;;) pause();
  if (armed.parent >= 0) {
    pthread_rwlock_wrlock(&making);  // kept: nothing is made after this
    empty_folder(armed.folder);
    remove_folder_at(armed.parent, armed.name);
  }
}

void begin_making_entry() {
  pthread_rwlock_rdlock(&making);
  if (!__atomic_load_n(&reporting, __ATOMIC_SEQ_CST)) return;
  pthread_rwlock_unlock(&making);
  for (;;) pause();
}

void end_making_entry() { pthread_rwlock_unlock(&making); }

static void write_all(const char* text, size_t count) {
  while (count > 0) {
    ssize_t done = write(STDERR_FILENO, text, count);
    if (done <= 0) return;
    text += done;
    count -= static_cast<size_t>(done);
  }
}

// The path is shown escaped (launcher/linux/shown_name.h).
[[noreturn]] static void report_and_exit(const char* before, const char* path, const char* after,
                                         int exit_code = 2) {
  take_the_report();
  // One write: the line stays whole beside the program's own output.
  size_t before_length = std::strlen(before), after_length = std::strlen(after);
  size_t capacity = before_length + shown_name_capacity(std::strlen(path)) + after_length;
  char* line = static_cast<char*>(std::malloc(capacity));
  if (line != nullptr) {
    std::memcpy(line, before, before_length);
    size_t length = before_length + show_name(line + before_length, capacity - before_length, path);
    std::memcpy(line + length, after, after_length);
    write_all(line, length + after_length);
  }
  _exit(exit_code);
}

// text without the period that ends it (and its line's end), then
// " ([Error %d] %s)" with the system's text for error (none for 0), then
// end, the line's end.
static const char* with_reason(const char* text, int error, const char* end = ".\n") {
  static char detail[512];
  size_t length = std::strlen(text);
  if (length > 0 && text[length - 1] == '\n') --length;
  if (length > 0 && text[length - 1] == '.') --length;
  if (error == 0) std::snprintf(detail, sizeof detail, "%.*s%s", static_cast<int>(length), text, end);
  else std::snprintf(detail, sizeof detail, "%.*s ([Error %d] %s)%s", static_cast<int>(length), text, error, strerror(error), end);
  return detail;
}

void fatal_error(const char* message) { report_and_exit(message, "", "\n"); }

void fatal_path_error(const char* before, const char* path, const char* after, int exit_code) {
  report_and_exit(before, path, after, exit_code);
}

void fatal_open_error(const char* entry_path, int error) {
  report_and_exit(report_open_before, entry_path, with_reason(report_open_after, error));
}

void fatal_folder_error(const char* folder, int error) {
  report_and_exit("Error, failed to open folder '", folder, with_reason("'.", error));
}

void fatal_move_error(int error) { report_and_exit(with_reason(report_move_failed, error), "", ""); }

void fatal_unreadable_image(const char* path, int error) {
  report_and_exit("Error, couldn't read image file '", path,
                  with_reason("'.", error, error == EACCES ? ": its user may run it but not read it, and it reads itself.\n" : ".\n"));
}

void fatal_error_with_code(const char* message, int error) {
  char detail[160];
  std::snprintf(detail, sizeof detail, " ([Error %d] %s)\n", error, strerror(error));
  report_and_exit(message, "", detail);
}

void fatal_expand_error(const wchar_t* spec, const char* reason) {
  static char narrow[4 * 1024 + 1];
  narrow[0] = '\0';
  append_utf8(narrow, sizeof narrow, spec);
  static char after[1024];
  std::snprintf(after, sizeof after, "'%s%s.\n", reason[0] != '\0' ? ": " : "", reason);
  // As in the Windows image: the line, then a stop without report.
  report_and_exit(report_expand_before, narrow, after, stop_exit_code);
}

void rt_stop_without_report() { _exit(stop_exit_code); }

// A report ends the whole process at once: no thread goes on after it.
bool rt_unpacking_stopped() { return false; }

void* rt_alloc(size_t bytes) { return std::malloc(bytes); }

void rt_free(void* block) { std::free(block); }
