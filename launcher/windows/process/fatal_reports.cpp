#include "launcher/windows/process/fatal_reports.h"

#include <windows.h>

#include "launcher/common/bounded_text.h"
#include "launcher/windows/process/report_box.h"
#include "launcher/windows/runtime/report_line.h"
#include "launcher/common/report_texts.h"

static report_line line;

// Ends the line where the user sees it: on its stream, or in a box when a GUI
// image has no stream to write to (the process ends once the box is closed).
static void finish_report() {
  if (report_needs_a_box()) {
    show_report_box(line.bytes, line.used);
    line.used = 0;
    return;
  }
  report_end(line);
}

// The language system texts are asked for in first (English, United States).
constexpr DWORD us_english = 0x0409;

// The report a worker made first, while deferral is on.
enum class kept_kind { none, plain, with_code, with_path };
static struct {
  volatile LONG deferring;  // the id of the thread that turned deferral on, or 0
  volatile LONG taken;      // 1 once a worker's report is being kept
  volatile LONG complete;   // 1 once it is kept whole
  kept_kind kind;
  const char* message;      // fatal_error's, fatal_error_with_code's, or the text before the path
  const char* after;
  unsigned long code;
  wchar_t path[4096 + 64];
} kept;

// Keeps the report and ends the calling thread when it is a worker's.
static void keep_if_worker(kept_kind kind, const char* message, const wchar_t* path, const char* after,
                           unsigned long code) {
  LONG deferring = kept.deferring;
  if (deferring == 0 || static_cast<DWORD>(deferring) == GetCurrentThreadId()) return;
  if (InterlockedCompareExchange(&kept.taken, 1, 0) == 0) {
    kept.kind = kind;
    kept.message = message;
    kept.after = after;
    kept.code = code;
    // Every path the launcher reports fits (entry paths hold at most 4095 units).
    kept.path[0] = L'\0';
    if (path != nullptr) wide_copy(kept.path, path);
    InterlockedExchange(&kept.complete, 1);
  }
  ExitThread(2);
}

void defer_worker_reports() {
  kept.taken = 0;
  kept.complete = 0;
  kept.kind = kept_kind::none;
  InterlockedExchange(&kept.deferring, static_cast<LONG>(GetCurrentThreadId()));
}

bool worker_report_kept() { return kept.taken != 0; }

bool rt_unpacking_stopped() { return worker_report_kept(); }

void end_deferral_and_report() {
  InterlockedExchange(&kept.deferring, 0);
  if (kept.complete == 0) return;
  switch (kept.kind) {
    case kept_kind::plain: fatal_error(kept.message);
    case kept_kind::with_code: fatal_error_with_code(kept.message, kept.code);
    case kept_kind::with_path: fatal_path_error(kept.message, kept.path, kept.after);
    case kept_kind::none: break;
  }
}

static volatile LONG interrupt_ends_the_run = 0;

void hold_reports_for_interrupt() { InterlockedExchange(&interrupt_ends_the_run, 1); }

static void wait_if_interrupted() {
  if (InterlockedCompareExchange(&interrupt_ends_the_run, 0, 0) != 0)
    for (;;) Sleep(INFINITE);
}

void fatal_error(const char* message) {
  wait_if_interrupted();
  keep_if_worker(kept_kind::plain, message, nullptr, nullptr, 0);
  report_begin(line, rt_stream::output);
  report_text(line, message);
  report_text(line, "\n");
  finish_report();
  rt_exit(2);
}

void fatal_error_with_code(const char* message, unsigned long code) {
  wait_if_interrupted();
  keep_if_worker(kept_kind::with_code, message, nullptr, nullptr, code);
  constexpr DWORD lookup = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER;
  char* system_text = nullptr;  // stays null when the system has no text for the code
  wchar_t* local_text = nullptr;
  FormatMessageA(lookup, nullptr, code, us_english, reinterpret_cast<char*>(&system_text), 0, nullptr);
  // A system without US English texts: the text in the system's own
  // language, which may be in any script, so taken wide and written as
  // paths are.
  if (system_text == nullptr && GetLastError() == ERROR_RESOURCE_LANG_NOT_FOUND)
    FormatMessageW(lookup, nullptr, code, 0, reinterpret_cast<wchar_t*>(&local_text), 0, nullptr);
  report_begin(line, rt_stream::error);
  report_text(line, message);
  report_text(line, " ([Error ");
  report_signed(line, static_cast<long>(static_cast<int>(code)));
  report_text(line, "] ");
  if (local_text != nullptr) report_wide(line, local_text);
  else report_text(line, system_text != nullptr ? system_text : "(null)");
  report_text(line, ")\n");
  finish_report();
  rt_exit(2);  // the system's text is not freed: the process ends here
}

// Writes the text before the path, the path and the text after it on standard error.
static void report_with_path(const char* before, const wchar_t* path, const char* after) {
  report_begin(line, rt_stream::error);
  report_text(line, before);
  report_wide(line, path);
  report_text(line, after);
  finish_report();
}

void fatal_path_error(const char* before, const wchar_t* path, const char* after) {
  wait_if_interrupted();
  keep_if_worker(kept_kind::with_path, before, path, after, 0);
  report_with_path(before, path, after);
  rt_exit(2);
}

void fatal_open_error(const wchar_t* entry_path) { fatal_path_error(report_open_before, entry_path, report_open_after); }

void fatal_expand_error(const wchar_t* spec) {
  report_with_path(report_expand_before, spec, report_expand_after);
  rt_stop_without_report();
}
