// Removes a folder and everything in it the way the launcher's cleanup does
// (launcher/windows/paths/folder_tree.cpp: by handle, file by file, from the deepest folder up), and
// prints the milliseconds that took. Exit code 1 when the folder is still there.
// Usage: remove_folder FOLDER
#include <windows.h>

#include <cstdio>

#include "launcher/windows/paths/folder_tree.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: remove_folder FOLDER\n");
    return 2;
  }
  LARGE_INTEGER frequency, begin, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&begin);
  remove_folder_tree(argv[1]);
  QueryPerformanceCounter(&end);
  std::printf("%.3f\n", 1000.0 * static_cast<double>(end.QuadPart - begin.QuadPart) / static_cast<double>(frequency.QuadPart));
  return GetFileAttributesW(argv[1]) == INVALID_FILE_ATTRIBUTES ? 0 : 1;
}
