// Removes a folder and everything in it the way the launcher's cleanup does
// (SHFileOperationW, FO_DELETE, without any user interface), and prints the
// milliseconds that took. Exit code 1 when the folder is still there.
// Usage: remove_folder FOLDER
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: remove_folder FOLDER\n");
    return 2;
  }
  std::wstring from = argv[1];
  from.push_back(L'\0');  // a list of paths ended by an empty one
  SHFILEOPSTRUCTW operation = {};
  operation.wFunc = FO_DELETE;
  operation.pFrom = from.c_str();
  operation.pTo = L"";
  operation.fFlags = FOF_NOERRORUI | FOF_NOCONFIRMATION | FOF_SILENT;
  operation.lpszProgressTitle = L"";
  LARGE_INTEGER frequency, begin, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&begin);
  SHFileOperationW(&operation);
  QueryPerformanceCounter(&end);
  std::printf("%.3f\n", 1000.0 * static_cast<double>(end.QuadPart - begin.QuadPart) / static_cast<double>(frequency.QuadPart));
  return GetFileAttributesW(argv[1]) == INVALID_FILE_ATTRIBUTES ? 0 : 1;
}
