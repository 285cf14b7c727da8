// What each application that `quarne-pack.exe selftest` packs does: it
// writes down what it was given (packer/commands/selftest_protocol.h) and
// ends with the exit code it was asked for.
#pragma once

#include <windows.h>

// Writes the report for the main in module (the program itself: nullptr),
// with argv when the main is handed one, loading the plug-in when asked.
// Returns the exit code to end with.
int report_run(HMODULE module, int argc, wchar_t** argv, bool load_plugin);
