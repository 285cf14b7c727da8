#include "packer/cli/progress_bar.h"

#include <algorithm>
#include <cstdio>

namespace quarne {

namespace {

constexpr int bar_width = 24;

std::string mebibytes(std::uint64_t count) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(count) / (1024.0 * 1024.0));
  return text;
}

}  // namespace

std::string progress_bar::line(const std::string& label, std::uint64_t done, std::uint64_t total) {
  const std::uint64_t percent = total == 0 ? 100 : done >= total ? 100 : done * 100 / total;
  // Rounds down, so the bar is full only at 100%: 99 * 24 / 100 gives 23 marks.
  const int filled = static_cast<int>(percent * bar_width / 100);
  return label + " [" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(bar_width - filled), '-') + "] " +
         (percent < 10 ? "  " : percent < 100 ? " " : "") + std::to_string(percent) + "%  " + mebibytes(done) +
         " of " + mebibytes(total);
}

void progress_bar::update(std::uint64_t done, std::uint64_t total) {
  const int percent = static_cast<int>(total == 0 || done >= total ? 100 : done * 100 / total);
  if (percent == shown_percent_) return;
  shown_percent_ = percent;
  out_ << '\r' << line(label_, std::min(done, total), total) << std::flush;
}

void progress_bar::finish() {
  if (shown_percent_ < 0) return;
  out_ << '\n' << std::flush;
  // Back to the undrawn state, so the destructor adds no second newline after an explicit finish.
  shown_percent_ = -1;
}

}  // namespace quarne
