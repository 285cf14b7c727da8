// The child's hand-off to the packaged application's main DLL.
#pragma once

// Loads main_dll_path with target_dir on the DLL search path and returns what
// its run_code export returns for argc and argv. Failures end the process
// with their report.
int hand_off_to_main_dll(int argc, wchar_t** argv);

// The same in the process that unpacked (a reused folder): run_code gets the
// command line a child would get, argv[0] the image's full path and empty
// arguments dropped.
int hand_off_in_this_process();
