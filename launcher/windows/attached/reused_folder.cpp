#include "launcher/windows/attached/reused_folder.h"

#include <windows.h>

#include "format/reused_folder.h"
#include "launcher/windows/attached/frames.h"
#include "launcher/windows/attached/stamp.h"
#include "launcher/windows/attached/unpack.h"
#include "launcher/windows/paths/folder_tree.h"
#include "launcher/windows/paths/folder_volume.h"
#include "launcher/windows/paths/long_path.h"
#include "launcher/common/path_spec.h"
#include "launcher/windows/process/fatal_reports.h"
#include "launcher/windows/process/runs.h"
#include "launcher/windows/process/target_dir.h"
#include "launcher/windows/process/user_only.h"
#include "launcher/common/bounded_text.h"
#include "launcher/windows/runtime/runtime.h"
#include "launcher/common/build_settings.h"
#include "launcher/common/report_texts.h"

constexpr const char* foreign_turn = "Error, another user holds this application's start lock.";
// Elevated runs keep a reused folder and a start lock of their own: neither
// kind of run could use the other's (an elevated run's is the
// administrators' alone; a normal run's may be changed by the user's
// unelevated processes), so sharing one would lock one of them out.
constexpr const wchar_t* elevated_suffix = L"-elevated";

// A file's side name while it is being repaired: its path and a suffix.
constexpr size_t side_path_capacity = entry_path_capacity + 16;

static wchar_t staging_dir[target_dir_capacity];
static stamp_data stamp;
static bool stamp_readable = false;  // stamp holds a well-formed stamp read from disk

// Refuses a link or a file where the target folder goes: nothing is written
// through a link, whatever it points to.
static void refuse_anything_but_a_folder(const wchar_t* path) {
  if (is_anything_but_a_folder(path))
    fatal_path_error(report_target_folder, path, report_target_not_a_folder);
}

// Starts of the same image take turns (a named mutex of the image id, this
// user's alone); one left by a killed start is taken over. A mutex of that
// name that another user made could be held for ever: it is refused.
static HANDLE take_turn() {
  wchar_t name[64 + settings_image_id_capacity];
  name[0] = L'\0';
  if (!wide_append(name, L"Local\\QuarneOnefile-") || !wide_append(name, build_image_id()) ||
      (run_is_elevated() && !wide_append(name, elevated_suffix)))
    return nullptr;
  HANDLE turn = CreateMutexW(user_only_security(), FALSE, name);
  if (turn == nullptr && GetLastError() == ERROR_ACCESS_DENIED) fatal_error(foreign_turn);
  if (turn != nullptr && GetLastError() == ERROR_ALREADY_EXISTS && !object_is_users(turn)) fatal_error(foreign_turn);
  if (turn != nullptr) WaitForSingleObject(turn, INFINITE);
  return turn;
}

// A folder that failed its owner check may lie on a volume that keeps no
// permissions, where there is no owner to check: true when it lies on the
// image's own volume (whoever can change it can change the image), a report
// naming it (before, path, after) otherwise. False when the volume keeps
// permissions and the check's verdict stands. Asked only after a failed
// check, so that a normal start asks the volume nothing.
static bool on_image_volume_without_permissions(HANDLE held, const char* before, const wchar_t* path, const char* after) {
  switch (volume_of_folder(held)) {
    case folder_volume::keeps_permissions: return false;
    case folder_volume::image_volume: return true;
    case folder_volume::other_volume: fatal_path_error(before, path, after);
  }
  return false;
}

void refuse_a_folder_not_users_own(const wchar_t* path, void* held) {
  folder_trust trust = trust_of_folder(static_cast<HANDLE>(held));
  if (trust != folder_trust::users_own &&
      on_image_volume_without_permissions(static_cast<HANDLE>(held), report_target_folder, path, report_target_without_permissions))
    return;
  switch (trust) {
    case folder_trust::users_own:
      return;
    case folder_trust::foreign_owner:
      fatal_path_error(report_target_folder, path, report_target_foreign_owner);
    case folder_trust::open_to_others:
      fatal_path_error(report_target_folder, path, report_target_open_to_others);
  }
}

