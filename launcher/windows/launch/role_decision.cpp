#include "launcher/windows/launch/role_decision.h"

#include <windows.h>

#include "launcher/windows/paths/env_markers.h"
#include "launcher/windows/paths/exe_identity.h"
#include "launcher/windows/process/fatal_reports.h"
#include "launcher/common/bounded_text.h"
#include "launcher/windows/runtime/runtime.h"
#include "launcher/common/build_settings.h"

// This image's path in canonical form, computed at most once.
constexpr size_t own_exe_path_capacity = 4097;
static wchar_t own_exe_path[own_exe_path_capacity];

constexpr DWORD parent_path_capacity = 2048;

static bool parse_process_id(const wchar_t* text, DWORD* id) {
  const wchar_t* end = nullptr;
  bool overflow = false;
  unsigned long value = rt_parse_decimal_ulong(text, &end, &overflow);
  if (overflow || end == nullptr || *end != L'\0') return false;
  *id = value;
  return true;
}

// A marker that names a live process whose image cannot be read leaves the
// role unknown: taken for a parent, a child would unpack and start another
// child, which would do the same, without end. It is reported instead.
[[noreturn]] static void role_unknown() { fatal_error("Error, couldn't confirm this process's role."); }

// True when the process named by id runs this very image. Its image name is
// read with the least access that gives it, without reading its memory
// (which security products may deny). A process that is gone is no parent.
static bool runs_this_image(DWORD id) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (process == nullptr) {
    if (GetLastError() == ERROR_INVALID_PARAMETER) return false;  // no such process
    role_unknown();
  }
  wchar_t parent_path[parent_path_capacity];
  DWORD length = parent_path_capacity;
  bool have_path = QueryFullProcessImageNameW(process, 0, parent_path, &length) != 0;
  if (!have_path) role_unknown();
  normalise_exe_path(parent_path, parent_path_capacity);
  if (own_exe_path[0] == L'\0') {
    GetModuleFileNameW(nullptr, own_exe_path, own_exe_path_capacity);
    own_exe_path[own_exe_path_capacity - 1] = L'\0';
    normalise_exe_path(own_exe_path, own_exe_path_capacity);
  }
  bool same = wide_equal(parent_path, own_exe_path);
  CloseHandle(process);
  return same;
}

static void publish_own_id() {
  char narrow[128];
  rt_format_decimal(narrow, sizeof narrow, GetCurrentProcessId());
  wchar_t wide[128];
  wide[0] = L'\0';
  for (const char* c = narrow; *c != '\0'; ++c) {
    wchar_t w;
    if (!rt_widen_char(*c, &w) || !wide_append_char(wide, 128, w)) rt_stop_without_report();
  }
  set_env_marker(marker_parent, wide);
}

launch_role decide_role() {
  wchar_t* marker = get_env_marker(marker_parent);
  if (marker != nullptr) {
    // An image whose main is a program has no child role: the program is the
    // child, and a start of this image from it is a fresh run of its own.
    DWORD id = 0;
    bool child = !build_main_is_program() && parse_process_id(marker, &id) && runs_this_image(id);
    rt_free(marker);
    if (child) return launch_role::child;
    unset_env_marker(marker_parent);
    unset_env_marker(marker_start);
  }
  publish_own_id();
  return launch_role::parent;
}
