// Starting the main program and waiting for it, for a run in its own folder.
#pragma once

// Starts the program at main_path with this process's arguments 1.. (argv[0]
// is main_path), its standard streams, current folder, environment and
// signal mask, and waits for it. Every signal another process sends the
// launcher is passed on to it; what the terminal sends the whole foreground
// group (Ctrl+C, Ctrl+\, Ctrl+Z) reaches it once, from the terminal; a stop
// stops the launcher too. As process 1 of a PID namespace the launcher
// reaps the orphans it is handed until the program ends. The program ends
// when the launcher is killed: it asks the kernel for that before anything
// of it runs.
//
// Returns the program's wait status (waitpid's); a program that cannot be
// started is a fatal report.
int run_program(const char* main_path, int argc, char** argv);

// Ends this process as the status says the program ended: with its exit
// code, or killed by the same signal (without a core dump).
[[noreturn]] void end_like(int status);
