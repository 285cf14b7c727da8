#include "launcher/windows/launch/stale_folders.h"

#include <windows.h>

#include "format/attached_data.h"
#include "format/reused_folder.h"
#include "launcher/windows/attached/stamp.h"
#include "launcher/windows/paths/folder_tree.h"
#include "launcher/windows/paths/long_path.h"
#include "launcher/common/path_spec.h"
#include "launcher/windows/process/runs.h"
#include "launcher/windows/process/target_dir.h"
#include "launcher/common/bounded_text.h"
#include "launcher/common/run_names.h"

// While the application runs, at most this many folders are removed, so that
// a run after a long series of kills does not spend its end removing all of them.
constexpr int stale_folders_per_run = 8;
// Before unpacking, as many as go within this time: the folders that failed
// runs left (a full disk among the causes) give their space back before this
// run needs it, and a start after many of them waits about this long at most
// (the folder being removed when the time is up is finished first).
constexpr ULONGLONG sweep_before_unpacking_ms = 500;

// A path in the swept folder: the folder and a name.
constexpr size_t sweep_path_capacity = target_dir_capacity + MAX_PATH;

static HANDLE sweep_thread = nullptr;
static wchar_t swept_folder[target_dir_capacity];  // the folder whose folders are looked at
static wchar_t sweep_path[sweep_path_capacity];
static wchar_t retired_path[sweep_path_capacity];
static long long sweep_started = 0;  // this run's start marker, for the folders it moves aside
static int sweep_folder_limit = stale_folders_per_run;
static ULONGLONG sweep_deadline = 0;  // GetTickCount64's; 0: none

// sweep_path = the swept folder, "\", name; false when it does not fit.
static bool compose_sweep_path(const wchar_t* name) {
  sweep_path[0] = L'\0';
  return wide_append(sweep_path, swept_folder) && wide_append(sweep_path, L"\\") && wide_append(sweep_path, name);
}

// True when the text at name is "<pid>_<time>" and nothing after it, naming a
// run that has ended.
static bool names_a_dead_run(const wchar_t* name) {
  run_name run;
  const wchar_t* end = read_run_name(name, run);
  return end != nullptr && *end == L'\0' && !run_is_live(run.pid, run.start);
}

// A run's own target folder in the temp folder: onefile_<pid>_<time> exactly.
static bool is_stale_target(const WIN32_FIND_DATAW& found) {
  const wchar_t* name = found.cFileName;
  for (const char* prefix = target_folder_prefix; *prefix != '\0'; ++prefix, ++name)
    if (*name != static_cast<wchar_t>(*prefix)) return false;
  return names_a_dead_run(name);
}

// A start's staging folder, or a folder moved aside for removal, of a run
// that has ended: <name>.staging_<pid>_<time> or <name>.retired_<pid>_<time>.
static bool is_stale_aside(const WIN32_FIND_DATAW& found) {
  const char16_t* const infixes[] = {reused_staging_infix, reused_retired_infix};
  for (const char16_t* infix : infixes) {
    const wchar_t* text = reinterpret_cast<const wchar_t*>(infix);
    size_t infix_length = wide_length(text);
    for (const wchar_t* at = found.cFileName; *at != L'\0'; ++at) {
      size_t i = 0;
      while (i < infix_length && at[i] == text[i]) ++i;
      if (i == infix_length && at != found.cFileName && names_a_dead_run(at + infix_length)) return true;
    }
  }
  return false;
}

