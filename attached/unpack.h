// The entry loop: reads the entry records of the attached data and, in the
// parent role, writes each one as a file under target_dir.
#pragma once

#include <cstddef>

#include "format/attached_data.h"
#include "process/launch_role.h"
#include "process/target_dir.h"

inline constexpr size_t entry_name_capacity = entry_name_max_units + 1;
inline constexpr size_t entry_path_capacity = entry_path_max_units + 1;
inline constexpr size_t main_dll_path_capacity = main_dll_path_max_units + 1;
static_assert(entry_path_capacity == target_dir_capacity, "an entry's path holds at most what the target folder may");

extern wchar_t entry_name[entry_name_capacity];
extern wchar_t entry_path[entry_path_capacity];
extern wchar_t main_dll_path[main_dll_path_capacity];

// Parent: writes every entry, closes the reader at the terminator and returns.
// Child: returns as soon as main_dll_path is set, with the reader still open;
// a child whose list holds no entry ends with a fatal report.
void unpack_attached_data(launch_role role);

// Forgets the folders the entry loop knows to exist, so that a new run in the
// same process (a test or the fuzzer) starts as a process does.
void forget_created_dirs();
