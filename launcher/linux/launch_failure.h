// Why a program could not start. execve gives ENOENT as well when the
// program is there but what the kernel needs to start it is not: the
// loader an ELF program names (PT_INTERP), or the interpreter a "#!" line
// names; the report names that file, as a shell would say "not found".
#pragma once

// Reports the failed start of the program at main_path with execve's error:
// a missing loader or interpreter by its name, with exit code 127; any
// other failure as "Error, couldn't launch child ([Error %d] %s)".
[[noreturn]] void report_launch_failure(const char* main_path, int error);
