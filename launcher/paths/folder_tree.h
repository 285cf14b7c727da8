// Whole folders on disk: whether one is a real folder, whether a run holds
// it, and its removal. Links are never followed.
#pragma once

#include <cstddef>

// True when file attributes are a folder's, not a link's (a junction or a
// symbolic link).
bool is_folder_not_link(unsigned long attributes);
// True when path is a folder, not a link.
bool is_real_folder(const wchar_t* path);
// True when something stands at path that is not such a folder: a file or a link.
bool is_anything_but_a_folder(const wchar_t* path);

// Keeps the folder open without sharing its deletion until the process ends,
// so that nobody removes or renames it meanwhile (folder_in_use then holds).
// False when it cannot be opened.
bool hold_folder(const wchar_t* path);

// True while some process holds the folder (hold_folder).
bool folder_in_use(const wchar_t* path);

// Removes the folder in path with everything below it, from the deepest
// folder up, working in path itself (capacity counts its units), so that
// names nesting hundreds of folders need no more. A link inside is removed
// as a link or left, never followed. Gives up at the first thing that cannot
// be removed; path holds the folder again on return.
bool remove_folder_tree(wchar_t* path, size_t capacity);
