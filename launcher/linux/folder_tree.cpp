#include "launcher/linux/folder_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

DIR* list_folder(int folder) {
  // A duplicate shares the folder's position, which an earlier listing may
  // have left at the end: the listing starts over.
  int listing = dup(folder);
  DIR* entries = listing < 0 ? nullptr : fdopendir(listing);
  if (entries == nullptr) {
    if (listing >= 0) close(listing);
    return nullptr;
  }
  rewinddir(entries);
  return entries;
}

// Removes everything the listing names; its own handle is the folder's. The
// walk holds one handle per level, the listing's, so that the deepest tree an
// entry's name allows (some 500 levels) stays within a common limit of 1024
// open files.
static bool empty_listed_folder(DIR* entries) {
  int folder = dirfd(entries);
  bool removed = true;
  // Names are removed while the listing is read: a name may then come twice
  // or not at all, so the listing is read again until a pass removes nothing.
  for (bool again = true; again;) {
    again = false;
    rewinddir(entries);
    while (dirent* entry = readdir(entries)) {
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      struct stat state;
      if (fstatat(folder, name, &state, AT_SYMLINK_NOFOLLOW) != 0) continue;
      bool gone = S_ISDIR(state.st_mode) ? remove_folder_at(folder, name) : unlinkat(folder, name, 0) == 0;
      again = again || gone;
      removed = removed && gone;
    }
    if (!removed) break;
  }
  return removed;
}

bool empty_folder(int folder) {
  DIR* entries = list_folder(folder);
  if (entries == nullptr) return false;
  bool removed = empty_listed_folder(entries);
  closedir(entries);
  return removed;
}

bool remove_folder_at(int parent, const char* name) {
  int folder = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return unlinkat(parent, name, 0) == 0;  // a link or a file in its place
  DIR* entries = fdopendir(folder);  // takes the handle: closedir closes it
  if (entries == nullptr) {
    close(folder);
    return false;
  }
  bool emptied = empty_listed_folder(entries);
  closedir(entries);
  return unlinkat(parent, name, AT_REMOVEDIR) == 0 && emptied;
}
