// Whole folders, walked and removed by handle: every name is opened relative
// to its folder's handle without following a link, so a link inside a tree
// is removed as a link and never leads the walk out of the tree.
#pragma once

#include <dirent.h>

// A listing of the folder open as folder, from its first name (its own
// handle: the folder's stays open and its position untouched); nullptr when
// it cannot be read. Release with closedir.
DIR* list_folder(int folder);

// Removes everything inside the folder open as folder (a handle to it, which
// stays open). False when something could not be removed.
bool empty_folder(int folder);
// Removes the folder name inside parent (a handle) and everything in it; a
// link of that name is removed itself. False when something stays.
bool remove_folder_at(int parent, const char* name);
