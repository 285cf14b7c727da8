// Runs of a process: a process id with its start time names one run, even
// after the id has been given to another process.
#pragma once

#include <sys/types.h>

// The start time of process id, in clock ticks after the machine's boot (the
// 22nd field of /proc/ID/stat, read as its main thread's
// /proc/ID/task/ID/stat); -1 when there is no such process.
long long process_start_time(pid_t id);
