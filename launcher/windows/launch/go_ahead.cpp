#include "launcher/windows/launch/go_ahead.h"

#include <windows.h>

#include "launcher/windows/paths/env_markers.h"
#include "launcher/windows/process/user_only.h"
#include "launcher/common/bounded_text.h"
#include "launcher/windows/runtime/runtime.h"

static HANDLE go_ahead = nullptr;

// "Local\QuarneOnefile-go-<parent marker>-<start marker>", from the markers
// as they stand (both are digits when set); false when it does not fit.
static bool go_ahead_name(wchar_t (&name)[96]) {
  wchar_t* parent = get_env_marker(marker_parent);
  wchar_t* start = get_env_marker(marker_start);
  name[0] = L'\0';
  bool fits = wide_append(name, L"Local\\QuarneOnefile-go-") && wide_append(name, parent != nullptr ? parent : L"") &&
              wide_append(name, L"-") && wide_append(name, start != nullptr ? start : L"");
  rt_free(parent);
  rt_free(start);
  return fits;
}

bool make_go_ahead() {
  wchar_t name[96];
  if (!go_ahead_name(name)) return false;
  // This user's alone, and new: an event of that name made by someone else
  // could start the child too early or never; the child is then started
  // after the unpacking, and ignores that event (wait_for_go_ahead).
  go_ahead = CreateEventW(user_only_security(), TRUE, FALSE, name);
  if (go_ahead != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(go_ahead);
    go_ahead = nullptr;
  }
  return go_ahead != nullptr;
}

void give_go_ahead() {
  if (go_ahead != nullptr) SetEvent(go_ahead);
}

void wait_for_go_ahead() {
  wchar_t name[96];
  if (!go_ahead_name(name)) return;
  HANDLE event = OpenEventW(SYNCHRONIZE | READ_CONTROL, FALSE, name);
  if (event == nullptr) return;
  if (!object_is_users(event)) {  // not the parent's: it started this child after the unpacking
    CloseHandle(event);
    return;
  }
  wchar_t* parent_marker = get_env_marker(marker_parent);
  const wchar_t* end = nullptr;
  bool overflow = false;
  unsigned long parent_id = parent_marker != nullptr ? rt_parse_decimal_ulong(parent_marker, &end, &overflow) : 0;
  rt_free(parent_marker);
  HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, parent_id);
  HANDLE both[2] = {event, parent};
  DWORD woke = WaitForMultipleObjects(parent != nullptr ? 2 : 1, both, FALSE, INFINITE);
  bool given = woke == WAIT_OBJECT_0 || WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
  if (parent != nullptr) CloseHandle(parent);
  CloseHandle(event);
  if (!given) rt_stop_without_report();  // the parent ended without it: it failed before the launch
}