// Where the checks of the folders above the target begin: the folder that the
// spec's leading placeholder names ({TEMP}, {HOME}, {CACHE_DIR},
// {PROGRAM_DIR}), or the first folder below the drive. Its length in target_dir.
// The rest of the spec, after that placeholder, is expanded again (cheap:
// the folder lookups are the placeholder's) and cut from the end of
// target_dir: what is left is the placeholder's folder.
static size_t length_of_checked_root() {
  const wchar_t* spec = build_target_spec();
  const wchar_t* rest = spec;
  while (spec[0] == L'{' && *rest != L'\0' && *rest != L'}') ++rest;
  wchar_t tail[target_dir_capacity];
  if (spec[0] == L'{' && *rest == L'}' && expand_path_spec(tail, rest + 1, target_dir_capacity)) {
    size_t length = wide_length(target_dir), tail_length = wide_length(tail);
    if (tail[0] == L'\\' && tail_length < length && wide_equal(target_dir + length - tail_length, tail))
      return length - tail_length;
  }
  for (size_t k = 3; target_dir[k] != L'\0'; ++k)  // past "C:\"
    if (target_dir[k] == L'\\') return k;
  return 0;
}

// Every folder from the placeholder's root down to the one that holds the
// target must be a real folder, owned by the user or the system, that no
// one else may change: otherwise any of them could be swapped for a link to
// a folder of someone else's choosing. A missing one is made (the user's
// alone) once the one above has passed. Each stays held open, so that it can
// be neither renamed nor removed, until the process ends.
static void hold_folders_above_target() {
  long long parent_end = wide_last_backslash(target_dir);
  size_t end = length_of_checked_root();
  if (end == 0 || parent_end < 0) return;
  wchar_t folder[target_dir_capacity];
  for (;;) {
    wide_copy_or_stop(folder, target_dir);
    folder[end] = L'\0';
    HANDLE held = static_cast<HANDLE>(open_folder_itself(folder, READ_CONTROL));
    wchar_t long_form[long_path_capacity];
    if (held == nullptr && CreateDirectoryW(long_path(long_form, folder), user_only_security()))  // it was missing
      held = static_cast<HANDLE>(open_folder_itself(folder, READ_CONTROL));
    if (held == nullptr) fatal_path_error(report_folder_above, folder, report_above_not_a_folder);
    folder_trust trust = trust_of_folder_above(held);
    if (trust != folder_trust::users_own &&
        on_image_volume_without_permissions(held, report_folder_above, folder, report_above_without_permissions))
      trust = folder_trust::users_own;
    switch (trust) {
      case folder_trust::users_own: break;
      case folder_trust::foreign_owner:
        fatal_path_error(report_folder_above, folder, report_above_foreign_owner);
      case folder_trust::open_to_others:
        fatal_path_error(report_folder_above, folder, report_above_open_to_others);
    }
    if (end >= static_cast<size_t>(parent_end)) return;
    while (target_dir[++end] != L'\\' && end < static_cast<size_t>(parent_end)) {
    }
  }
}

static void end_turn(HANDLE turn) {
  if (turn == nullptr) return;
  ReleaseMutex(turn);
  CloseHandle(turn);
}

static bool folder_is_complete() {
  stamp_readable = stamp_read(stamp, target_dir);
  return stamp_readable && stamp_of_this_image(stamp) && stamp_matches_folder(stamp, target_dir);
}

// The entries of each frame's stamp, in the stream's order, and where each
// frame's search in the old stamp stands: the frames' threads add to their
// own, and the stamp takes them all in frame order at the end.
static stamp_data frame_stamps[frame_table_max_frames];
static size_t frame_cursors[frame_table_max_frames];

static void begin_stamps() {
  stamp_begin(stamp);
  for (uint32_t i = 0; i < attached_frame_count && attached_frame_count > 1; ++i) stamp_begin(frame_stamps[i]);
}

static stamp_data& stamp_of_frame(uint32_t frame) { return attached_frame_count > 1 ? frame_stamps[frame] : stamp; }

static void gather_frame_stamps() {
  for (uint32_t i = 0; i < attached_frame_count && attached_frame_count > 1; ++i) {
    size_t offset = stamp_first(frame_stamps[i]);
    stamp_entry entry;
    while (stamp_next(frame_stamps[i], offset, entry)) {
      wchar_t name[entry_name_capacity] = {};
      if (!append_entry_name(name, entry_name_capacity, entry)) rt_stop_without_report();
      stamp_add(stamp, name);
    }
    stamp_free(frame_stamps[i]);
  }
}

static void write_entry_into_staging(entry_slot& slot, uint32_t frame, uint32_t, uint64_t size, void*) {
  write_entry_file(slot, slot.path, size);
  stamp_add(stamp_of_frame(frame), slot.name);
}

