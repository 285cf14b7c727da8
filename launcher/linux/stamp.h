// The stamp of a reused folder on Linux (format/reused_folder.h): what the
// folder must hold, file by file and link by link, with each one's size and
// status change time as written, in nanoseconds since 1970 (st_ctim) where a
// Windows stamp has a FILETIME. Written last; read back at every start.
#pragma once

// Writes the stamp of what folder (a handle) now holds into it, the entry
// main (its path below the folder) first. False when it cannot.
bool write_folder_stamp(int folder, const char* main);
// True when folder holds a stamp of this image and every file and link it
// names is there with the recorded size and time; main receives the first
// entry's path below the folder (capacity bytes).
bool folder_matches_stamp(int folder, char* main, unsigned long capacity);

// Opens the stamp in folder and holds it shared (flock) for as long as the
// returned handle is open, which is not closed on execve: the program holds
// its folder that way. -1 when there is no stamp.
int hold_stamp(int folder);
// True when folder holds the stamp of another build of this product (the
// same company and product, another image id) that no run holds: it is then
// held exclusively through the handle held, for the caller to move it aside.
bool stamp_of_free_other_build(int folder, int& held);
