// Names as the Linux launcher's reports show them, in the packer's form
// (packer/text/shown_text.h): a name (a path, an entry, a variable's value)
// may hold anything but NUL, and a terminal takes some characters as
// commands. Ordinary UTF-8 is shown as it is; each byte of a control
// character (U+0000 to U+001F, U+007F, and U+0080 to U+009F, which some
// terminals take as the start of an escape sequence) and each byte that is
// not part of valid UTF-8 is shown as \xNN (two lower-case hex digits).
#pragma once

#include <cstddef>

// The most bytes a name of length bytes takes once shown.
constexpr size_t shown_name_capacity(size_t length) { return 4 * length + 1; }
// Writes name as shown into out (capacity bytes, with its terminator),
// cutting it where it does not fit; the shown length.
size_t show_name(char* out, size_t capacity, const char* name);
