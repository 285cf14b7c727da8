#include "launch/launch_sequence.h"

#include <windows.h>

#include "attached/attached_reader.h"
#include "attached/unpack.h"
#include "launch/child_launch.h"
#include "launch/cleanup.h"
#include "launch/dll_handoff.h"
#include "launch/role_decision.h"
#include "paths/path_spec.h"
#include "process/fatal_reports.h"
#include "process/target_dir.h"

int run_launcher() {
  SetDllDirectoryW(L"");  // the current directory is no longer searched for DLLs
  launch_role role = decide_role();
  bool expanded = expand_path_spec(target_dir, default_target_spec, target_dir_capacity);
  // Looked up before the expansion is judged: the lookup reports nothing, and
  // a target folder that cannot be named is reported first, whatever the
  // image carries.
  attached_data attached = find_attached_data();
  if (!expanded) fatal_expand_error(default_target_spec);
  if (role == launch_role::parent) register_console_ctrl_handler();
  open_attached_reader(attached.start, attached.size);
  arm_cleanup();
  unpack_attached_data(role);
  if (role == launch_role::child) return hand_off_to_main_dll();
  return launch_child_and_wait();
}
