// The install tests' main program: prints the notes packed beside it and its
// arguments, and ends with exit code 4.
#include <windows.h>

#include <string>

namespace {

void print(const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t path[MAX_PATH];
  // The arguments are evaluated before the string is built, so path is already filled when its
  // characters are copied.
  std::wstring folder(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
  // Keeps the last backslash: "C:\a\tool.exe" becomes "C:\a\".
  folder.resize(folder.find_last_of(L'\\') + 1);
  HANDLE file = CreateFileW((folder + L"notes.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  char buffer[256];
  DWORD got = 0;
  // If the open failed, got stays 0 and the notes print as empty.
  if (file != INVALID_HANDLE_VALUE) ReadFile(file, buffer, sizeof buffer, &got, nullptr), CloseHandle(file);
  print("tool notes: " + std::string(buffer, got) + "\n");
  for (int i = 1; i < argc; ++i) {
    char narrow[256];
    // With length -1 the count includes the terminating null: "abc" gives 4, so 3 characters are
    // kept. A failed conversion gives 0 and prints as empty.
    int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, narrow, sizeof narrow, nullptr, nullptr);
    print("argument: " + std::string(narrow, n > 0 ? n - 1 : 0) + "\n");
  }
  return 4;
}
