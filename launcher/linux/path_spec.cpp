// The placeholders' values on Linux, and the shared grammar of a path spec
// (launcher/common/path_spec_grammar.inc) around them.
#include "launcher/common/path_spec.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "launcher/linux/env_markers.h"
#include "launcher/linux/runs.h"
#include "launcher/linux/utf.h"
#include "launcher/linux/path_values.h"
#include "launcher/common/bounded_text.h"
#include "launcher/common/build_settings.h"
#include "launcher/common/platform.h"

static const char* typed_program = "";

void set_typed_program(const char* argv0) { typed_program = argv0; }

namespace {

#include "launcher/common/path_spec_names.inc"

bool all_digits(const wchar_t* text) {
  for (; *text != L'\0'; ++text)
    if (*text < L'0' || *text > L'9') return false;
  return true;
}

// Appends a marker's value when it is set and holds digits only.
// Returns false for a set marker with any other character.
bool append_digit_marker(wchar_t* out, size_t capacity, wchar_t* value) {
  bool ok = all_digits(value) && wide_append(out, capacity, value);
  rt_free(value);
  return ok;
}

// An environment variable's value when it is a full path (it starts with "/").
const char* full_path_variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? value : nullptr;
}

const char* temp_folder = nullptr;  // the place the run moved to, when set

bool append_temp(wchar_t* out, size_t capacity) {
  if (temp_folder != nullptr) return append_utf16(out, capacity, temp_folder);
  const char* temp = full_path_variable("TMPDIR");
  return append_utf16(out, capacity, temp != nullptr ? temp : "/tmp");
}

// $HOME when it is a full path, else the user's home in the password
// database (musl reads /etc/passwd itself, static as the launcher is).
const char* home_folder() {
  if (const char* home = full_path_variable("HOME")) return home;
  const passwd* user = getpwuid(geteuid());
  return user != nullptr && user->pw_dir != nullptr && user->pw_dir[0] == '/' ? user->pw_dir : nullptr;
}

bool append_home(wchar_t* out, size_t capacity) {
  const char* home = home_folder();
  return home != nullptr && append_utf16(out, capacity, home);
}

// $XDG_CACHE_HOME, or ~/.cache.
bool append_cache_dir(wchar_t* out, size_t capacity) {
  if (const char* cache = full_path_variable("XDG_CACHE_HOME")) return append_utf16(out, capacity, cache);
  size_t used = wide_length(out);
  if (!append_home(out, capacity)) return false;
  remove_trailing_separators_from(out, used);
  return wide_append(out, capacity, L"/.cache");
}

bool append_pid(wchar_t* out, size_t capacity) {
  if (wchar_t* marker = get_env_marker(marker_parent)) return append_digit_marker(out, capacity, marker);
  return wide_append_decimal(out, capacity, getpid());
}

// The start time of this run: the launcher's own start, in clock ticks after
// boot, which names the run together with its process id.
bool append_time(wchar_t* out, size_t capacity) {
  if (wchar_t* marker = get_env_marker(marker_start)) return append_digit_marker(out, capacity, marker);
  long long started = process_start_time(getpid());
  if (started < 0) return false;
  wchar_t text[24] = {};
  wide_append_decimal(text, 24, started);
  set_env_marker(marker_start, text);
  return wide_append(out, capacity, text);
}

// Where {PROGRAM_DIR} cuts {PROGRAM}: its last slash.
long long last_folder_separator(const wchar_t* text) {
  long long cut = -1;
  for (long long i = 0; text[i] != L'\0'; ++i)
    if (text[i] == L'/') cut = i;
  return cut;
}

#include "launcher/common/path_spec_program.inc"

bool append_value(wchar_t* out, size_t capacity, placeholder which) {
  switch (which) {
    case placeholder::temp: return append_temp(out, capacity);
    case placeholder::program: return append_utf16(out, capacity, typed_program);
    case placeholder::program_base:
    case placeholder::program_dir: return append_program_part(out, capacity, which);
    case placeholder::pid: return append_pid(out, capacity);
    case placeholder::home: return append_home(out, capacity);
    case placeholder::cache_dir: return append_cache_dir(out, capacity);
    case placeholder::time: return append_time(out, capacity);
    default: return append_build_setting(out, capacity, which);
  }
}

char failure[256];  // why the last expansion that failed did

// Says which placeholder did not expand, and why where it has no value.
void note_failure(placeholder which) {
  char name[32] = "an unknown placeholder";
  for (const placeholder_name& entry : placeholder_table)
    if (entry.which == which) {
      size_t at = 0;
      name[at++] = '{';
      for (const wchar_t* c = entry.name; *c != L'\0' && at + 2 < sizeof name; ++c) name[at++] = static_cast<char>(*c);
      name[at++] = '}';
      name[at] = '\0';
    }
  bool no_home = (which == placeholder::home || which == placeholder::cache_dir) && home_folder() == nullptr;
  if (which == placeholder::home && no_home)
    std::snprintf(failure, sizeof failure, "{HOME} has no value: $HOME is not a full path and the password database "
                                           "has no home for this user");
  else if (which == placeholder::cache_dir && no_home)
    std::snprintf(failure, sizeof failure, "{CACHE_DIR} has no value: neither $XDG_CACHE_HOME nor $HOME is a full path "
                                           "and the password database has no home for this user");
  else if (which == placeholder::time)
    std::snprintf(failure, sizeof failure, "{TIME} does not expand: $%s is not a number, or /proc/self/stat cannot be read",
                  marker_start);
  else if (which == placeholder::pid)
    std::snprintf(failure, sizeof failure, "{PID} does not expand: $%s is not a number", marker_parent);
  else
    std::snprintf(failure, sizeof failure, "%s does not expand: its value is too long or not UTF-8", name);
}

bool append_placeholder(wchar_t* out, size_t capacity, placeholder which) {
  if (append_value(out, capacity, which)) return true;
  note_failure(which);
  return false;
}

void remove_trailing_separators(wchar_t* out) { remove_trailing_separators_from(out, 0); }

}  // namespace

const char* expansion_failure() { return failure; }

void set_temp_folder(const char* folder) { temp_folder = folder; }

// Folder values lose their trailing slashes, down to the output's first character.
void remove_trailing_separators_from(wchar_t* out, size_t first) {
  size_t length = wide_length(out);
  while (length > first + 1 && out[length - 1] == L'/') out[--length] = L'\0';
}

#include "launcher/common/path_spec_grammar.inc"
