#include "launcher/linux/runs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

long long process_start_time(pid_t id) {
  // Read through the process's main thread: user-mode emulators (qemu-user)
  // answer /proc/self/stat and /proc/<own id>/stat themselves, with a start
  // time of their own making that other processes do not see.
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%d/task/%d/stat", static_cast<int>(id), static_cast<int>(id));
  int file = open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return -1;
  char text[1024];
  ssize_t got = read(file, text, sizeof text - 1);
  close(file);
  if (got <= 0) return -1;
  text[got] = '\0';
  // The command name, in parentheses, may hold anything: the fields that
  // follow start after its last ')'. The start time is the 20th of them.
  const char* at = std::strrchr(text, ')');
  if (at == nullptr) return -1;
  for (int field = 0; field < 20 && at != nullptr; ++field) at = std::strchr(at + 1, ' ');
  if (at == nullptr) return -1;
  return std::strtoll(at + 1, nullptr, 10);
}
