#include "launcher/windows/paths/long_path.h"

#include "launcher/common/bounded_text.h"

// True when the names after the root (from rest on) are all ones the system
// takes as they are: none empty, "." or "..", none ending in a dot or a
// space, no "/" anywhere.
static bool names_taken_as_they_are(const wchar_t* rest) {
  for (;;) {
    const wchar_t* end = rest;
    while (*end != L'\0' && *end != L'\\') {
      if (*end == L'/') return false;
      ++end;
    }
    if (end == rest || end[-1] == L'.' || end[-1] == L' ') return false;  // also "." and ".."
    if (*end == L'\0') return true;
    rest = end + 1;
  }
}

const wchar_t* long_path(wchar_t* buffer, size_t capacity, const wchar_t* path) {
  bool drive = ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) && path[1] == L':' &&
               path[2] == L'\\';
  bool share = path[0] == L'\\' && path[1] == L'\\' && path[2] != L'?' && path[2] != L'.' && path[2] != L'\0';
  if (drive && (path[3] == L'\0' || names_taken_as_they_are(path + 3))) {
    buffer[0] = L'\0';
    if (wide_append(buffer, capacity, L"\\\\?\\") && wide_append(buffer, capacity, path)) return buffer;
  } else if (share && names_taken_as_they_are(path + 2)) {
    buffer[0] = L'\0';
    if (wide_append(buffer, capacity, L"\\\\?\\UNC\\") && wide_append(buffer, capacity, path + 2)) return buffer;
  }
  return path;
}
