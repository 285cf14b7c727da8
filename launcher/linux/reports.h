// The Linux launcher's fatal reports: one line on standard error and exit
// code 2 (fatal_error, in launcher/common/platform.h, the same). A report
// made while the run's own folder exists removes the folder first; a report
// made on one thread of several is written once, by the first.
#pragma once

// "Error, failed to open '%s' for writing." with the entry's path.
[[noreturn]] void fatal_open_error(const char* entry_path);
// The text before the path, the path and the text after it (which ends the line).
[[noreturn]] void fatal_path_error(const char* before, const char* path, const char* after);
// "%s ([Error %d] %s)" with the system's text for the error number.
[[noreturn]] void fatal_error_with_code(const char* message, int error);
// "Error, couldn't runtime expand spec '%s'." with the spec itself.
[[noreturn]] void fatal_expand_error(const wchar_t* spec);

// From here on a fatal report removes the folder name in the folder parent
// (both held open as handles), before it reports; disarm_folder_removal ends that.
void arm_folder_removal(int parent, int folder, const char* name);
void disarm_folder_removal();
