// The canonical form of an executable's path: two spellings of the same file
// give the same text (links and mapped drives resolved, long-path prefixes
// removed, directories in short form, the file name kept long).
#pragma once

#include <cstddef>

// In place; never fails: a step that cannot be carried out leaves the path as
// it was before that step. capacity counts the terminator.
void normalise_exe_path(wchar_t* path, size_t capacity);
// Rewrites the directory part (everything before the last backslash) in short
// form, in place; a path without backslash is shortened whole.
void shorten_dir_part(wchar_t* path, size_t capacity);
