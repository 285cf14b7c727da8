#include "launcher/launch/dll_handoff.h"

#include <windows.h>

#include "format/attached_data.h"
#include "launcher/attached/unpack.h"
#include "launcher/paths/child_command_line.h"
#include "launcher/process/fatal_reports.h"
#include "launcher/process/target_dir.h"
#include "launcher/runtime/arguments.h"
#include "launcher/runtime/runtime.h"

using run_code_function = int (*)(int, wchar_t**);

int hand_off_to_main_dll(int argc, wchar_t** argv) {
  AddDllDirectory(target_dir);
  // Dependencies are searched in the DLL's own folder, the target directory
  // and the system folder only: never the image's folder, the current one or PATH.
  HMODULE module = LoadLibraryExW(main_dll_path, nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS |
                                      LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) fatal_error_with_code("Error, load DLL.", GetLastError());
  auto run_code = reinterpret_cast<run_code_function>(reinterpret_cast<void*>(GetProcAddress(module, main_dll_export)));
  if (run_code == nullptr) fatal_error("Error, DLL entry point not found.");
  return run_code(argc, argv);
}

int hand_off_in_this_process() {
  int count = 0;
  wchar_t** arguments = rt_split_command_line(build_child_command_line(), &count);
  if (arguments == nullptr) fatal_error_with_code("Error, couldn't split the command line.", GetLastError());
  return hand_off_to_main_dll(count, arguments);
}
