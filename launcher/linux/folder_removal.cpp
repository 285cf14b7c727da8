#include "launcher/linux/folder_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

// Folders found and not yet listed, as handles: few enough that they and
// each thread's walk below a full queue stay within a common limit of 1024
// open files. A folder that finds the queue full is listed by its finder.
constexpr uint32_t queue_capacity = 128;
constexpr uint32_t most_threads = 8;

struct {
  pthread_mutex_t lock;
  pthread_cond_t changed;
  int folders[queue_capacity];
  uint32_t queued;
  uint32_t busy;  // threads listing a folder, which may queue more
} work = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, {}, 0, 0};

bool queue_folder(int folder) {
  pthread_mutex_lock(&work.lock);
  bool queued = work.queued < queue_capacity;
  if (queued) {
    work.folders[work.queued++] = folder;
    pthread_cond_signal(&work.changed);
  }
  pthread_mutex_unlock(&work.lock);
  return queued;
}

// Removes the folder's files and links and hands its subfolders on; closes
// the handle. What cannot be removed here is left for the walk after.
void remove_files_of(int folder) {
  DIR* entries = fdopendir(folder);
  if (entries == nullptr) {
    close(folder);
    return;
  }
  while (dirent* entry = readdir(entries)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    bool is_folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat state;
      if (fstatat(dirfd(entries), name, &state, AT_SYMLINK_NOFOLLOW) != 0) continue;
      is_folder = S_ISDIR(state.st_mode);
    }
    if (!is_folder) {
      unlinkat(dirfd(entries), name, 0);
      continue;
    }
    int inner = openat(dirfd(entries), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner >= 0 && !queue_folder(inner)) remove_files_of(inner);
  }
  closedir(entries);
}

void* removal_worker(void*) {
  pthread_mutex_lock(&work.lock);
  for (;;) {
    while (work.queued == 0 && work.busy > 0) pthread_cond_wait(&work.changed, &work.lock);
    if (work.queued == 0) break;  // nothing queued and nobody who could queue more
    int folder = work.folders[--work.queued];
    ++work.busy;
    pthread_mutex_unlock(&work.lock);
    remove_files_of(folder);
    pthread_mutex_lock(&work.lock);
    if (--work.busy == 0 && work.queued == 0) pthread_cond_broadcast(&work.changed);
  }
  pthread_mutex_unlock(&work.lock);
  return nullptr;
}

}  // namespace

void remove_files_side_by_side(int folder, uint32_t threads) {
  if (threads > most_threads) threads = most_threads;
  if (threads < 2) return;
  // A handle of its own, whose listing position is not the folder's.
  int own = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0 || !queue_folder(own)) {
    if (own >= 0) close(own);
    return;
  }
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t started[most_threads];
  uint32_t count = 0;
  for (; count + 1 < threads; ++count)
    if (pthread_create(&started[count], &attributes, removal_worker, nullptr) != 0) break;  // fewer do it too
  removal_worker(nullptr);
  for (uint32_t i = 0; i < count; ++i) pthread_join(started[i], nullptr);
}
