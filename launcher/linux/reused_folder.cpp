#include "launcher/linux/reused_folder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "format/attached_data.h"
#include "format/linux_image.h"
#include "format/reused_folder.h"
#include "launcher/linux/env_markers.h"
#include "launcher/linux/folder_tree.h"
#include "launcher/linux/program_loader.h"
#include "launcher/linux/reports.h"
#include "launcher/linux/run_lock.h"
#include "launcher/linux/run_place.h"
#include "launcher/linux/runs.h"
#include "launcher/linux/stale_runs.h"
#include "launcher/linux/stamp.h"
#include "launcher/linux/unpack.h"
#include "launcher/linux/utf.h"
#include "launcher/common/attached_reader.h"
#include "launcher/common/path_spec.h"
#include "launcher/common/platform.h"
#include "launcher/common/run_names.h"
#include "launcher/common/report_texts.h"

extern char** environ;

namespace {

constexpr size_t path_capacity = 4 * 4096;
char shown[path_capacity];  // a folder's path in a report

// The expansion of the spec's first placeholder, when the spec starts with
// one: the folder below which every folder must be the user's. "/" otherwise.
void placeholder_root(const wchar_t* spec, char (&root)[path_capacity]) {
  std::snprintf(root, sizeof root, "/");
  if (spec[0] != L'{') return;
  wchar_t first[settings_target_capacity] = {};
  size_t end = 0;
  while (spec[end] != L'\0' && spec[end] != L'}' && end + 2 < settings_target_capacity) first[end] = spec[end], ++end;
  if (spec[end] != L'}') return;
  first[end] = L'}';
  wchar_t expanded[4096] = {};
  char narrow[path_capacity] = {};
  if (expand_path_spec(expanded, first, 4096) && append_utf8(narrow, sizeof narrow, expanded) && narrow[0] == '/')
    std::snprintf(root, sizeof root, "%s", narrow);
}

// The folder's handle once it is known to be the user's and writable by no
// one else; a fatal report naming it otherwise. what: "target folder" or
// "folder" (above the target folder).
void check_owner(int folder, const char* path, bool target) {
  struct stat state;
  if (fstat(folder, &state) != 0 || !S_ISDIR(state.st_mode))
    fatal_path_error(target ? report_target_folder : report_folder_above, path,
                     target ? report_target_not_a_folder : report_above_not_a_folder);
  if (state.st_uid != geteuid())
    fatal_path_error(target ? report_target_folder : report_folder_above, path,
                     target ? report_target_foreign_owner : report_above_foreign_owner);
  if ((state.st_mode & 022) != 0)
    fatal_path_error(target ? report_target_folder : report_folder_above, path,
                     target ? report_target_open_to_others : report_above_open_to_others);
}

// Opens name in parent without following a link; -1 when nothing is there.
int open_folder(int parent, const char* name, const char* path, bool target) {
  int folder = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0 && errno == ENOENT) return -1;
  if (folder < 0)
    fatal_path_error(target ? report_target_folder : report_folder_above, path,
                     target ? report_target_not_a_folder : report_above_not_a_folder);
  check_owner(folder, path, target);
  return folder;
}

