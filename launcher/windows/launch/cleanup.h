// Removal of the target directory at the end of the parent's run and on
// console interrupts.
#pragma once

#include <windows.h>

// Once true, cleanup_target deletes target_dir. Read and written atomically.
extern volatile LONG cleanup_armed;

// The handler's own handle of the running child, null when there is none.
// The main thread waits on a handle of its own (see child_launch.cpp), so
// whichever thread takes this handle out of child_process, by an atomic
// exchange, is the only one that ever uses or releases it.
extern HANDLE volatile child_process;

// From here on cleanup_target deletes target_dir.
void arm_cleanup();

// Gives a running child a grace period to end (terminating it with code 0
// otherwise), then, once armed, deletes target_dir with a bounded number of
// attempts (see cleanup.cpp).
void cleanup_target();

// Called right before the application is let go: true, and from then on
// the application is running; false when an interrupt came first, and the
// run must end without starting it.
bool claim_application_start();

// Runs cleanup_target for Ctrl+C, Ctrl+Break, close, logoff and shutdown and
// returns FALSE so that the default handling ends the process; for close,
// logoff and shutdown the removal comes first and all of it ends within the
// system's time limit. Registered in a console image, Ctrl+C and Ctrl+Break
// belong to the application once it runs, which shares the console: the
// handler returns TRUE for them and leaves the run alone. Any event before
// the application has started keeps it from starting.
BOOL WINAPI console_ctrl_handler(DWORD event);

// Registers console_ctrl_handler, for a console image as one that leaves
// Ctrl+C and Ctrl+Break to the application; a failure ends the run with its
// report.
void register_console_ctrl_handler();
