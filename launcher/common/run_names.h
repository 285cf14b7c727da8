// The name of a run: "<pid>_<time>", a process id and its start marker,
// which together name one run even after the id has been given to another
// process. Folders of runs carry it after a prefix ("onefile_", or a reused
// folder's name and an infix); what the marker counts, and whether that run
// still lives, is the platform's.
#pragma once

#include <cstddef>
#include <cstdint>

struct run_name {
  uint32_t pid;
  long long start;
};

// Reads "<pid>_<time>" at text: a process id of at most
// process_id_max_digits digits and 32 bits, an underscore, a start marker of
// at most start_time_max_digits digits that fits a signed 64-bit count.
// Returns where it ends, or nullptr when text does not start so.
const wchar_t* read_run_name(const wchar_t* text, run_name& run);

// Appends "<pid>_<start>" to what buffer holds; false when it does not fit.
bool append_run_name(wchar_t* buffer, size_t capacity, unsigned long pid, long long start);

// The longest run name: the digits, the underscore and a terminator.
inline constexpr size_t run_name_capacity = 10 + 1 + 19 + 1;
