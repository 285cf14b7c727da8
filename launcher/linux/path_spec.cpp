// The placeholders' values on Linux (launcher/common/platform.h); the
// grammar around them is the shared path spec's (launcher/common/path_spec.cpp).
#include "launcher/common/path_spec.h"

#include <unistd.h>

#include <cstdlib>

#include "launcher/linux/runs.h"
#include "launcher/linux/utf.h"
#include "launcher/linux/path_values.h"
#include "launcher/common/bounded_text.h"
#include "launcher/common/platform.h"

static const char* typed_program = "";

void set_typed_program(const char* argv0) { typed_program = argv0; }

namespace {

// An environment variable's value when it is a full path (it starts with "/").
const char* full_path_variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? value : nullptr;
}

bool append_temp(wchar_t* out, size_t capacity) {
  const char* temp = full_path_variable("TMPDIR");
  return append_utf16(out, capacity, temp != nullptr ? temp : "/tmp");
}

bool append_home(wchar_t* out, size_t capacity) {
  const char* home = full_path_variable("HOME");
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
