// Entry point of the launcher image. The image links no C runtime, so the
// entry splits the command line itself (by the platform's rules, without
// wildcard expansion) and ends the process with the launcher's result.
#include <windows.h>

#include "launcher/windows/launch/launch_sequence.h"
#include "launcher/windows/runtime/arguments.h"
#include "launcher/windows/runtime/runtime.h"

extern "C" [[noreturn]] void launcher_start() {
  int argc = 0;
  wchar_t** argv = rt_split_command_line(GetCommandLineW(), &argc);
  if (argv == nullptr) rt_stop_without_report();
  rt_set_arguments(argc, argv);
  rt_exit(static_cast<unsigned>(run_launcher()));
}
