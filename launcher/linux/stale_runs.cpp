#include "launcher/linux/stale_runs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "format/attached_data.h"
#include "launcher/linux/folder_tree.h"
#include "launcher/linux/run_lock.h"
#include "launcher/linux/runs.h"

// Reads a run of decimal digits at text into value; the end of the digits,
// or nullptr when there are none or too many.
static const char* digits(const char* text, size_t most, long long& value) {
  value = 0;
  size_t count = 0;
  for (; *text >= '0' && *text <= '9'; ++text, ++count) {
    if (count == most) return nullptr;
    value = value * 10 + (*text - '0');
  }
  return count > 0 ? text : nullptr;
}

// True when name is "<prefix><pid>_<time>"; ended then says whether the
// run it names, judged in this process's PID namespace, is over.
static bool names_run(const char* name, const char* prefix, bool& ended) {
  size_t length = std::strlen(prefix);
  if (std::strncmp(name, prefix, length) != 0) return false;
  long long id = 0, started = 0;
  const char* at = digits(name + length, process_id_max_digits, id);
  if (at == nullptr || *at != '_') return false;
  at = digits(at + 1, start_time_max_digits, started);
  if (at == nullptr || *at != '\0' || id <= 0 || id > 0x7fffffff) return false;
  ended = process_start_time(static_cast<pid_t>(id)) != started;
  return true;
}

void sweep_stale_runs(int folder, const char* prefix) {
  DIR* entries = list_folder(folder);
  if (entries == nullptr) return;
  uid_t user = geteuid();
  while (dirent* entry = readdir(entries)) {
    struct stat state;
    bool ended = false;
    if (!names_run(entry->d_name, prefix, ended) || fstatat(folder, entry->d_name, &state, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(state.st_mode) || state.st_uid != user)
      continue;
    // The run's lock, where its folder has one, decides: a run in another
    // PID namespace names its folder with ids that mean nothing here.
    int run = openat(folder, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (run < 0) continue;
    folder_claim claim;
    if (claim_folder(run, ended, claim)) remove_folder_at(folder, entry->d_name);
    release_claim(claim);
    close(run);
  }
  closedir(entries);
}
