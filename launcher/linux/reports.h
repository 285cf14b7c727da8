// The Linux launcher's fatal reports: one line on standard error and exit
// code 2 (fatal_error, in launcher/common/platform.h, the same). A report
// made while the run's own folder exists removes the folder first; a report
// made on one thread of several is written once, by the first.
#pragma once

// Every path or name a report holds is shown escaped (launcher/linux/shown_name.h).

// "Error, failed to open '%s' for writing." with the entry's path, and the
// system's reason for error before the period (none for 0).
[[noreturn]] void fatal_open_error(const char* entry_path, int error = 0);
// "Error, failed to open folder '%s' ([Error %d] %s)." for a folder the run's
// folder is made in.
[[noreturn]] void fatal_folder_error(const char* folder, int error);
// "Error, couldn't move unpacked files into place ([Error %d] %s)."
[[noreturn]] void fatal_move_error(int error);
// "Error, couldn't read image file '%s' ([Error %d] %s).", saying for EACCES
// that its user may run it but not read it.
[[noreturn]] void fatal_unreadable_image(const char* path, int error);
// A shell's exit code for a program not found: a program whose loader or
// interpreter is missing.
constexpr int not_found_exit_code = 127;
// The text before the path, the path and the text after it (which ends the
// line), with exit code 2 or the one given.
[[noreturn]] void fatal_path_error(const char* before, const char* path, const char* after, int exit_code = 2);
// "%s ([Error %d] %s)" with the system's text for the error number.
[[noreturn]] void fatal_error_with_code(const char* message, int error);
// "Error, couldn't runtime expand spec '%s': %s." with the spec itself and
// what did not expand (no ": %s" when reason is empty).
[[noreturn]] void fatal_expand_error(const wchar_t* spec, const char* reason);

// From here on a fatal report removes the folder name in the folder parent
// (both held open as handles), before it reports; disarm_folder_removal ends that.
void arm_folder_removal(int parent, int folder, const char* name);
void disarm_folder_removal();
// Around each call that makes an entry in the armed folder (a file, a link,
// a folder): the first report waits for the calls under way before it
// removes the folder, and a thread that begins one after it waits for the
// process to end, so that nothing is made there after the removal.
void begin_making_entry();
void end_making_entry();