// A reused folder of another build of this product (its stamp says so),
// moved aside under a name of this run so that no start takes it any more.
// One a running instance holds is left at once; the move waits a moment
// only for a file held briefly (a scanner's). sweep_path then names it.
static bool retire_other_build() {
  stamp_data stamp = {};
  bool other = stamp_read(stamp, sweep_path) && stamp_of_another_build(stamp);
  stamp_free(stamp);
  if (!other) return false;
  retired_path[0] = L'\0';
  if (!wide_append(retired_path, sweep_path) ||
      !wide_append(retired_path, reinterpret_cast<const wchar_t*>(reused_retired_infix)) ||
      !append_run_suffix(retired_path, sweep_path_capacity, sweep_started) || folder_in_use(sweep_path) ||
      !move_when_free(sweep_path, retired_path, 0))
    return false;
  return wide_copy(sweep_path, retired_path);
}

// Looks at every folder in the swept folder, removes what is_removable picks
// (it may move sweep_path), at most sweep_folder_limit of them and none once
// the deadline has passed.
static void sweep_folder(bool (*is_removable)(const WIN32_FIND_DATAW&)) {
  wchar_t pattern[target_dir_capacity + 4];
  pattern[0] = L'\0';
  if (!wide_append(pattern, swept_folder) || !wide_append(pattern, L"\\*")) return;
  WIN32_FIND_DATAW found;
  wchar_t long_form[long_path_capacity];
  HANDLE search = FindFirstFileW(long_path(long_form, pattern), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  int swept = 0;
  do {
    if (!is_folder_not_link(found.dwFileAttributes) || !compose_sweep_path(found.cFileName) || wide_equal(sweep_path, target_dir))
      continue;
    if (!is_removable(found)) continue;
    remove_folder_tree(sweep_path);  // what cannot go now stays for a later run
    ++swept;
  } while (swept < sweep_folder_limit && (sweep_deadline == 0 || GetTickCount64() < sweep_deadline) &&
           FindNextFileW(search, &found));
  FindClose(search);
}

// Only this user's folders are ever looked into, moved or removed: a shared
// temp folder (a service's) holds other users' folders under the same names.
static bool temp_folder_is_removable(const WIN32_FIND_DATAW& found) {
  return is_stale_target(found) && is_users_own_folder(sweep_path) && !folder_in_use(sweep_path);
}

static bool reused_sibling_is_removable(const WIN32_FIND_DATAW& found) {
  if (!is_users_own_folder(sweep_path)) return false;
  if (is_stale_aside(found)) return !folder_in_use(sweep_path);
  return retire_other_build();
}

static DWORD WINAPI sweep_temp_folder(void*) {
  wchar_t spec[placeholder_spec_capacity];
  placeholder_spec(spec, path_placeholder::temp);
  if (expand_path_spec(swept_folder, spec, target_dir_capacity)) sweep_folder(temp_folder_is_removable);
  return 0;
}

static DWORD WINAPI sweep_beside_reused_folder(void*) {
  if (!wide_copy(swept_folder, target_dir)) return 0;
  long long cut = wide_last_backslash(swept_folder);
  if (cut < 1) return 0;
  swept_folder[cut] = L'\0';
  sweep_folder(reused_sibling_is_removable);
  return 0;
}

void start_stale_folder_sweep() {
  sweep_folder_limit = stale_folders_per_run;
  sweep_deadline = 0;
  sweep_thread = CreateThread(nullptr, 0, sweep_temp_folder, nullptr, 0, nullptr);
}

// On the calling thread: a thread of its own costs a start more than a look
// at a temp folder with nothing to remove (1.7 % of the small payload's start
// under Wine, against none).
void sweep_before_unpacking() {
  sweep_folder_limit = 0x7FFFFFFF;
  sweep_deadline = GetTickCount64() + sweep_before_unpacking_ms;
  sweep_temp_folder(nullptr);
}

void finish_stale_folder_sweep() {
  if (sweep_thread == nullptr) return;
  WaitForSingleObject(sweep_thread, INFINITE);
  CloseHandle(sweep_thread);
  sweep_thread = nullptr;
}

void start_reused_folder_sweep(long long started) {
  sweep_started = started;
  sweep_thread = CreateThread(nullptr, 0, sweep_beside_reused_folder, nullptr, 0, nullptr);
}
