// The placeholders' values on Linux (launcher/common/platform.h); the
// grammar around them is the shared path spec's (launcher/common/path_spec.cpp).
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
#include "launcher/common/platform.h"

static const char* typed_program = "";

void set_typed_program(const char* argv0) { typed_program = argv0; }

namespace {

const char* temp_folder = nullptr;  // the place the run moved to, when set

// An environment variable's value when it is a full path (it starts with "/").
const char* full_path_variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? value : nullptr;
}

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
  remove_trailing_separators(out, used);
  return wide_append(out, capacity, L"/.cache");
}

}  // namespace

wchar_t rt_folder_separator() { return L'/'; }

unsigned long rt_process_id() { return static_cast<unsigned long>(getpid()); }

// The launcher's own start, in clock ticks after boot.
long long rt_start_marker() { return process_start_time(getpid()); }

bool rt_append_placeholder(wchar_t* out, size_t capacity, path_placeholder which) {
  switch (which) {
    case path_placeholder::temp: return append_temp(out, capacity);
    case path_placeholder::program: return append_utf16(out, capacity, typed_program);
    case path_placeholder::home: return append_home(out, capacity);
    case path_placeholder::cache_dir: return append_cache_dir(out, capacity);
    default: return false;
  }
}

const char* expansion_failure() {
  static char failure[256];
  path_placeholder which;
  if (!last_failed_placeholder(which)) return "";
  const char* name = path_placeholder_name(which);
  bool no_home = (which == path_placeholder::home || which == path_placeholder::cache_dir) && home_folder() == nullptr;
  if (which == path_placeholder::home && no_home)
    std::snprintf(failure, sizeof failure, "{%s} has no value: $HOME is not a full path and the password database "
                                           "has no home for this user", name);
  else if (which == path_placeholder::cache_dir && no_home)
    std::snprintf(failure, sizeof failure, "{%s} has no value: neither $XDG_CACHE_HOME nor $HOME is a full path "
                                           "and the password database has no home for this user", name);
  else if (which == path_placeholder::time)
    std::snprintf(failure, sizeof failure, "{%s} does not expand: $%s is not a number, or /proc cannot be read", name,
                  marker_start);
  else if (which == path_placeholder::pid)
    std::snprintf(failure, sizeof failure, "{%s} does not expand: $%s is not a number", name, marker_parent);
  else
    std::snprintf(failure, sizeof failure, "{%s} does not expand: its value is too long or not UTF-8", name);
  return failure;
}

void set_temp_folder(const char* folder) { temp_folder = folder; }
