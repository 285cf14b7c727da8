// A process that only starts and ends (exit code 3): the reference for what
// one more imported DLL costs at start-up. Built twice: empty_process, with
// KERNEL32.dll and the C runtime, and empty_process_shell32, which also
// imports SHELL32.dll (CommandLineToArgvW), as the launcher image did before
// it split its command line itself; what a start pays when it loads SHELL32.dll.
#include <windows.h>
#ifdef IMPORT_SHELL32
#include <shellapi.h>
#endif

int main() {
#ifdef IMPORT_SHELL32
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return 4;
  LocalFree(argv);
#endif
  return 3;
}
