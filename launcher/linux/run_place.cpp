#include "launcher/linux/run_place.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "format/linux_image.h"
#include "launcher/linux/path_values.h"
#include "launcher/linux/reports.h"
#include "launcher/linux/shown_name.h"
#include "launcher/linux/utf.h"
#include "launcher/common/path_spec.h"

namespace {

constexpr size_t path_capacity = 4096;
constexpr size_t places = 4;

[[noreturn]] void report_noexec(const char* target_path) {
  fatal_path_error("Error, target folder '", target_path,
                   "' is on a file system mounted noexec, where its program cannot run.\n");
}

bool on_noexec_mount(const struct statvfs& state) { return (state.f_flag & ST_NOEXEC) != 0; }

// Why programs cannot run from folder; nullptr when they can.
const char* unusable(const char* folder) {
  struct stat state;
  if (stat(folder, &state) != 0) return errno == ENOENT ? "missing" : strerror(errno);
  if (!S_ISDIR(state.st_mode)) return "not a folder";
  struct statvfs mount;
  if (statvfs(folder, &mount) != 0) return strerror(errno);
  if (on_noexec_mount(mount)) return "mounted noexec";
  if (access(folder, W_OK | X_OK) != 0) return "not writable";
  return nullptr;
}

// The mount the target folder lands on: that of the nearest folder of its
// path that exists.
bool target_on_noexec_mount(const char* target_path) {
  static char folder[path_capacity];
  std::snprintf(folder, sizeof folder, "%s", target_path);
  for (;;) {
    char* cut = std::strrchr(folder, '/');
    if (cut == nullptr) return false;
    cut[cut == folder ? 1 : 0] = '\0';
    struct statvfs mount;
    if (statvfs(folder, &mount) == 0) return on_noexec_mount(mount);
    if (errno != ENOENT || cut == folder) return false;  // reported where the folder is made
  }
}

bool begins_with_temp(const wchar_t* spec) {
  wchar_t name[placeholder_spec_capacity];
  placeholder_spec(name, path_placeholder::temp);
  for (size_t i = 0; name[i] != L'\0'; ++i) {
    wchar_t c = spec[i] >= L'a' && spec[i] <= L'z' ? static_cast<wchar_t>(spec[i] - L'a' + L'A') : spec[i];
    if (c != name[i]) return false;
  }
  return true;
}

// A placeholder alone, "{NAME}", as text and as its value.
void placeholder_text(char (&out)[placeholder_spec_capacity], path_placeholder which) {
  wchar_t spec[placeholder_spec_capacity];
  placeholder_spec(spec, which);
  for (size_t i = 0; i < placeholder_spec_capacity; ++i) out[i] = static_cast<char>(spec[i]);
}

bool placeholder_value(char (&out)[path_capacity], path_placeholder which) {
  wchar_t spec[placeholder_spec_capacity], value[path_capacity] = {};
  placeholder_spec(spec, which);
  out[0] = '\0';
  return expand_path_spec(value, spec, path_capacity) && append_utf8(out, path_capacity, value);
}

// One place of the list and what was found there.
struct place {
  char folder[path_capacity];  // "" for a variable that is not set
  const char* label;           // what names it when it has no folder
  const char* problem;
};

bool same_folder_tried(const place (&tried)[places], size_t count, const char* folder) {
  for (size_t i = 0; i < count; ++i)
    if (std::strcmp(tried[i].folder, folder) == 0) return true;
  return false;
}

}  // namespace

bool move_run_place(const wchar_t* spec, const char* target_path) {
  if (!target_on_noexec_mount(target_path)) return false;
  if (!begins_with_temp(spec)) report_noexec(target_path);
  static place tried[places];
  size_t count = 0;
  static char temp_label[placeholder_spec_capacity], cache_label[placeholder_spec_capacity];
  placeholder_text(temp_label, path_placeholder::temp);
  placeholder_text(cache_label, path_placeholder::cache_dir);
  placeholder_value(tried[count].folder, path_placeholder::temp);
  tried[count].label = temp_label;
  tried[count++].problem = "mounted noexec";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  static char cache_value[path_capacity];
  const char* cache_folder = placeholder_value(cache_value, path_placeholder::cache_dir) ? cache_value : nullptr;
  struct {
    const char* folder;
    const char* label;
  } next[] = {{"/tmp", "/tmp"},
              {runtime != nullptr && runtime[0] == '/' ? runtime : nullptr, "$XDG_RUNTIME_DIR"},
              {cache_folder, cache_label}};
  for (const auto& candidate : next) {
    place& p = tried[count];
    p.label = candidate.label;
    p.folder[0] = '\0';
    if (candidate.folder == nullptr) {
      p.problem = "not set";
      ++count;
      continue;
    }
    if (same_folder_tried(tried, count, candidate.folder)) continue;
    std::snprintf(p.folder, sizeof p.folder, "%s", candidate.folder);
    if (candidate.folder == cache_folder) mkdir(p.folder, linux_folder_mode);  // a fresh account's ~/.cache
    p.problem = unusable(p.folder);
    ++count;
    if (p.problem == nullptr) {
      set_temp_folder(p.folder);
      return true;
    }
  }
  // None serves: one line with each place and why.
  static char line[places * (shown_name_capacity(path_capacity) + 64) + 128];
  size_t used = std::snprintf(line, sizeof line, "Error, no folder for the run lets its program run:");
  for (size_t i = 0; i < count && used < sizeof line; ++i) {
    used += std::snprintf(line + used, sizeof line - used, i == 0 ? " " : ", ");
    if (tried[i].folder[0] == '\0') {
      used += std::snprintf(line + used, sizeof line - used, "%s (%s)", tried[i].label, tried[i].problem);
      continue;
    }
    if (used + 1 < sizeof line) line[used++] = '\'';
    used += show_name(line + used, sizeof line - used, tried[i].folder);
    used += std::snprintf(line + used, sizeof line - used, "' (%s)", tried[i].problem);
  }
  fatal_path_error(line, "", ".\n");
}

void check_reused_place(int folder, const char* target_path) {
  struct statvfs mount;
  if (fstatvfs(folder, &mount) == 0 && on_noexec_mount(mount)) report_noexec(target_path);
}