// Records the entries as they now are in folder, writes the stamp there last.
static void finish_stamp(const wchar_t* folder) {
  gather_frame_stamps();
  if (stamp.count == 0) fatal_error(report_no_main_dll);
  if (!stamp_refresh(stamp, folder) || !stamp_write(stamp, folder))
    fatal_error_with_code(report_unpack_failed, GetLastError());
}

// Writes every entry into a fresh staging folder beside the target, with the
// stamp last, and moves it into place. When another start has put a complete
// folder there first, that one is used.
static void write_and_move_into_place(long long started) {
  wide_copy_or_stop(staging_dir, target_dir);
  wide_append_or_stop(staging_dir, reinterpret_cast<const wchar_t*>(reused_staging_infix));
  if (!append_run_suffix(staging_dir, target_dir_capacity, started)) rt_stop_without_report();
  if (!make_new_folder(staging_dir)) fatal_open_error(staging_dir);
  begin_stamps();
  for_each_entry(staging_dir, write_entry_into_staging, nullptr);
  finish_stamp(staging_dir);
  if (move_when_free(staging_dir, target_dir, MOVEFILE_WRITE_THROUGH)) return;
  DWORD error = GetLastError();
  bool theirs = is_real_folder(target_dir) && folder_is_complete();
  remove_folder_tree(staging_dir);
  if (!theirs) fatal_error_with_code(report_move_failed, error);
}

// Rewrites, in place, every file that is missing or differs from the stamp,
// each under a side name first and then over the old one in one rename;
// files that match are left alone. The new stamp goes last.
static void repair_entry(entry_slot& slot, uint32_t frame, uint32_t, uint64_t size, void* context) {
  auto& old = *static_cast<const stamp_data*>(context);
  stamp_add(stamp_of_frame(frame), slot.name);
  stamp_entry recorded;
  if (old.bytes != nullptr && stamp_find(old, slot.name, frame_cursors[frame], recorded) && recorded.size == size &&
      file_matches(slot.path, recorded)) {
    skip_entry_content(slot, size);
    return;
  }
  wchar_t side_path[side_path_capacity];
  wide_copy_or_stop(side_path, slot.path);
  wide_append_or_stop(side_path, L".onefile-new");
  write_entry_file(slot, side_path, size, existing_file::replaced);  // a killed repair's side file goes
  if (!move_when_free(side_path, slot.path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD error = GetLastError();
    wchar_t long_side[long_path_capacity];
    DeleteFileW(long_path(long_side, side_path));
    fatal_error_with_code(report_move_failed, error);
  }
}

static void repair_in_place() {
  stamp_data old = stamp;
  stamp_data usable = stamp_readable && stamp_of_this_image(old) ? old : stamp_data{};
  stamp = {};
  begin_stamps();
  for (size_t& cursor : frame_cursors) cursor = stamp_first(usable);
  for_each_entry(target_dir, repair_entry, &usable);
  stamp_free(old);
  finish_stamp(target_dir);
}

static void set_main_dll_path() {
  size_t offset = stamp_first(stamp);
  stamp_entry main_dll;
  if (!stamp_next(stamp, offset, main_dll)) fatal_error(report_no_main_dll);
  wide_copy_or_stop(main_dll_path, target_dir);
  wide_append_or_stop(main_dll_path, L"\\");
  if (!append_entry_name(main_dll_path, main_dll_path_capacity, main_dll)) rt_stop_without_report();
}

void prepare_reused_folder(const attached_data& attached, long long started) {
  if (run_is_elevated()) wide_append_or_stop(target_dir, elevated_suffix);
  refuse_anything_but_a_folder(target_dir);
  HANDLE turn = take_turn();
  hold_folders_above_target();
  // Held before it is checked: a start of another build that removes old
  // folders cannot move this one aside from now on.
  void* held = hold_folder(target_dir);
  bool present = held != nullptr;
  if (present) refuse_a_folder_not_users_own(target_dir, held);
  if (!present || !folder_is_complete()) {
    open_attached_reader(attached.start, attached.size);
    read_attached_from_image_file(attached);
    if (present) {
      repair_in_place();
    } else {
      write_and_move_into_place(started);
      held = hold_folder(target_dir);
      if (held == nullptr) fatal_open_error(target_dir);
      refuse_a_folder_not_users_own(target_dir, held);  // another start's, moved there first
    }
    close_attached_reader();
  }
  set_main_dll_path();
  end_turn(turn);
}
