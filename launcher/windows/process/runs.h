// Runs told apart by the process that made them: a folder named with a
// process id and that process's start marker (a FILETIME) belongs to a live
// run only while a process with that id runs that started no later.
#pragma once

#include <cstddef>

// A FILETIME as one count of 100 ns units since 1601-01-01 UTC.
long long filetime_value(unsigned long low, unsigned long high);

// The current time as a FILETIME count: 100 ns units since 1601-01-01 UTC.
long long current_filetime();

// True when a process with this id runs that was started no later than
// start. Whatever cannot be told for sure counts as live.
bool run_is_live(unsigned long pid, long long start);

// Appends "<this process's id>_<time>" to buffer (launcher/common/run_names.h);
// false when it does not fit.
bool append_run_suffix(wchar_t* buffer, size_t capacity, long long time);
