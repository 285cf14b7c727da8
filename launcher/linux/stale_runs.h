// Folders of runs that ended without removing them (the launcher was
// killed): <prefix><pid>_<time> (onefile_ in the folder where runs make
// theirs; beside a reused folder, its name and the staging or retired infix
// of format/reused_folder.h), that no run holds: a folder with its lock file
// (launcher/linux/run_lock.h) once its lock is free, one without (an older
// launcher's) where no process of that id started at that time runs any more.
#pragma once

// Removes, inside folder (a handle), every such folder of a run that ended
// and that this user owns. Each is walked by handle, never through a link.
void sweep_stale_runs(int folder, const char* prefix);
