// The example application's main DLL. The launcher loads it from the target
// folder in the child process and calls run_code. It prints what a packaged
// application sees, uses a helper DLL and a data file from its own package,
// and returns the exit code asked for with --exit N (0 by default).
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

void write(DWORD which, const std::wstring& text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
  DWORD written = 0;
  WriteFile(GetStdHandle(which), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

void print(const std::wstring& text) { write(STD_OUTPUT_HANDLE, text); }

int fail(const std::wstring& what, DWORD error) {
  write(STD_ERROR_HANDLE, L"hello: " + what + L" (error " + std::to_wstring(error) + L")\n");
  return 1;
}

std::wstring variable(const wchar_t* name) {
  static wchar_t value[32768];
  DWORD length = GetEnvironmentVariableW(name, value, 32768);
  return length == 0 || length >= 32768 ? L"<unset>" : std::wstring(value, length);
}

// The folder this DLL was loaded from: the target folder of the current run.
std::wstring own_folder() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&own_folder), &self);
  static wchar_t path[32768];
  DWORD length = GetModuleFileNameW(self, path, 32768);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L'\\'));
}

bool parse_exit_code(const wchar_t* text, int* code) {
  wchar_t* end = nullptr;
  long value = std::wcstol(text, &end, 10);
  if (end == text || *end != L'\0') return false;
  *code = static_cast<int>(value);
  return true;
}

}  // namespace

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv) {
  int exit_code = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::wcscmp(argv[i], L"--exit") != 0) continue;
    if (i + 1 == argc || !parse_exit_code(argv[i + 1], &exit_code)) {
      write(STD_ERROR_HANDLE, L"hello: --exit needs a decimal number\n");
      return 2;
    }
    ++i;
  }

  print(L"arguments (" + std::to_wstring(argc) + L"):\n");
  for (int i = 0; i < argc; ++i) print(L"  argv[" + std::to_wstring(i) + L"] = [" + argv[i] + L"]\n");

  print(L"environment:\n");
  for (const wchar_t* name :
       {L"QUARNE_ONEFILE_PARENT", L"QUARNE_ONEFILE_START", L"QUARNE_ONEFILE_DIRECTORY", L"QUARNE_ORIGINAL_ARGV0"})
    print(std::wstring(L"  ") + name + L" = " + variable(name) + L"\n");

  std::wstring folder = own_folder();
  print(L"target folder: " + folder + L"\n");

  // Helper DLLs are loaded by full path; their own dependencies are then
  // searched in their folder and in system32.
  std::wstring library = folder + L"\\lib\\greeting.dll";
  HMODULE helper =
      LoadLibraryExW(library.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (helper == nullptr) return fail(L"cannot load " + library, GetLastError());
  using greeting_function = const wchar_t* (*)();
  auto greeting = reinterpret_cast<greeting_function>(reinterpret_cast<void*>(GetProcAddress(helper, "greeting")));
  if (greeting == nullptr) return fail(L"no export greeting in " + library, GetLastError());
  print(L"greeting: " + std::wstring(greeting()) + L"\n");
  FreeLibrary(helper);

  std::wstring data = folder + L"\\data\\message.txt";
  HANDLE file = CreateFileW(data.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(L"cannot open " + data, GetLastError());
  print(L"data\\message.txt:\n");
  char buffer[4096];
  DWORD got = 0;
  DWORD written = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), buffer, got, &written, nullptr);
  CloseHandle(file);

  print(L"returning " + std::to_wstring(exit_code) + L"\n");
  return exit_code;
}
