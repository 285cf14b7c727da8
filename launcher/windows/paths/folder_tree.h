// Whole folders on disk: whether one is a real folder, whether a run holds
// it, and its removal. Links are never followed: a folder is walked and
// removed by handle, each entry opened relative to the folder that lists it
// and as itself (a link as the link), so that nothing swapped in between a
// listing and an open is ever gone through.
#pragma once

#include <cstddef>

// True when file attributes are a folder's, not a link's (a junction or a
// symbolic link).
bool is_folder_not_link(unsigned long attributes);
// True when path is a folder, not a link.
bool is_real_folder(const wchar_t* path);
// True when something stands at path that is not such a folder: a file or a link.
bool is_anything_but_a_folder(const wchar_t* path);

// The folder at path itself, opened with access (and the right to read its
// attributes), sharing reading and writing but never its removal or
// renaming while open; null when it cannot be opened, or when it is a link
// or no folder, as the handle shows it and as the path's own attributes do
// (on a system that follows a link in the open). Every folder the launcher
// walks or checks is opened here, so paths are given to the system in one place.
void* open_folder_itself(const wchar_t* path, unsigned long access);

// True when path is a real folder owned by this user (read on the handle).
bool is_users_own_folder(const wchar_t* path);

// Keeps the folder open without sharing its deletion until the process ends,
// so that nobody removes or renames it meanwhile (folder_in_use then holds).
// The handle (which may read the folder's security), or null when it cannot
// be opened.
void* hold_folder(const wchar_t* path);

// True while some process holds the folder (hold_folder).
bool folder_in_use(const wchar_t* path);

// Removes the folder at path with everything below it, by handle, when it is
// a real folder owned by this user; another user's folder, a link or a
// file at path is left alone. Below it, a link is removed as the link (what
// it points to is never touched) or, where the system cannot open it as
// itself, left; files that cannot go now are left. Gives up at the first
// folder that cannot be removed, and below folders nested deeper than the
// walk goes (far deeper than any entry name reaches).
bool remove_folder_tree(const wchar_t* path);

// Renames from to to (MoveFileExW with flags), tried again with growing
// pauses for as long as another process holds what it moves, within a fixed
// total time (launcher/windows/runtime/retry.h): a scanner opens every new program
// file for a moment. False, with the last error, when it did not happen.
bool move_when_free(const wchar_t* from, const wchar_t* to, unsigned long flags);
