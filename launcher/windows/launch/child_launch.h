// Starting the child, waiting for it, and handing its exit code back (parent
// role). The child is the image again for a DLL main, or the unpacked program
// for a program main; it runs in a job that ends it with this process.
#pragma once

#include <windows.h>

// Sets QUARNE_ONEFILE_DIRECTORY (the image's folder, short form) and
// QUARNE_ORIGINAL_ARGV0 (argv[0] as typed) for the application.
void set_application_variables();

// Sets the child's variables and starts the child before the unpacking; it
// waits for the go-ahead that launch_child_and_wait gives (launcher/windows/launch/go_ahead.h).
// Anything that would be reported is left to launch_child_and_wait.
void start_child_early();

// For a program main, once its file is written: sets the child's variables
// and starts the program suspended in the job, to be let go by
// launch_child_and_wait after the unpacking. When it cannot be held so,
// launch_child_and_wait starts it then, reporting what fails.
void start_program_early();

// Sets the child's variables, starts the child (or lets the early one go on), waits for it, releases its
// handle, removes the target directory and returns the child's exit code.
int launch_child_and_wait();

// A program main in a reused folder: starts it from there as a child is
// started, waits for it and returns its exit code (the folder stays).
int run_program_and_wait();

// The report's message for a child that could not be started with error.
const char* launch_failure_message(DWORD error);

// Publishes a running child to the console control handler and waits for it
// without limit. Returns its exit code, or 1 when that cannot be read. The
// caller keeps ownership of process and releases it afterwards.
DWORD wait_for_child(HANDLE process);
