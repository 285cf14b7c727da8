// The Linux launcher's start: unpacks the attached block into a folder of
// this run, starts the main program from there, waits for it, removes the
// folder and ends as the program ended.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "format/linux_image.h"
#include "launcher/linux/env_markers.h"
#include "launcher/linux/folder_removal.h"
#include "launcher/linux/folder_tree.h"
#include "launcher/linux/path_values.h"
#include "launcher/linux/processors.h"
#include "launcher/linux/program_loader.h"
#include "launcher/linux/program_run.h"
#include "launcher/linux/reports.h"
#include "launcher/linux/reused_folder.h"
#include "launcher/linux/run_lock.h"
#include "launcher/linux/run_place.h"
#include "launcher/linux/stale_runs.h"
#include "launcher/linux/unpack.h"
#include "launcher/linux/utf.h"
#include "launcher/common/attached_reader.h"
#include "launcher/common/bounded_text.h"
#include "launcher/common/build_settings.h"
#include "launcher/common/path_spec.h"
#include "launcher/common/report_texts.h"

constexpr size_t target_capacity = 4096;
constexpr size_t target_bytes_capacity = 3 * target_capacity + 1;

static wchar_t target_dir[target_capacity];
static char target_path[target_bytes_capacity];
static char main_entry[entry_bytes_capacity];
static char main_path[target_bytes_capacity + entry_bytes_capacity + 1];

// This run's own markers: whatever a caller's environment held is of another run.
static void publish_own_run() {
  unset_env_marker(marker_parent);
  unset_env_marker(marker_start);
  wchar_t id[24] = {};
  wide_append_decimal(id, 24, getpid());
  set_env_marker(marker_parent, id);
}

// Makes the run's folder new inside its parent folder, after the folders of
// ended runs there are swept; parent and folder receive their handles.
static const char* make_run_folder(int& parent, int& folder) {
  static char parent_path[target_bytes_capacity];
  std::memcpy(parent_path, target_path, sizeof target_path);
  char* cut = std::strrchr(parent_path, '/');
  if (cut == nullptr || cut[1] == '\0') fatal_open_error(target_path);
  const char* name = target_path + (cut - parent_path) + 1;
  if (cut == parent_path) cut[1] = '\0';
  else *cut = '\0';
  parent = open(parent_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) fatal_folder_error(parent_path, errno);
  sweep_stale_runs(parent, target_folder_prefix);
  // The folder is held through its lock file before anything is written;
  // a sweep elsewhere that took it first for a run of the same name gone
  // by leaves it removed, and it is made again.
  for (int tries = 0;; ++tries) {
    if (mkdirat(parent, name, linux_folder_mode) != 0) {
      if (errno == EEXIST) fatal_path_error(report_target_folder, target_path, report_target_exists);
      fatal_open_error(target_path, errno);
    }
    folder = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) fatal_open_error(target_path, errno);
    fchmod(folder, linux_folder_mode);  // whatever the umask
    if (hold_run_folder(folder, target_path) != run_folder_swept) break;
    close(folder);
    if (tries == 3) fatal_open_error(target_path);
  }
  arm_folder_removal(parent, folder, name);
  return name;
}

int main(int argc, char** argv) {
  const char* typed = argc > 0 ? argv[0] : "";
  set_typed_program(typed);
  publish_own_run();
  const wchar_t* spec = build_target_spec();
  bool expanded = expand_path_spec(target_dir, spec, target_capacity);
  attached_data attached = find_attached_data();
  if (!expanded) fatal_expand_error(spec, expansion_failure());
  if (!append_utf8(target_path, sizeof target_path, target_dir)) fatal_expand_error(spec, "the folder's path is too long");
  if (target_path[0] != '/') fatal_expand_error(spec, "the folder's path is not a full path");
  set_loader_folder(target_path);  // the buffer a moved run place rewrites too
  if (spec_is_reused(spec)) {
    wchar_t started[24], time_spec[placeholder_spec_capacity];
    placeholder_spec(time_spec, path_placeholder::time);
    expand_path_spec(started, time_spec, 24);  // publishes QUARNE_ONEFILE_START, as a per-run spec does
    run_from_reused_folder(spec, target_path, attached, argc, argv, typed);
  }
  if (move_run_place(spec, target_path)) {
    target_path[0] = '\0';
    if (!expand_path_spec(target_dir, spec, target_capacity)) fatal_expand_error(spec, expansion_failure());
    if (!append_utf8(target_path, sizeof target_path, target_dir)) fatal_expand_error(spec, "the folder's path is too long");
  }
  open_attached_reader(attached.start, attached.size);
  read_attached_from_image_file(attached);
  int parent = -1, folder = -1;
  const char* name = make_run_folder(parent, folder);
  unpack_entries(folder, target_path, main_entry);
  std::memcpy(main_path, target_path, std::strlen(target_path));
  main_path[std::strlen(target_path)] = '/';
  std::memcpy(main_path + std::strlen(target_path) + 1, main_entry, std::strlen(main_entry) + 1);
  set_application_variables(typed);
  int status = run_program(main_path, argc, argv);
  disarm_folder_removal();
  remove_files_side_by_side(folder, processors_to_use());
  empty_folder(folder);
  close(folder);
  remove_folder_at(parent, name);
  end_like(status);
}
