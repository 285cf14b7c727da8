#include "launcher/windows/launch/launch_sequence.h"

#include <windows.h>

#include "launcher/common/attached_reader.h"
#include "launcher/windows/attached/reused_folder.h"
#include "launcher/windows/attached/unpack.h"
#include "launcher/windows/launch/child_launch.h"
#include "launcher/windows/launch/cleanup.h"
#include "launcher/windows/launch/dll_handoff.h"
#include "launcher/windows/launch/go_ahead.h"
#include "launcher/windows/launch/role_decision.h"
#include "launcher/windows/launch/stale_folders.h"
#include "launcher/windows/paths/env_markers.h"
#include "launcher/windows/paths/folder_tree.h"
#include "launcher/common/path_spec.h"
#include "launcher/windows/process/fatal_reports.h"
#include "launcher/windows/process/runs.h"
#include "launcher/windows/process/target_dir.h"
#include "launcher/common/bounded_text.h"
#include "launcher/windows/runtime/runtime.h"
#include "launcher/common/build_settings.h"
#include "launcher/windows/splash/splash.h"

// A reused folder stays after the run, so no second process needs to watch
// over its removal: this process runs the application itself, with the
// variables a child would see (its own id and start time as the parent's);
// a program main is started from the folder and waited for.
static int run_from_reused_folder(launch_role role, const attached_data& attached) {
  long long started = current_filetime();
  prepare_reused_folder(attached, started);
  if (role == launch_role::parent) {
    wchar_t start[24] = {};
    wide_append_decimal(start, 24, started);
    set_env_marker(marker_start, start);
    set_application_variables();
  }
  start_reused_folder_sweep(started);
  if (build_main_is_program()) register_console_ctrl_handler();
  else watch_application_for_splash(GetCurrentProcess());  // the application runs in this process
  int exit_code = build_main_is_program() ? run_program_and_wait() : hand_off_in_this_process();
  finish_stale_folder_sweep();  // unless the application ends the process itself
  return exit_code;
}

int run_launcher() {
  SetDllDirectoryW(L"");  // the current directory is no longer searched for DLLs
  launch_role role = decide_role();
  if (role == launch_role::parent) start_splash();  // before anything slow
  if (role == launch_role::child) wait_for_go_ahead();
  const wchar_t* spec = build_target_spec();
  bool expanded = expand_path_spec(target_dir, spec, target_dir_capacity);
  // Looked up before the expansion is judged: the lookup reports nothing, and
  // a target folder that cannot be named is reported first, whatever the
  // image carries.
  attached_data attached = find_attached_data();
  if (!expanded) fatal_expand_error(spec);
  if (spec_is_reused(spec)) return run_from_reused_folder(role, attached);
  if (role == launch_role::parent) register_console_ctrl_handler();
  // Folders of runs that ended without removing theirs go first, so that the
  // space they hold is free for this one.
  if (role == launch_role::parent) sweep_before_unpacking();
  open_attached_reader(attached.start, attached.size);
  read_attached_from_image_file(attached);
  arm_cleanup();
  // A program can start only once its file is written.
  bool program = build_main_is_program();
  if (role == launch_role::parent && !program) start_child_early();
  unpack_attached_data(role, role == launch_role::parent && program ? start_program_early : nullptr);
  if (role == launch_role::child) {
    hold_folder(target_dir);  // in use while the application runs: no sweep removes it
    return hand_off_to_main_dll(rt_argc(), rt_argv());
  }
  return launch_child_and_wait();
}
