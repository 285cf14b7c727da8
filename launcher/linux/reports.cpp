// The fatal reports, and what the shared code takes from the platform
// (launcher/common/platform.h), for the Linux launcher.
#include "launcher/linux/reports.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/linux/folder_tree.h"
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
    empty_folder(armed.folder);  // once more: another thread may have written meanwhile
    remove_folder_at(armed.parent, armed.name);
  }
}

static void write_all(const char* text, size_t count) {
  while (count > 0) {
    ssize_t done = write(STDERR_FILENO, text, count);
    if (done <= 0) return;
    text += done;
    count -= static_cast<size_t>(done);
  }
}

[[noreturn]] static void report_and_exit(const char* before, const char* path, const char* after,
                                         int exit_code = 2) {
  take_the_report();
  // One write: the line stays whole beside the program's own output.
  size_t length = std::strlen(before) + std::strlen(path) + std::strlen(after);
  char* line = static_cast<char*>(std::malloc(length + 1));
  if (line != nullptr) {
    std::snprintf(line, length + 1, "%s%s%s", before, path, after);
    write_all(line, length);
  }
  _exit(exit_code);
}

void fatal_error(const char* message) { report_and_exit(message, "", "\n"); }

void fatal_path_error(const char* before, const char* path, const char* after) { report_and_exit(before, path, after); }

void fatal_open_error(const char* entry_path) { report_and_exit(report_open_before, entry_path, report_open_after); }

void fatal_error_with_code(const char* message, int error) {
  char detail[160];
  std::snprintf(detail, sizeof detail, " ([Error %d] %s)\n", error, strerror(error));
  report_and_exit(message, "", detail);
}

void fatal_expand_error(const wchar_t* spec) {
  static char narrow[4 * 1024 + 1];
  narrow[0] = '\0';
  append_utf8(narrow, sizeof narrow, spec);
  // As in the Windows image: the line, then a stop without report.
  report_and_exit(report_expand_before, narrow, report_expand_after, stop_exit_code);
}

void rt_stop_without_report() { _exit(stop_exit_code); }

// A report ends the whole process at once: no thread goes on after it.
bool rt_unpacking_stopped() { return false; }

void* rt_alloc(size_t bytes) { return std::malloc(bytes); }

void rt_free(void* block) { std::free(block); }
