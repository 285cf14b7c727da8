// Where a run's folder may go: programs must be able to run from it, and a
// folder on a mount that forbids it (noexec, as a hardened /tmp or $TMPDIR
// is) is found before anything is unpacked, through statvfs.
//
// For a spec that begins with {TEMP} (the default one), a {TEMP} on such a
// mount gives way to the first of these that exists, is a folder and lets
// programs run: /tmp, $XDG_RUNTIME_DIR (a full path), {CACHE_DIR} (made
// when it is missing and its parent is there). A place that appears twice
// is tried once.
#pragma once

// Checks the folder the target folder goes in (the nearest one that exists
// of the target's path). True when {TEMP} now stands for another place, and
// the spec is to be expanded again. A fatal report when none serves, naming
// each place tried and why, or when a spec without {TEMP} first names a
// folder on such a mount.
bool move_run_place(const wchar_t* spec, const char* target_path);

// For a reused folder: a fatal report when the folder open as folder (the
// target's parent) is on a mount that forbids running programs.
void check_reused_place(int folder, const char* target_path);
