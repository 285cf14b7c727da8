#include "launcher/windows/launch/child_launch.h"

#include "launcher/windows/attached/unpack.h"
#include "launcher/windows/launch/cleanup.h"
#include "launcher/windows/launch/go_ahead.h"
#include "launcher/windows/launch/stale_folders.h"
#include "launcher/windows/paths/child_command_line.h"
#include "launcher/windows/paths/env_markers.h"
#include "launcher/windows/paths/exe_identity.h"
#include "launcher/windows/process/fatal_reports.h"
#include "launcher/common/bounded_text.h"
#include "launcher/windows/runtime/runtime.h"
#include "launcher/windows/splash/splash.h"
#include "launcher/common/build_settings.h"
#include "launcher/common/report_texts.h"

// The folder that holds this image, the value of QUARNE_ONEFILE_DIRECTORY.
constexpr size_t image_dir_capacity = 4097;
static wchar_t image_dir[image_dir_capacity];

void set_application_variables() {
  static wchar_t image_path[image_dir_capacity];
  GetModuleFileNameW(nullptr, image_path, image_dir_capacity);
  image_path[image_dir_capacity - 1] = L'\0';
  shorten_dir_part(image_path, image_dir_capacity);
  wide_copy_or_stop(image_dir, image_path);
  long long cut = wide_last_backslash(image_dir);
  if (cut >= 0) image_dir[cut] = L'\0';
  set_env_marker(marker_directory, image_dir);
  set_env_marker(marker_original_argv0, rt_argv()[0]);
}

// The single release of the child's handle: the main thread waits on, queries
// and closes its own handle; child_process holds a duplicate that belongs to
// whichever thread takes it out first by an atomic exchange (the console
// control handler in cleanup_target, or this thread after its wait). No
// handle is ever used or released by a thread that does not own it, and
// child_process never holds a released handle.
DWORD wait_for_child(HANDLE process) {
  HANDLE for_handler = nullptr;
  DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &for_handler, 0, FALSE, DUPLICATE_SAME_ACCESS);
  InterlockedExchangePointer(const_cast<HANDLE*>(&child_process), for_handler);
  WaitForSingleObject(process, INFINITE);
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(process, &exit_code)) exit_code = 1;
  HANDLE untaken = InterlockedExchangePointer(const_cast<HANDLE*>(&child_process), nullptr);
  if (untaken != nullptr) CloseHandle(untaken);
  return exit_code;
}

// A job that ends its processes when its last handle closes: when this
// process ends in any way, killed from outside included, the child ends with
// it. Processes the application starts leave the job silently and live on as
// usual. Null when the job cannot be made.
static HANDLE make_child_job() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);  // not inherited; open until this process ends
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
  if (SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) return job;
  CloseHandle(job);
  return nullptr;
}

// STARTF_USEMONITOR: hStdOutput holds the monitor to show the first window on.
constexpr DWORD startup_uses_monitor = 0x400;

// Under Wine a new process now and then ends inside Wine's own start-up,
// before the first instruction of the image, when the machine is loaded;
// CreateProcessW then fails with ERROR_INTERNAL_ERROR. Nothing of the child
// ran, so it is started again, up to this many tries in all.
constexpr int child_start_tries = 4;

static bool create_child(const wchar_t* application, wchar_t* command_line, STARTUPINFOW* startup, DWORD flags,
                         PROCESS_INFORMATION* child) {
  // The caller's priority class, whatever it is: without one named, a child
  // of a process above normal would run at normal.
  flags |= GetPriorityClass(GetCurrentProcess());
  for (int tries = 1;; ++tries) {
    if (CreateProcessW(application, command_line, nullptr, nullptr, TRUE, flags, nullptr, nullptr, startup, child))
      return true;
    if (GetLastError() != ERROR_INTERNAL_ERROR || tries == child_start_tries) return false;
  }
}

// Starts the child, in the job when there is one: made suspended, joined,
// then let go, so that it never runs outside the job. A job that cannot be
// joined is dropped and the launch goes on as without one. held: the child
// stays suspended in its job for the caller to let go; it is not started
// at all (false) when there is no job to end it with this process.
static bool start_child(const wchar_t* application, wchar_t* command_line, STARTUPINFOW* startup,
                        PROCESS_INFORMATION* child, bool held = false) {
  HANDLE job = make_child_job();
  if (held && job == nullptr) return false;
  if (!create_child(application, command_line, startup, job != nullptr ? CREATE_SUSPENDED : 0, child)) {
    DWORD error = GetLastError();
    if (job != nullptr) CloseHandle(job);
    SetLastError(error);
    return false;
  }
  if (job == nullptr) return true;
  if (!AssignProcessToJobObject(job, child->hProcess)) {
    CloseHandle(job);
    if (held) {
      TerminateProcess(child->hProcess, 0);
      CloseHandle(child->hThread);
      CloseHandle(child->hProcess);
      return false;
    }
  }
  if (!held) ResumeThread(child->hThread);
  return true;
}

