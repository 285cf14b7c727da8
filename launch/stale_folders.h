// The sweep of target folders that earlier runs left behind: a parent killed
// from outside, a crash, or a fatal report leaves its folder in the temp
// folder, and a later parent removes it while its own child runs.
//
// A folder is stale when its name is exactly onefile_<pid>_<time> and no
// process with that id runs that was started at or before that time (the
// parent's start marker, a FILETIME); a process id now held by a later
// process means stale. A folder is in use, and kept, while a child holds it
// (hold_target_dir). Links are never followed; other names are never touched.
#pragma once

// Parent: starts the sweep on a thread of its own; nothing on the start-up path waits for it.
void start_stale_folder_sweep();

// Parent: waits until the sweep has ended (it removes a bounded number of folders).
void finish_stale_folder_sweep();

// Child: keeps target_dir open without sharing its deletion for the rest of
// the process, so that no sweep removes the folder of a running application.
void hold_target_dir();
