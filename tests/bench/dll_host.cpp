// The reference for the packaged application's start-up: a plain host that
// loads a main DLL where it lies, with nothing unpacked, and calls its
// run_code the way the launcher's child does.
// Usage: dll_host FULL_PATH_OF_DLL [ARGUMENTS...]
// run_code sees argv[0] = this program's path, then ARGUMENTS; its result is
// the exit code.
#include <windows.h>

#include <cstdio>

using run_code_function = int (*)(int, wchar_t**);

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: dll_host FULL_PATH_OF_DLL [ARGUMENTS...]\n");
    return 2;
  }
  HMODULE dll = LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (dll == nullptr) {
    std::fprintf(stderr, "dll_host: cannot load the DLL (error %lu)\n", GetLastError());
    return 3;
  }
  auto run_code = reinterpret_cast<run_code_function>(reinterpret_cast<void*>(GetProcAddress(dll, "run_code")));
  if (run_code == nullptr) {
    std::fprintf(stderr, "dll_host: the DLL exports no run_code\n");
    return 4;
  }
  argv[1] = argv[0];
  return run_code(argc - 1, argv + 1);
}
