// The install tests' main DLL: prints the two data files packed with it and
// its arguments, and ends with exit code 3.
#include <windows.h>

#include <string>

namespace {

void print(const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// A file below the folder this DLL was unpacked into.
std::string packed_file(const std::wstring& name) {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&packed_file), &self);
  wchar_t path[MAX_PATH];
  std::wstring folder(path, GetModuleFileNameW(self, path, MAX_PATH));
  folder.resize(folder.find_last_of(L'\\') + 1);
  HANDLE file = CreateFileW((folder + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  char buffer[256];
  DWORD got = 0;
  ReadFile(file, buffer, sizeof buffer, &got, nullptr);
  CloseHandle(file);
  return std::string(buffer, got);
}

}  // namespace

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv) {
  print("notes: " + packed_file(L"notes.txt") + "\n");
  print("message: " + packed_file(L"data\\message.txt") + "\n");
  for (int i = 1; i < argc; ++i) {
    char argument[256];
    const int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, argument, sizeof argument, nullptr, nullptr);
    print("argument: " + std::string(argument, size > 0 ? size - 1 : 0) + "\n");
  }
  return 3;
}
