// How `quarne-pack.exe selftest` and the small applications it packs talk:
// the variables the selftest sets for a run, and the report an application
// writes. Plain constants, read by both sides.
#pragma once

namespace quarne::selftest {

// The file an application writes its report to; without it, it writes none.
inline constexpr const wchar_t* report_variable = L"QUARNE_SELFTEST_REPORT";
// The exit code an application ends with, in decimal (0 without it).
inline constexpr const wchar_t* exit_code_variable = L"QUARNE_SELFTEST_EXIT";
// A file the DLL main reads, named relative to its own folder.
inline constexpr const wchar_t* read_file_variable = L"QUARNE_SELFTEST_READ";

// The plug-in the DLL main loads by its bare name.
inline constexpr const wchar_t* plugin_name = L"selftest_plugin.dll";

// The report: UTF-16 lines "key=value\n", one per key, "arg" once per
// argument in order. A value holds no line end.
inline constexpr const wchar_t* command_line_key = L"command_line";  // GetCommandLineW
inline constexpr const wchar_t* argument_key = L"arg";               // the DLL main's argv
inline constexpr const wchar_t* module_key = L"module";              // the main's own file
inline constexpr const wchar_t* show_key = L"show";                  // the show state, empty when none was given
inline constexpr const wchar_t* title_key = L"title";                // the start-up title
inline constexpr const wchar_t* plugin_key = L"plugin";              // the plug-in's file, empty when none loaded
inline constexpr const wchar_t* read_key = L"read";                  // what the file to read holds (up to 255 bytes)

}  // namespace quarne::selftest
