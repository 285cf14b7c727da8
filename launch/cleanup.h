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

inline constexpr DWORD child_grace_ms = 5000;
inline constexpr int deletion_retries = 20;
inline constexpr DWORD deletion_pause_ms = 100;

void arm_cleanup();
bool cleanup_is_armed();

// Gives a running child up to 5000 ms to end (terminating it with code 0
// otherwise), then, once armed, deletes target_dir with at most 21 attempts.
void cleanup_target();

// Runs cleanup_target for Ctrl+C, Ctrl+Break, close, logoff and shutdown;
// always returns FALSE so that the default handling ends the process.
BOOL WINAPI console_ctrl_handler(DWORD event);

// Registers console_ctrl_handler; a failure ends the run with its report.
void register_console_ctrl_handler();
