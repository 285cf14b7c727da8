// Starting the main program and waiting for it, for a run in its own folder.
#pragma once

// Starts the program at main_path with this process's arguments 1.. (argv[0]
// is main_path), its standard streams, current folder and environment, and
// waits for it. SIGINT and SIGQUIT are left to the program (the terminal
// sends them to the whole group); SIGTERM and SIGHUP sent to the launcher are
// passed on to it. The program ends when the launcher is killed: it asks the
// kernel for that before anything of it runs.
//
// Returns the program's wait status (waitpid's); a program that cannot be
// started is a fatal report.
int run_program(const char* main_path, int argc, char** argv);

// Ends this process as the status says the program ended: with its exit
// code, or killed by the same signal (without a core dump).
[[noreturn]] void end_like(int status);
