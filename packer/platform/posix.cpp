/*
 * Wraps descriptors, pipes and child processes, with descriptors closed by scope and failures to
 * create, write or start thrown as exceptions. A pipe to be inherited is filled through write_all
 * before its read end is handed out; a tool is started, its output drained, and then its exit
 * status collected.
 */
#include "packer/platform/posix.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

extern char** environ;

namespace quarne {

void throw_errno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// Leaving -1 behind keeps the destructor from closing a descriptor that now has another owner.
int descriptor::release() { return std::exchange(fd_, -1); }

void descriptor::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

void write_all(int fd, std::span<const std::uint8_t> data, const std::string& what) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) throw_errno(what);
    // write may take only part: 4 of 10 bytes written leaves 6 for the next round.
    data = data.subspan(static_cast<std::size_t>(written));
  }
}

descriptor pipe_holding(std::string_view data) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw_errno("cannot make a pipe");
  descriptor read_end(ends[0]), write_end(ends[1]);
  // Within the pipe's capacity, so this never waits for a reader.
  write_all(write_end.get(), std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()),
            "writing to a pipe");
  write_end.reset();
  descriptor inherited(::fcntl(read_end.get(), F_DUPFD, 3));  // without close-on-exec
  if (inherited.get() < 0) throw_errno("cannot duplicate a pipe");
  return inherited;
}

tool_result run_tool(const std::vector<std::string>& argv) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw_errno("cannot make a pipe");
  descriptor read_end(ends[0]), write_end(ends[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copies at 1 and 2 lose close-on-exec, while the pipe's original ends close in the child.
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t child = 0;
  const int error = ::posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error == ENOENT) throw std::runtime_error(argv[0] + " is not installed (Debian package " + argv[0] + ")");
  if (error != 0) throw std::system_error(error, std::generic_category(), "cannot start " + argv[0]);
  // While this process held a write end, the read below would never reach end of file.
  write_end.reset();

  tool_result result;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(got));
  }
  // Waiting comes after draining: a child blocked on a full pipe would never exit.
  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR) throw_errno("waitpid");
  // Death by signal follows the shell's convention: signal 9 gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace quarne
