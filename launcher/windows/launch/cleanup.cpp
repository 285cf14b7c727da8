#include "launcher/windows/process/report_box.h"
#include "launcher/windows/launch/cleanup.h"

#include <windows.h>

#include "launcher/windows/paths/folder_tree.h"
#include "launcher/windows/paths/long_path.h"
#include "launcher/windows/process/fatal_reports.h"
#include "launcher/windows/process/target_dir.h"
#include "launcher/windows/runtime/retry.h"

volatile LONG cleanup_armed = 0;
HANDLE volatile child_process = nullptr;

// How long a running child gets to end before it is terminated.
constexpr DWORD child_grace_ms = 5000;
// The first deletion, then up to twenty more, each after a pause of 100 ms:
// a file still held by a process that is ending, or by a scanner, gets
// about two seconds to go.
constexpr DWORD deletion_pause_ms = 100;
constexpr retry_schedule deletion_schedule = {deletion_pause_ms, deletion_pause_ms, 20 * deletion_pause_ms};

void arm_cleanup() { InterlockedExchange(&cleanup_armed, 1); }

static bool cleanup_is_armed() { return InterlockedCompareExchange(&cleanup_armed, 0, 0) != 0; }

// One deletion attempt: the folder and everything below it, by handle,
// never through a link (launcher/windows/paths/folder_tree.h). The console handler's
// thread and the main thread may both be here; each walks with its own handles.
static void delete_target_once() { remove_folder_tree(target_dir); }

static bool target_is_gone() {
  wchar_t long_form[long_path_capacity];
  DWORD attributes = GetFileAttributesW(long_path(long_form, target_dir));
  return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// One deletion, then a look: whatever is left (a file held open) is worth
// another attempt.
static retry_step delete_target_and_look(void*) {
  delete_target_once();
  return target_is_gone() ? retry_step::done : retry_step::again;
}

// Deletes target_dir until it is gone or the schedule ends.
static void delete_target(const retry_schedule& schedule) { retry_with_backoff(delete_target_and_look, nullptr, schedule); }

// Takes the running child, if any, gives it grace_ms to end, terminates it
// with code 0 otherwise and releases it.
static void end_child(DWORD grace_ms) {
  HANDLE child = InterlockedExchangePointer(const_cast<HANDLE*>(&child_process), nullptr);
  if (child != nullptr) {
    if (WaitForSingleObject(child, grace_ms) != WAIT_OBJECT_0) TerminateProcess(child, 0);
    CloseHandle(child);
  }
}

void cleanup_target() {
  end_child(child_grace_ms);
  if (cleanup_is_armed()) delete_target(deletion_schedule);
}

// Close, logoff and shutdown: the system ends this process about 5 s after
// the event, whatever the handler is doing. So the removal comes first (what
// the application does not hold goes at once), the child gets a shorter
// grace, and the retries stop within the budget.
constexpr DWORD close_grace_ms = 2000;
constexpr DWORD close_budget_ms = 4000;

static void cleanup_before_close() {
  const ULONGLONG deadline = GetTickCount64() + close_budget_ms;
  if (cleanup_is_armed()) delete_target_once();
  end_child(close_grace_ms);
  if (!cleanup_is_armed()) return;
  ULONGLONG now = GetTickCount64();
  DWORD left_ms = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
  delete_target({deletion_pause_ms, deletion_pause_ms, left_ms});
}

// Whether the application has started, or an interrupt came first: the one
// that comes first decides, once for the run.
enum : LONG { start_undecided = 0, application_started = 1, interrupted_first = 2 };
static volatile LONG application_start = start_undecided;

bool claim_application_start() {
  return InterlockedCompareExchange(&application_start, application_started, start_undecided) != interrupted_first;
}

// Records an interrupt; true when the application has not started (nor will).
static bool interrupt_before_start() {
  return InterlockedCompareExchange(&application_start, interrupted_first, start_undecided) != application_started;
}


// Set when the handler is registered in a console image: its application
// gets Ctrl+C and Ctrl+Break too, and they are its to handle.
static volatile LONG interrupts_belong_to_application = 0;

BOOL WINAPI console_ctrl_handler(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      // The run goes on while the application runs; before it has started
      // the interrupt ends the run, and the application never starts.
      if (!interrupt_before_start() && InterlockedCompareExchange(&interrupts_belong_to_application, 0, 0) != 0)
        return TRUE;
      hold_reports_for_interrupt();
      cleanup_target();
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      interrupt_before_start();
      hold_reports_for_interrupt();
      cleanup_before_close();
      break;
    default: break;
  }
  return FALSE;
}

void register_console_ctrl_handler() {
  if (image_is_console()) InterlockedExchange(&interrupts_belong_to_application, 1);
  if (!SetConsoleCtrlHandler(console_ctrl_handler, TRUE)) fatal_error("Error, failed to register signal handler.");
}
