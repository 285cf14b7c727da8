// UTF-16 (the launcher's wide characters) to UTF-8 (what the system takes)
// and back, into fixed buffers: all of the text or nothing, never past the
// capacity, which counts the terminator.
#pragma once

#include <cstddef>

// Appends text, UTF-16, as UTF-8 at the end of what out holds. False when a
// surrogate is unpaired or it does not fit.
bool append_utf8(char* out, size_t capacity, const wchar_t* text);
// Appends text, UTF-8, as UTF-16 at the end of what out holds. False when
// text is not valid UTF-8 or it does not fit.
bool append_utf16(wchar_t* out, size_t capacity, const char* text);
