// A run's hold on its folder that every process on the machine can test,
// whatever its PID namespace: a shared flock on the folder's lock file
// (format/linux_image.h), by a handle the program inherits. A run's process
// id and start time, which name its folder, mean nothing outside the run's
// own PID namespace; a lock means the same everywhere.
#pragma once

// hold_run_folder's answer when a sweep removed the folder before the lock
// was taken: the caller makes the folder again.
constexpr int run_folder_swept = -2;

// Makes the lock file new in folder (a handle to a folder this run just
// made) and holds it shared for as long as the returned handle, or a copy
// of it, is open. The handle is left open across execve: the program, and
// whatever it starts, hold the folder with it. -1 when the file system
// keeps no locks (the file is removed again: the folder is judged by its
// name); run_folder_swept; a fatal report when the file cannot be made.
int hold_run_folder(int folder, const char* folder_path);

// The locks a sweep holds on a folder while it removes it.
struct folder_claim {
  int lock = -1;
  int stamp = -1;
};

// True when no run holds folder, which is then held exclusively through
// claim until release_claim. A folder without its lock file is held by the
// run its name names (ended_by_name false); one whose run is over gets a
// lock file here first, so that a run making it now sees the claim.
bool claim_folder(int folder, bool ended_by_name, folder_claim& claim);
// True when no run holds folder through its lock file (or it has none),
// which is then held exclusively through lock (-1 when there is none).
bool claim_lock_file(int folder, int& lock);
void release_claim(folder_claim& claim);
// Makes folder's lock file, unheld, when it has none: a folder moved aside
// while a program still holds its stamp is judged by its locks from then on.
void leave_lock_file(int folder);
