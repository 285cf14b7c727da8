// Fuzz target: expand_path_spec over arbitrary specs, capacities and machine
// values.
//
// Input: capacity (u16 LE), process id (u32 LE), system time (u64 LE), a byte
// of presence bits, then seven UTF-16LE fields separated by zero units: TMP,
// TEMP, QUARNE_ONEFILE_PARENT, QUARNE_ONEFILE_START, argv[0], the profile
// folder, and the spec (the rest). A field whose presence bit is clear leaves
// its variable unset (the profile folder and argv[0] keep the machine's own).
//
// The expansion is run twice on the same fresh machine: into a heap buffer of
// exactly the input's capacity, and into a roomy one. It must return, print
// nothing, write nothing past either buffer, leave each terminated, and give
// the same text whenever the small one succeeds (less room never lets a spec
// expand that did not expand with more).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "launcher/common/path_spec.h"
#include "launcher/windows/runtime/runtime.h"
#include "shim/fake_system.h"

namespace {

constexpr std::size_t roomy = 16384;

struct machine_values {
  std::size_t capacity = 0;
  DWORD process_id = 0;
  std::uint64_t time = 0;
  unsigned present = 0;
  std::u16string fields[7];
};

enum field { tmp, temp, parent_marker, start_marker, argv0, profile, spec };

bool parse(const unsigned char* data, std::size_t size, machine_values& v) {
  if (size < 15) return false;
  v.capacity = data[0] | (data[1] << 8);
  for (int i = 3; i >= 0; --i) v.process_id = (v.process_id << 8) | data[2 + i];
  for (int i = 7; i >= 0; --i) v.time = (v.time << 8) | data[6 + i];
  v.present = data[14];
  int f = 0;
  for (std::size_t at = 15; at + 1 < size; at += 2) {
    char16_t unit = static_cast<char16_t>(data[at] | (data[at + 1] << 8));
    if (unit == 0 && f < spec) ++f;
    else if (unit != 0) v.fields[f].push_back(unit);
  }
  return true;
}

void set_up_machine(const machine_values& v) {
  fake::reset();
  fake::set_process_id(v.process_id);
  fake::set_system_time(v.time);
  const char16_t* names[] = {u"TMP", u"TEMP", u"QUARNE_ONEFILE_PARENT", u"QUARNE_ONEFILE_START"};
  for (int f = tmp; f <= start_marker; ++f) {
    if (v.present & (1u << f)) fake::set_variable(names[f], v.fields[f]);
    else SetEnvironmentVariableW(fake::wide(names[f]), nullptr);
  }
  if (v.present & (1u << profile)) fake::set_profile_folder(v.fields[profile]);
}

struct expansion {
  const machine_values* values;
  wchar_t* out;
  std::size_t capacity;
  bool ok;
};

std::u16string program_name;
wchar_t* arguments[2];

void expand(void* argument) {
  auto* e = static_cast<expansion*>(argument);
  arguments[0] = const_cast<wchar_t*>(fake::wide(program_name));
  arguments[1] = nullptr;
  rt_set_arguments(1, arguments);
  e->ok = expand_path_spec(e->out, fake::wide(e->values->fields[spec]), e->capacity);
}

[[noreturn]] void finding(const char* what) { fake::finding("path_spec_fuzz", what); }

struct tally {
  unsigned long long expanded = 0, refused = 0, refused_for_room = 0;
  ~tally() {
    std::fprintf(stderr, "path_spec_fuzz endings: %llu expanded, %llu refused (%llu of them for lack of room only)\n",
                 expanded, refused, refused_for_room);
  }
} counts;

// Runs one expansion on a fresh machine; returns the text, checking the buffer.
std::u16string run(const machine_values& v, std::size_t capacity, bool& ok) {
  set_up_machine(v);
  program_name = (v.present & (1u << argv0)) ? v.fields[argv0] : u"C:\\fuzz\\app.exe";
  // Exactly the capacity on the heap, so that a write past it is an address error.
  auto* out = static_cast<wchar_t*>(std::malloc(capacity * sizeof(wchar_t)));
  expansion e{&v, out, capacity, false};
  fake::outcome end = fake::run_guarded(expand, &e);
  if (end.how != fake::ending::returned) finding("the expansion ended the process");
  if (!fake::standard_output().empty() || !fake::standard_error().empty()) finding("the expansion printed something");
  std::size_t length = 0;
  while (length < capacity && out[length] != 0) ++length;
  if (capacity > 0 && length == capacity) finding("the output is not terminated within its capacity");
  std::u16string text(reinterpret_cast<const char16_t*>(out), capacity > 0 ? length : 0);
  std::free(out);
  ok = e.ok;
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  machine_values v;
  if (!parse(data, size, v)) return -1;
  bool small_ok = false, roomy_ok = false;
  std::u16string small = run(v, v.capacity, small_ok);
  std::u16string large = run(v, roomy, roomy_ok);
  if (small_ok && !roomy_ok) finding("a spec expanded with less room but not with more");
  if (small_ok && small != large) finding("the same spec expanded to two texts");
  if (small_ok) ++counts.expanded;
  else ++counts.refused;
  if (!small_ok && roomy_ok) ++counts.refused_for_room;
  return 0;
}
