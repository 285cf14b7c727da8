// The grammar of a path spec and the placeholders both platforms expand
// alike; the platform gives the separator and the other placeholders' values
// (launcher/common/platform.h).
#include "launcher/common/path_spec.h"

#include "format/path_placeholders.h"
#include "launcher/common/bounded_text.h"
#include "launcher/common/build_settings.h"
#include "launcher/common/env_marker_names.h"
#include "launcher/common/platform.h"

namespace {

// A name longer than this can name no placeholder.
constexpr size_t name_capacity = 1024;

// The placeholder that name names; false for none.
bool look_up(const wchar_t* name, path_placeholder& which) {
  for (size_t i = 0; i < path_placeholder_count; ++i)
    if (wide_equal_ascii_ignoring_case(name, path_placeholder_names[i])) {
      which = static_cast<path_placeholder>(i);
      return true;
    }
  return false;
}

// The index of text's last folder separator, or -1.
long long last_folder_separator(const wchar_t* text) {
  const wchar_t separator = rt_folder_separator();
  long long cut = -1;
  for (long long i = 0; text[i] != L'\0'; ++i)
    if (text[i] == separator) cut = i;
  return cut;
}

// {PROGRAM_BASE} and {PROGRAM_DIR}: {PROGRAM} appended, then the appended text
// is trimmed.
bool append_program_part(wchar_t* out, size_t capacity, path_placeholder which) {
  size_t used = wide_length(out);
  if (!rt_append_placeholder(out, capacity, path_placeholder::program)) return false;
  wchar_t* appended = out + used;
  size_t length = wide_length(appended);
  if (which == path_placeholder::program_base) {
    if (length >= 4 && rt_equal_ignoring_ascii_case(appended + length - 4, L".exe")) appended[length - 4] = L'\0';
  } else {
    long long cut = last_folder_separator(appended);
    if (cut >= 0) appended[cut] = L'\0';
  }
  return true;
}

// Appends a run marker's value when it holds digits only; false for a marker
// with any other character. Frees value.
bool append_digit_marker(wchar_t* out, size_t capacity, wchar_t* value) {
  bool digits = true;
  for (const wchar_t* c = value; *c != L'\0'; ++c) digits = digits && *c >= L'0' && *c <= L'9';
  bool ok = digits && wide_append(out, capacity, value);
  rt_free(value);
  return ok;
}

// {PID}: the id of the run's first process, which its child inherits as a
// marker; this process's own otherwise.
bool append_pid(wchar_t* out, size_t capacity) {
  if (wchar_t* marker = get_env_marker(marker_parent)) return append_digit_marker(out, capacity, marker);
  return wide_append_decimal(out, capacity, static_cast<long long>(rt_process_id()));
}

// {TIME}: the run's start marker, taken once and handed on as a marker, so
// that every expansion of the run, and its child's, names the same folder.
bool append_time(wchar_t* out, size_t capacity) {
  if (wchar_t* marker = get_env_marker(marker_start)) return append_digit_marker(out, capacity, marker);
  long long started = rt_start_marker();
  if (started < 0) return false;
  wchar_t text[24] = {};
  wide_append_decimal(text, 24, started);
  set_env_marker(marker_start, text);
  return wide_append(out, capacity, text);
}

bool append_placeholder(wchar_t* out, size_t capacity, path_placeholder which) {
  switch (which) {
    case path_placeholder::pid: return append_pid(out, capacity);
    case path_placeholder::time: return append_time(out, capacity);
    case path_placeholder::program_base:
    case path_placeholder::program_dir: return append_program_part(out, capacity, which);
    // The build settings as the packer wrote them ({IMAGE_ID} does not
    // expand in an image without one).
    case path_placeholder::company: return wide_append(out, capacity, build_company());
    case path_placeholder::product: return wide_append(out, capacity, build_product());
    case path_placeholder::version: return wide_append(out, capacity, build_version());
    case path_placeholder::image_id: return build_image_id()[0] != L'\0' && wide_append(out, capacity, build_image_id());
    default: return rt_append_placeholder(out, capacity, which);
  }
}

}  // namespace

void remove_trailing_separators(wchar_t* out, size_t first) {
  const wchar_t separator = rt_folder_separator();
  size_t length = wide_length(out);
  while (length > first + 1 && out[length - 1] == separator) out[--length] = L'\0';
}

bool spec_is_reused(const wchar_t* spec) {
  bool inside = false;
  wchar_t name[name_capacity];
  for (; *spec != L'\0'; ++spec) {
    if (*spec == L'{') {
      inside = true;
      name[0] = L'\0';
    } else if (*spec == L'}' && inside) {
      inside = false;
      path_placeholder which;
      if (look_up(name, which) && (which == path_placeholder::pid || which == path_placeholder::time)) return false;
    } else if (inside && !wide_append_char(name, name_capacity, *spec)) {
      inside = false;  // too long to name a placeholder
    }
  }
  return true;
}

void placeholder_spec(wchar_t (&spec)[placeholder_spec_capacity], path_placeholder which) {
  size_t at = 0;
  spec[at++] = L'{';
  for (const char* c = path_placeholder_name(which); *c != '\0' && at + 2 < placeholder_spec_capacity; ++c)
    spec[at++] = static_cast<wchar_t>(*c);
  spec[at++] = L'}';
  spec[at] = L'\0';
}

static bool failed_on_placeholder = false;
static path_placeholder failed_placeholder = path_placeholder::temp;

bool last_failed_placeholder(path_placeholder& which) {
  which = failed_placeholder;
  return failed_on_placeholder;
}

bool expand_path_spec(wchar_t* out, const wchar_t* spec, size_t capacity) {
  failed_on_placeholder = false;
  if (capacity == 0) return false;
  out[0] = L'\0';
  bool inside = false;
  wchar_t name[name_capacity];
  for (; *spec != L'\0'; ++spec) {
    wchar_t c = *spec;
    if (c == L'{') {
      inside = true;
      name[0] = L'\0';
    } else if (c == L'}' && inside) {
      inside = false;
      path_placeholder which;
      if (!look_up(name, which)) return false;
      if (!append_placeholder(out, capacity, which)) {
        failed_on_placeholder = true;
        failed_placeholder = which;
        return false;
      }
      if (which == path_placeholder::temp || which == path_placeholder::home || which == path_placeholder::cache_dir)
        remove_trailing_separators(out, 0);
    } else if (inside) {
      // A name longer than its buffer can name no placeholder.
      if (!wide_append_char(name, name_capacity, c)) return false;
    } else if (!wide_append_char(out, capacity, c)) {  // a '}' outside a placeholder is literal text
      return false;
    }
  }
  return true;
}
