// Paths handed to the file system in their long form ("\\?\C:\..." or
// "\\?\UNC\server\share\..."), which the system takes as it is, without
// the 260-unit limit of plain paths on a Windows where long paths are not
// enabled (folders fail past 248 units there, files past 259). Every path
// the launcher hands to the file system under its target folder goes
// through here; reports and the application's variables keep the plain form.
#pragma once

#include <cstddef>

// Room for the long form of any path the launcher composes: a path of 4095
// units under the target folder, or a folder beside it with a name of up to
// 259 units, and the longest prefix ("\\?\UNC\" in place of "\\").
constexpr size_t long_path_capacity = 4096 + 260 + 8;

// The long form of path in buffer, or path itself when it has none: a path
// already in long or device form, a path that is not full, or one the
// system would change on the way (a "/", an empty, "." or ".." folder name,
// a name that ends in a dot or a space), which goes as it is and is
// handled as it always was; and a path too long for buffer.
const wchar_t* long_path(wchar_t* buffer, size_t capacity, const wchar_t* path);

template <size_t N>
const wchar_t* long_path(wchar_t (&buffer)[N], const wchar_t* path) { return long_path(buffer, N, path); }
