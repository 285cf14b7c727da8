#include "launcher/linux/stale_runs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "launcher/common/run_names.h"
#include "launcher/linux/folder_tree.h"
#include "launcher/linux/run_lock.h"
#include "launcher/linux/runs.h"

// True when name is "<prefix><pid>_<time>"; ended then says whether the
// run it names, judged in this process's PID namespace, is over.
static bool names_run(const char* name, const char* prefix, bool& ended) {
  size_t length = std::strlen(prefix);
  if (std::strncmp(name, prefix, length) != 0) return false;
  // The rest as UTF-16 for the grammar: run names are ASCII digits, and
  // anything longer is none.
  wchar_t rest[run_name_capacity];
  size_t units = 0;
  for (const char* c = name + length; *c != '\0'; ++c) {
    if (units + 1 == run_name_capacity) return false;
    rest[units++] = static_cast<wchar_t>(static_cast<unsigned char>(*c));
  }
  rest[units] = L'\0';
  run_name run;
  const wchar_t* end = read_run_name(rest, run);
  // A process id is a positive pid_t.
  if (end == nullptr || *end != L'\0' || run.pid == 0 || run.pid > 0x7fffffff) return false;
  ended = process_start_time(static_cast<pid_t>(run.pid)) != run.start;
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
