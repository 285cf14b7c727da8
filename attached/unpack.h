// The entry loop: reads the entry records of the attached data and, in the
// parent role, writes each one as a file under target_dir.
#pragma once

#include <cstddef>

inline constexpr size_t entry_name_capacity = 1024;
inline constexpr size_t entry_path_capacity = 4096;
inline constexpr size_t main_dll_path_capacity = 1024;
inline constexpr size_t write_chunk_size = 32768;
inline constexpr size_t created_dirs_limit = 1024;

extern wchar_t entry_name[entry_name_capacity];
extern wchar_t entry_path[entry_path_capacity];
extern wchar_t main_dll_path[main_dll_path_capacity];

enum class launch_role { parent, child };

// Parent: writes every entry, closes the reader at the terminator and returns.
// Child: returns as soon as main_dll_path is set, with the reader still open;
// a child whose list holds no entry ends with a fatal report.
void unpack_attached_data(launch_role role);

// Makes sure every directory above the file path exists.
bool create_containing_dirs(const wchar_t* file_path);
// Makes sure one directory exists, remembering it in created_dirs.
bool ensure_directory(const wchar_t* directory);
