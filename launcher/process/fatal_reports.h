// The four fatal reports. None of them returns.
#pragma once

// The message and a line break on standard output; exit code 2.
[[noreturn]] void fatal_error(const char* message);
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
