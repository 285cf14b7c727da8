// A reused target folder (format/reused_folder.h): made once, checked
// against its stamp at every start, repaired when a file is missing or
// changed, never removed at the end of a run.
#pragma once

#include "launcher/common/attached_reader.h"

// Makes target_dir a complete copy of this image's entries and sets
// main_dll_path: nothing is written when the folder is complete; a missing
// folder is written into a private staging folder beside it, which then moves
// into place in one rename; a damaged one is repaired file by file in place,
// so that other instances running from it go on. Starts of the same image
// take turns. started names the staging folder (this process's start marker).
// The folder stays held (in use) for the rest of the process. Every failure
// ends the run with its report and leaves no folder that a later start would
// take for complete.
void prepare_reused_folder(const attached_data& attached, long long started);

// Before anything in the reused folder at path is believed (held: its open
// handle): it must be this user's, and nobody else may change it; on a
// volume that keeps no permissions, it must lie on the image's own volume.
// Otherwise the run ends with a one-line report.
void refuse_a_folder_not_users_own(const wchar_t* path, void* held);
