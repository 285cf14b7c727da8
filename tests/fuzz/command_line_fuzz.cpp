// Fuzz target: the child's command line against the platform's splitting.
//
// Input byte 0 chooses the mode:
//   0  byte 1 picks the image path; the rest (UTF-16LE) is the parent's whole
//      command line. build_child_command_line must give a line that splits
//      into the image path and the parent's arguments without the empty ones
//      (each of which still leaves its blank), or, only when the shortest such
//      line is over 32767 characters, end with its fatal report.
//   2  as 0, but the parent's line is "a", a long argument of x's, then the
//      rest: so long that the shortest child line is 32767 characters plus
//      byte 2 taken as a signed number from -8 to 7. The bound itself is
//      fuzzed with short inputs; the long argument needs no quotes, which
//      keeps its cost per input low (quoting appends unit by unit).
//   1  bytes 1-2 are a capacity (u16 LE); the rest is a list of arguments
//      separated by zero units, appended one by one with
//      append_quoted_argument to a line in a heap buffer of exactly that
//      capacity. A refused argument leaves the line as it was and would not
//      have fitted; the line splits into the accepted arguments.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "launcher/windows/paths/child_command_line.h"
#include "launcher/common/bounded_text.h"
#include "launcher/windows/runtime/runtime.h"
#include "shim/fake_system.h"

namespace {

using arguments = std::vector<std::u16string>;

[[noreturn]] void finding(const char* what) { fake::finding("command_line_fuzz", what); }

struct tally {
  unsigned long long rebuilt = 0, too_long = 0, appended = 0, refused = 0;
  ~tally() {
    std::fprintf(stderr,
                 "command_line_fuzz endings: %llu lines rebuilt, %llu too long (fatal report), "
                 "%llu arguments appended, %llu refused for lack of room\n",
                 rebuilt, too_long, appended, refused);
  }
} counts;

std::u16string units(const unsigned char* data, std::size_t size) {
  std::u16string out;
  for (std::size_t at = 0; at + 1 < size; at += 2) out.push_back(static_cast<char16_t>(data[at] | (data[at + 1] << 8)));
  return out;
}

// The length of the shortest quoting that the splitting gives back: quotes
// only around arguments with blanks or quotes; backslashes doubled only
// before a quote or the closing quote, plus one before each quote.
std::size_t quoted_length(const std::u16string& argument) {
  if (argument.find_first_of(u" \t\n\v\"") == std::u16string::npos) return argument.size();
  std::size_t length = 2, pending = 0;
  for (char16_t c : argument) {
    if (c == u'\\') {
      ++pending;
      continue;
    }
    length += (c == u'"' ? 2 * pending + 1 : pending) + 1;
    pending = 0;
  }
  return length + 2 * pending;
}

void build(void*) { build_child_command_line(); }

// The child's arguments for a parent's line, and the length of the shortest line that gives them.
struct expectation {
  arguments child;
  std::size_t shortest = 0;
};

expectation expect_for(const std::u16string& image, const std::u16string& line) {
  // An empty argument is dropped, but the blank before it stays.
  expectation e{{image}, quoted_length(image)};
  arguments given = fake::split_command_line(line);
  for (std::size_t i = 1; i < given.size(); ++i) {
    e.shortest += 1 + quoted_length(given[i]);
    if (!given[i].empty()) e.child.push_back(given[i]);
  }
  return e;
}

void whole_line(const unsigned char* data, std::size_t size, bool near_the_bound) {
  const std::u16string images[] = {
      u"C:\\fuzz\\app.exe",
      u"C:\\Program Files\\fuzz app\\app.exe",
      u"C:\\fuzz\\" + std::u16string(200, u'd') + u"\\" + std::u16string(200, u'e') + u" f\\app.exe",
  };
  const std::u16string& image = images[data[0] % 3];
  std::size_t skip = near_the_bound ? 2 : 1;
  if (size < skip) return;
  std::u16string line = units(data + skip, size - skip);
  line.erase(std::remove(line.begin(), line.end(), u'\0'), line.end());
  if (near_the_bound) {
    // Each x adds one character to the shortest line.
    long target = 32767 + static_cast<signed char>(data[1] << 4) / 16;
    long one = static_cast<long>(expect_for(image, u"a x " + line).shortest);
    if (target - one + 1 < 1) return;
    line = u"a " + std::u16string(static_cast<std::size_t>(target - one + 1), u'x') + u" " + line;
  }
  fake::reset();
  fake::set_module_path(image);
  fake::set_command_line(line);
  module_path[0] = L'\0';

  expectation e = expect_for(image, line);
  const arguments& expected = e.child;
  std::size_t shortest = e.shortest;

  fake::outcome end = fake::run_guarded(build, nullptr);
  if (end.how == fake::ending::returned) {
    ++counts.rebuilt;
    std::u16string_view built = fake::u16(command_line_buffer);
    if (built.size() > command_line_capacity - 1) finding("the child's line is over 32767 characters");
    if (fake::split_command_line(built) != expected) finding("the child's line splits into other arguments");
    if (!fake::standard_output().empty() || !fake::standard_error().empty()) finding("a rebuilt line printed something");
  } else if (end.how == fake::ending::exited && end.code == 2 &&
             fake::standard_output() == "Error, child command line longer than 32767 characters.\n" &&
             fake::standard_error().empty()) {
    ++counts.too_long;
    if (shortest <= command_line_capacity - 1) finding("a line that fits was reported too long");
  } else {
    finding("building the child's line ended in an unknown way");
  }
}

void argument_list(const unsigned char* data, std::size_t size) {
  if (size < 2) return;
  std::size_t capacity = data[0] | (data[1] << 8);
  std::u16string all = units(data + 2, size - 2);
  arguments list;
  std::size_t from = 0;
  for (std::size_t at = 0; at <= all.size(); ++at)
    if (at == all.size() || all[at] == 0) {
      list.push_back(all.substr(from, at - from));
      from = at + 1;
    }

  // Exactly the capacity on the heap, so that a write past it is an address error.
  auto* line = static_cast<wchar_t*>(std::malloc(capacity * sizeof(wchar_t)));
  std::vector<wchar_t> roomy(1 << 18);
  if (capacity > 0) line[0] = L'\0';
  if (capacity > 1) wide_copy(line, capacity, L"p");
  arguments accepted = {capacity > 1 ? u"p" : u""};
  for (std::size_t i = 0; i < list.size() && capacity > 0; ++i) {
    if (!wide_append_char(line, capacity, L' ')) break;
    std::u16string before(fake::u16(line));
    if (append_quoted_argument(line, capacity, fake::wide(list[i]))) {
      ++counts.appended;
      if (!list[i].empty()) accepted.push_back(list[i]);
      continue;
    }
    ++counts.refused;
    if (fake::u16(line) != before) finding("a refused argument changed the line");
    std::copy(before.begin(), before.end(), roomy.begin());
    roomy[before.size()] = L'\0';
    if (!append_quoted_argument(roomy.data(), roomy.size(), fake::wide(list[i]))) finding("a roomy line refused an argument");
    if (fake::u16(roomy.data()).size() + 1 <= capacity) finding("an argument that fits was refused");
  }
  if (capacity > 0) {
    arguments split = fake::split_command_line(fake::u16(line));
    if (capacity > 1 && split != accepted) finding("the line splits into other arguments than were accepted");
  }
  std::free(line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size < 2) return -1;
  if (data[0] == 0 || data[0] == 2) whole_line(data + 1, size - 1, data[0] == 2);
  else if (data[0] == 1) argument_list(data + 1, size - 1);
  else return -1;
  return 0;
}
