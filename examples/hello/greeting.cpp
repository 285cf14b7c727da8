// A helper DLL of the example application. It ships in the package's lib
// folder and is loaded by hello.dll at run time, by its full path.
#include <windows.h>

extern "C" __declspec(dllexport) const wchar_t* greeting() {
  return L"Hello from lib\\greeting.dll, loaded from the target folder.";
}
