// The DLL main the selftest packs: it reports its arguments, start-up
// settings and the plug-in it loads by bare name, and returns the code asked for.
#include "packer/commands/selftest_apps/report.h"

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv) {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&run_code), &self);
  return report_run(self, argc, argv, true);
}
