// POSIX plumbing of the Linux build: descriptors closed by scope, errors
// from errno, whole writes, pipes and programs run with their output captured.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarne {

// Throws std::system_error for errno, what saying what failed.
[[noreturn]] void throw_errno(const std::string& what);

// A file descriptor, closed when it goes out of scope.
class descriptor {
 public:
  explicit descriptor(int fd = -1) : fd_(fd) {}
  descriptor(descriptor&& other) noexcept : fd_(other.release()) {}
  descriptor& operator=(descriptor&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~descriptor() { reset(); }
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;

  int get() const { return fd_; }
  // Hands the descriptor over unclosed, so the caller can check its close.
  int release();
  // Closes the descriptor held and takes fd.
  void reset(int fd = -1);

 private:
  int fd_;
};

// Writes all of data, again after a signal. Throws std::system_error with what.
void write_all(int fd, std::span<const std::uint8_t> data, const std::string& what);

// A pipe that holds data, which must fit its capacity: the read end, at a
// descriptor above the standard ones that child processes inherit; the
// write end is closed already.
descriptor pipe_holding(std::string_view data);

struct tool_result {
  int exit_code = -1;
  std::string output;  // standard output and error together
};

// Runs a program found on PATH with stdin from /dev/null, capturing its
// output. Throws std::runtime_error when the program is not installed,
// std::system_error when it cannot be started.
tool_result run_tool(const std::vector<std::string>& argv);

}  // namespace quarne
