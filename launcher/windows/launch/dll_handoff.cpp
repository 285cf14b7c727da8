#include "launcher/windows/launch/dll_handoff.h"

#include <windows.h>

#include "format/attached_data.h"
#include "launcher/windows/attached/unpack.h"
#include "launcher/windows/paths/child_command_line.h"
#include "launcher/windows/process/fatal_reports.h"
#include "launcher/windows/process/target_dir.h"
#include "launcher/windows/runtime/arguments.h"
#include "launcher/common/bounded_text.h"
#include "launcher/windows/runtime/runtime.h"
#include "launcher/common/report_texts.h"

using run_code_function = int (*)(int, wchar_t**);

// The process's default DLL search, for the main DLL and for every DLL the
// application loads later by bare name (a plug-in, a delay-loaded library):
// the target folder, the main DLL's own folder, the system folder and the
// folders the application adds itself; never the folder of this image (the
// .exe may sit in a Downloads folder beside anything), the current one or
// PATH. A launcher built with QUARNE_CLASSIC_DLL_SEARCH keeps the platform's
// order (this image's folder and PATH included) for an application that
// needs it; docs/security.md says what that costs.
static void set_application_dll_search() {
#if !QUARNE_CLASSIC_DLL_SEARCH
  if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS))
    fatal_error_with_code("Error, couldn't restrict the DLL search.", GetLastError());
  wchar_t main_folder[main_dll_path_capacity];
  if (wide_copy(main_folder, main_dll_path)) {
    long long cut = wide_last_backslash(main_folder);
    if (cut > 0) main_folder[cut] = L'\0';
    if (cut > 0 && !wide_equal(main_folder, target_dir)) AddDllDirectory(main_folder);
  }
#endif
  AddDllDirectory(target_dir);
}

int hand_off_to_main_dll(int argc, wchar_t** argv) {
  set_application_dll_search();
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
  if (arguments == nullptr) fatal_error_with_code(report_split_failed, GetLastError());
  return hand_off_to_main_dll(count, arguments);
}
