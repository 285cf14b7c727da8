// The child's hand-off to the packaged application's main DLL.
#pragma once

// Loads main_dll_path with target_dir on the DLL search path and returns what
// its run_code export returns. Failures end the process with their report.
int hand_off_to_main_dll();
