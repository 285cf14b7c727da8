// The four fatal reports. None of them returns.
#pragma once

#include "launcher/common/platform.h"

// fatal_error (launcher/common/platform.h): the message and a line break on
// standard output; exit code 2.

// "%s ([Error %ld] %s)\n" on standard error with the system's English text
// for the code ("(null)" when it has none); exit code 2.
[[noreturn]] void fatal_error_with_code(const char* message, unsigned long code);
// The text before the path, the path and the text after it (which ends the
// line) on standard error; exit code 2.
[[noreturn]] void fatal_path_error(const char* before, const wchar_t* path, const char* after);
// "Error, failed to open '%ls' for writing.\n" with the entry's path on standard error; exit code 2.
[[noreturn]] void fatal_open_error(const wchar_t* entry_path);
// "Error, couldn't runtime expand spec '%ls'.\n" with the spec itself on
// standard error, then a stop without report.
[[noreturn]] void fatal_expand_error(const wchar_t* spec);

// Reports of worker threads. While deferral is on, a fatal report made on any
// thread but the one that turned it on is not written: the first one is kept
// (the others are dropped) and the thread that made it ends. The thread that
// turned deferral on waits for its workers, turns it off, and then writes the
// kept report and ends the process as that report would have.
void defer_worker_reports();
// True once a worker's report is kept: the other workers stop early.
bool worker_report_kept();
// Turns deferral off and, when a report was kept, writes it and ends the process.
void end_deferral_and_report();

// Called by an interrupt that ends the run, before its handler removes the
// run's folder: a fatal report made after it (a file the removal took away
// under the unpacking) is not written, and its thread waits for the process
// to end as interrupted.
void hold_reports_for_interrupt();
