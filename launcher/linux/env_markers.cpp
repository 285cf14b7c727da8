#include "launcher/linux/env_markers.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "launcher/linux/utf.h"
#include "launcher/common/platform.h"
#include "launcher/common/report_texts.h"

wchar_t* get_env_marker(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') return nullptr;
  size_t capacity = std::strlen(value) + 1;  // UTF-16 never takes more units than UTF-8 bytes
  auto* copy = static_cast<wchar_t*>(rt_alloc(capacity * sizeof(wchar_t)));
  if (copy == nullptr) return nullptr;
  // The append starts at the existing terminator, so fresh memory needs one first.
  copy[0] = L'\0';
  if (append_utf16(copy, capacity, value)) return copy;
  rt_free(copy);
  return nullptr;
}

void set_env_marker(const char* name, const wchar_t* value) {
  size_t units = 0;
  while (value[units] != L'\0') ++units;
  size_t capacity = 3 * units + 1;  // a unit takes at most 3 bytes, a pair 4
  auto* narrow = static_cast<char*>(rt_alloc(capacity));
  if (narrow == nullptr) fatal_error(report_no_memory);
  narrow[0] = '\0';
  if (append_utf8(narrow, capacity, value)) set_env_marker_bytes(name, narrow);
  rt_free(narrow);
}

void set_env_marker_bytes(const char* name, const char* value) {
  if (setenv(name, value, 1) != 0) fatal_error(report_no_memory);
}

void unset_env_marker(const char* name) { unsetenv(name); }

void set_application_variables(const char* typed) {
  static char image[4097];
  // readlink adds no terminator, so one byte stays free for it.
  ssize_t length = readlink("/proc/self/exe", image, sizeof image - 1);
  if (length > 0) {
    image[length] = '\0';
    char* cut = std::strrchr(image, '/');
    // /opt/app/run becomes /opt/app, while /run keeps its slash and becomes /.
    if (cut != nullptr) *(cut == image ? cut + 1 : cut) = '\0';
    set_env_marker_bytes(marker_directory, image);
  }
  set_env_marker_bytes(marker_original_argv0, typed);
}
