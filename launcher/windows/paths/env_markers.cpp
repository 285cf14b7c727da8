#include "launcher/windows/paths/env_markers.h"

#include <windows.h>

#include "launcher/common/bounded_text.h"
#include "launcher/windows/runtime/runtime.h"

constexpr size_t name_capacity = 40;
constexpr DWORD value_capacity = 32768;

// Widens an ASCII name one character at a time; a character that does not
// widen to exactly one wide character, or a name that does not fit, ends the run.
static void wide_name(const char* name, wchar_t (&wide)[name_capacity]) {
  wide[0] = L'\0';
  for (; *name != '\0'; ++name) {
    wchar_t c;
    if (!rt_widen_char(*name, &c) || !wide_append_char(wide, name_capacity, c)) rt_stop_without_report();
  }
}

static wchar_t value_buffer[value_capacity];

wchar_t* get_env_marker(const char* name) {
  wchar_t wide[name_capacity];
  wide_name(name, wide);
  DWORD length = GetEnvironmentVariableW(wide, value_buffer, value_capacity);
  if (length == 0 || length > value_capacity - 1) return nullptr;
  auto* copy = static_cast<wchar_t*>(rt_alloc((length + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return nullptr;
  for (DWORD i = 0; i <= length; ++i) copy[i] = value_buffer[i];
  return copy;
}

void set_env_marker(const char* name, const wchar_t* value) {
  wchar_t wide[name_capacity];
  wide_name(name, wide);
  SetEnvironmentVariableW(wide, value);
}

void unset_env_marker(const char* name) {
  wchar_t wide[name_capacity];
  wide_name(name, wide);
  SetEnvironmentVariableW(wide, nullptr);
}