// Opens the folders from root down to the target's parent, making the
// missing ones (the user's alone); returns the parent's handle and points
// name at the target's own name within target_path.
int open_parent(const char* target_path, const char* root, const char*& name) {
  size_t root_length = std::strlen(root);
  if (root_length == 1) root_length = 0;  // "/"
  if (std::strncmp(target_path, root, root_length) != 0 || target_path[root_length] != '/')
    root_length = 0;  // the spec's first placeholder is not a folder of the path
  std::snprintf(shown, sizeof shown, "%s", target_path);
  // A root that does not exist yet (a fresh account's ~/.cache): the walk
  // starts at the nearest folder above it that does, and makes the rest.
  int parent = -1;
  for (;;) {
    shown[root_length] = '\0';
    parent = open(root_length == 0 ? "/" : shown, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    shown[root_length] = '/';
    if (parent >= 0 || errno != ENOENT || root_length == 0) break;
    while (root_length > 0 && shown[--root_length] != '/') {}
  }
  if (parent < 0) fatal_open_error(target_path, errno);
  check_reused_place(parent, target_path);  // before any folder is made, or anything run
  char* part = shown + root_length + 1;
  for (;;) {
    char* end = std::strchr(part, '/');
    if (end == nullptr) break;
    *end = '\0';
    if (*part != '\0') {
      if (mkdirat(parent, part, linux_folder_mode) == 0) {
        int made = openat(parent, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (made >= 0) fchmod(made, linux_folder_mode), close(made);  // whatever the umask
      }
      int next = open_folder(parent, part, shown, false);
      if (next < 0) fatal_open_error(target_path, errno);
      close(parent);
      parent = next;
    }
    *end = '/';
    part = end + 1;
  }
  name = target_path + (part - shown);
  if (*name == '\0') fatal_open_error(target_path);
  return parent;
}

// "<name><infix><pid>_<time>": a name of this run beside the target.
void name_of_this_run(char (&out)[512], const char* name, const char* infix) {
  wchar_t run[run_name_capacity] = {};
  append_run_name(run, run_name_capacity, static_cast<unsigned long>(getpid()), process_start_time(getpid()));
  std::snprintf(out, sizeof out, "%s%s", name, infix);
  append_utf8(out, sizeof out, run);
}

// Folders beside the target of other builds of this product that no run
// holds (their stamps say so): moved aside under a name of this run, so no
// start takes them any more, and removed.
void retire_other_builds(int parent, const char* name) {
  DIR* entries = list_folder(parent);
  if (entries == nullptr) return;
  while (dirent* entry = readdir(entries)) {
    const char* other = entry->d_name;
    if (other[0] == '.' || std::strcmp(other, name) == 0 || std::strstr(other, reused_staging_file_infix) != nullptr ||
        std::strstr(other, reused_retired_file_infix) != nullptr)
      continue;
    int folder = openat(parent, other, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat state;
    int held = -1;
    int lock = -1;
    if (folder >= 0 && fstat(folder, &state) == 0 && state.st_uid == geteuid() &&
        stamp_of_free_other_build(folder, held)) {
      // A first start holds its folder through the lock file until its
      // program holds the stamp.
      if (claim_lock_file(folder, lock)) {
        char retired[512];
        name_of_this_run(retired, other, reused_retired_file_infix);
        if (renameat(parent, other, parent, retired) == 0) remove_folder_at(parent, retired);
      }
      if (lock >= 0) close(lock);
      close(held);
    }
    if (folder >= 0) close(folder);
  }
  closedir(entries);
}

// Removes the folder retired (moved aside in parent) unless a run still
// holds it; one that is held gets a lock file, so that a later sweep waits
// for its program to end, in whatever namespace it runs.
void remove_unless_held(int parent, const char* retired) {
  int folder = openat(parent, retired, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return;
  folder_claim claim;
  if (claim_folder(folder, true, claim)) remove_folder_at(parent, retired);
  else leave_lock_file(folder);
  release_claim(claim);
  close(folder);
}

// Replaces this process with the program in the folder, which it holds
// through its stamp while it runs (a later build does not retire it); held
// is the stamp's handle when the caller holds it already, -1 otherwise.
[[noreturn]] void start_program(int parent, int folder, const char* target_path, const char* main, int argc, char** argv,
                                const char* typed, int held = -1) {
  if (held < 0) hold_stamp(folder);
  const char* name = std::strrchr(target_path, '/') + 1;
  retire_other_builds(parent, name);
  static char main_path[path_capacity + entry_bytes_capacity];
  std::snprintf(main_path, sizeof main_path, "%s/%s", target_path, main);
  set_application_variables(typed);
  argv[0] = main_path;
  if (argc == 0) {
    static char* only[2] = {main_path, nullptr};
    argv = only;
  }
  execve(main_path, argv, environ);
  int error = errno;
  if (error == ENOENT) check_program_loader(main_path);  // a missing loader, named
  fatal_error_with_code(report_launch_failed, error);
}

}  // namespace

void run_from_reused_folder(const wchar_t* spec, const char* target_path, const attached_data& attached, int argc,
                            char** argv, const char* typed) {
  static char root[path_capacity];
  placeholder_root(spec, root);
  const char* name = nullptr;
  int parent = open_parent(target_path, root, name);
  char prefix[512];
  std::snprintf(prefix, sizeof prefix, "%s%s", name, reused_staging_file_infix);
  sweep_stale_runs(parent, prefix);
  std::snprintf(prefix, sizeof prefix, "%s%s", name, reused_retired_file_infix);
  sweep_stale_runs(parent, prefix);

  static char main[entry_bytes_capacity];
  int folder = open_folder(parent, name, target_path, true);
  // Held before it is checked: a start of another build that retires it
  // waits for nothing once the check is done.
  int held = folder >= 0 ? hold_stamp(folder) : -1;
  if (folder >= 0 && folder_matches_stamp(folder, main, sizeof main))
    start_program(parent, folder, target_path, main, argc, argv, typed, held);
  if (held >= 0) close(held);
  if (folder >= 0) close(folder);

  // Unpacked into a staging folder of this run, stamped, then moved into place.
  open_attached_reader(attached.start, attached.size);
  read_attached_from_image_file(attached);
  char staging[512], retired[512];
  name_of_this_run(staging, name, reused_staging_file_infix);
  name_of_this_run(retired, name, reused_retired_file_infix);
  static char staging_path[path_capacity + 512];
  std::snprintf(staging_path, sizeof staging_path, "%.*s%s", static_cast<int>(name - target_path), target_path, staging);
  int staged = -1, staging_lock = -1;
  for (int tries = 0;; ++tries) {
    if (mkdirat(parent, staging, linux_folder_mode) != 0) fatal_open_error(staging_path, errno);
    staged = openat(parent, staging, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (staged < 0) fatal_open_error(staging_path, errno);
    fchmod(staged, linux_folder_mode);
    // Held until the program holds the stamp (the lock's handle stays open
    // across execve), so no sweep takes it meanwhile, from any namespace.
    staging_lock = hold_run_folder(staged, staging_path);
    if (staging_lock != run_folder_swept) break;
    close(staged);
    if (tries == 3) fatal_open_error(staging_path);
  }
  arm_folder_removal(parent, staged, staging);
  unpack_entries(staged, staging_path, main);
  if (!write_folder_stamp(staged, main)) fatal_move_error(errno);
  for (int tries = 0;; ++tries) {
    if (renameat(parent, staging, parent, name) == 0) break;
    if ((errno != EEXIST && errno != ENOTEMPTY) || tries == 3) fatal_move_error(errno);
    // Something is there: the folder of a start that placed it first, which
    // serves, or an incomplete one, which is moved aside and removed.
    folder = open_folder(parent, name, target_path, true);
    if (folder >= 0 && folder_matches_stamp(folder, main, sizeof main)) {
      disarm_folder_removal();
      empty_folder(staged);
      remove_folder_at(parent, staging);
      if (staging_lock >= 0) close(staging_lock);
      start_program(parent, folder, target_path, main, argc, argv, typed);
    }
    if (folder >= 0) close(folder);
    if (renameat(parent, name, parent, retired) == 0) remove_unless_held(parent, retired);
  }
  disarm_folder_removal();
  start_program(parent, staged, target_path, main, argc, argv, typed);
}