// The child starts with the start-up settings this process was given (show
// state, title or the shortcut it came from, hotkey, monitor, window place),
// so that a shortcut set to "Minimized" or a start with a title reaches the
// application; only the standard handles are this process's own. A hotkey
// or a monitor travels in the handle fields, so a caller that gave one (the
// shell, which passes no standard handles) has its record passed on whole.
// The runtime's reserved fields stay empty: they belong to the caller's C
// runtime, not to the child's.
static STARTUPINFOW child_startup() {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  GetStartupInfoW(&startup);
  startup.lpReserved = nullptr;
  startup.cbReserved2 = 0;
  startup.lpReserved2 = nullptr;
  startup.cb = sizeof startup;
  if ((startup.dwFlags & (STARTF_USEHOTKEY | startup_uses_monitor)) != 0) {
    startup.dwFlags &= ~static_cast<DWORD>(STARTF_USESTDHANDLES);
    return startup;
  }
  startup.dwFlags |= STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  return startup;
}

// A child started before the unpacking, waiting for the go-ahead; and why its
// start failed, reported after the unpacking as a start there would be.
static bool started_early = false;
static PROCESS_INFORMATION early_child = {};
static bool early_start_failed = false;
static DWORD early_failure = 0;

void start_child_early() {
  set_application_variables();
  fill_module_path();
  // Whatever would be reported waits for the launch after the unpacking.
  if (!try_build_child_command_line() || !make_go_ahead()) return;
  STARTUPINFOW startup = child_startup();
  started_early = true;
  if (!start_child(module_path, command_line_buffer, &startup, &early_child)) {
    early_start_failed = true;
    early_failure = GetLastError();
  }
}

// Why a start failed, for its report: a program whose manifest asks for
// administrator rights cannot be started from a process without them.
const char* launch_failure_message(DWORD error) {
  constexpr DWORD elevation_required = 740;  // ERROR_ELEVATION_REQUIRED
  return error == elevation_required ? "Error, couldn't launch child: it must be run as administrator"
                                           : report_launch_failed;
}

// Starts the child now: this image again for a DLL main, with its rebuilt
// command line; the unpacked program for a program main, with this
// process's own command line byte for byte. A failure ends the run with its
// report.
static PROCESS_INFORMATION start_child_now() {
  set_application_variables();
  fill_module_path();
  STARTUPINFOW startup = child_startup();
  const bool program = build_main_is_program();
  if (program) wide_copy_or_stop(command_line_buffer, GetCommandLineW());
  wchar_t* command_line = program ? command_line_buffer : build_child_command_line();
  PROCESS_INFORMATION child = {};
  if (!start_child(program ? main_dll_path : module_path, command_line, &startup, &child)) {
    DWORD error = GetLastError();
    fatal_error_with_code(launch_failure_message(error), error);
  }
  return child;
}

// Waits for a started child and releases it; its exit code.
static DWORD wait_and_release(const PROCESS_INFORMATION& child) {
  CloseHandle(child.hThread);
  watch_application_for_splash(child.hProcess);
  DWORD exit_code = wait_for_child(child.hProcess);
  CloseHandle(child.hProcess);
  return exit_code;
}

// A program main, started as soon as its file is written and held
// suspended in the job while the rest is unpacked: the process's start
// overlaps the unpacking, and its first instruction (its DLLs' loading
// included) runs only once every file is there. Without a job that would
// end it with this process it is started after the unpacking instead.
static bool program_held = false;

void start_program_early() {
  // Its private assemblies are bound at creation: they must be written by then.
  if (build_program_after_unpacking()) return;
  set_application_variables();
  fill_module_path();
  if (!wide_copy(command_line_buffer, GetCommandLineW())) return;
  STARTUPINFOW startup = child_startup();
  program_held = start_child(main_dll_path, command_line_buffer, &startup, &early_child, true);
}

// An interrupt came before the application started: the run ends here
// without it, as the interrupt's default handling would end it. A child
// started early has not run the application yet; it is ended first, so
// that its files can go.
[[noreturn]] static void end_run_before_start() {
  if (early_child.hProcess != nullptr) {
    TerminateProcess(early_child.hProcess, STATUS_CONTROL_C_EXIT);
    WaitForSingleObject(early_child.hProcess, INFINITE);
  }
  cleanup_target();
  rt_exit(STATUS_CONTROL_C_EXIT);
}

int launch_child_and_wait() {
  PROCESS_INFORMATION child = early_child;
  if (!claim_application_start()) end_run_before_start();
  if (program_held) {
    ResumeThread(child.hThread);
  } else if (!started_early) {
    child = start_child_now();
  } else {
    if (early_start_failed) fatal_error_with_code(launch_failure_message(early_failure), early_failure);
    give_go_ahead();
  }
  start_stale_folder_sweep();
  DWORD exit_code = wait_and_release(child);
  cleanup_target();
  finish_stale_folder_sweep();
  return static_cast<int>(exit_code);
}

int run_program_and_wait() {
  if (!claim_application_start()) end_run_before_start();
  return static_cast<int>(wait_and_release(start_child_now()));
}
