#include "launcher/linux/run_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "format/linux_image.h"
#include "format/reused_folder.h"
#include "launcher/linux/reports.h"

namespace {

// flock's failures other than a lock held elsewhere: the file system keeps
// no locks, and the lock tells nothing.
bool locks_unsupported(int error) { return error != EWOULDBLOCK && error != EINTR; }

}  // namespace

int hold_run_folder(int folder, const char* folder_path) {
  for (int tries = 0; tries < 8; ++tries) {
    // No O_CLOEXEC: the one execve of the run is the program's, which keeps it.
    int lock = openat(folder, run_folder_lock_name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (lock < 0 && errno == EEXIST) {
      // A sweep claims the folder (a run of the same name elsewhere seemed
      // over): once it is done, it has removed the folder, or it backed off
      // and took its file away.
      int claim = openat(folder, run_folder_lock_name, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
      if (claim >= 0) {
        flock(claim, LOCK_SH);
        close(claim);
      }
      struct stat state;
      if (fstat(folder, &state) != 0 || state.st_nlink == 0) return run_folder_swept;
      continue;
    }
    if (lock < 0 && errno == ENOENT) return run_folder_swept;
    if (lock < 0) {
      static char shown[4096 + sizeof run_folder_lock_name + 1];
      std::snprintf(shown, sizeof shown, "%s/%s", folder_path, run_folder_lock_name);
      fatal_open_error(shown, errno);
    }
    int result = 0;
    do result = flock(lock, LOCK_SH);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
      unlinkat(folder, run_folder_lock_name, 0);
      close(lock);
      return -1;
    }
    // A sweep that held the lock before this run removed the folder meanwhile.
    struct stat state;
    if (fstat(lock, &state) != 0 || state.st_nlink == 0) {
      close(lock);
      return run_folder_swept;
    }
    return lock;
  }
  return run_folder_swept;
}

bool claim_lock_file(int folder, int& lock) {
  lock = openat(folder, run_folder_lock_name, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (lock < 0) return true;
  if (flock(lock, LOCK_EX | LOCK_NB) == 0 || locks_unsupported(errno)) return true;
  close(lock);
  lock = -1;
  return false;
}

bool claim_folder(int folder, bool ended_by_name, folder_claim& claim) {
  claim = {};
  int lock = openat(folder, run_folder_lock_name, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  bool made = false;
  if (lock < 0 && errno == ENOENT) {
    if (!ended_by_name) return false;  // an older launcher's folder of a live run
    lock = openat(folder, run_folder_lock_name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    made = lock >= 0;
    if (lock < 0 && errno == EEXIST) lock = openat(folder, run_folder_lock_name, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  }
  if (lock < 0) return false;
  if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
    bool unsupported = locks_unsupported(errno);
    if (made && !unsupported) unlinkat(folder, run_folder_lock_name, 0);
    close(lock);
    // Without locks the name is all there is to go by.
    return unsupported && ended_by_name;
  }
  claim.lock = lock;
  // A reused folder's program holds its stamp, whoever made the folder.
  claim.stamp = openat(folder, reused_stamp_file_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (claim.stamp >= 0 && flock(claim.stamp, LOCK_EX | LOCK_NB) != 0 && !locks_unsupported(errno)) {
    release_claim(claim);
    return false;
  }
  return true;
}

void release_claim(folder_claim& claim) {
  if (claim.lock >= 0) close(claim.lock);
  if (claim.stamp >= 0) close(claim.stamp);
  claim = {};
}

void leave_lock_file(int folder) {
  int lock = openat(folder, run_folder_lock_name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock >= 0) close(lock);
}
