// The compression progress of `quarne-pack build` on standard error: a bar
// redrawn in place, shown only when standard error is a terminal.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace quarne {

class progress_bar {
 public:
  progress_bar(std::ostream& out, std::string label) : out_(out), label_(std::move(label)) {}
  ~progress_bar() { finish(); }
  progress_bar(const progress_bar&) = delete;
  progress_bar& operator=(const progress_bar&) = delete;

  // Redraws the bar when the whole percentage changed.
  void update(std::uint64_t done, std::uint64_t total);
  // Ends the bar's line, once anything was drawn.
  void finish();

  // One drawing of the bar, without the carriage return.
  static std::string line(const std::string& label, std::uint64_t done, std::uint64_t total);

 private:
  std::ostream& out_;
  std::string label_;
  int shown_percent_ = -1;
};

}  // namespace quarne
