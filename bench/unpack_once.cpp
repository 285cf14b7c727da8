// Unpacks one attached data block into a folder with the launcher's own
// reader and entry loop, and prints the time that took in milliseconds.
// Usage: unpack_once BLOCK_FILE TARGET_DIR
// One unpack per process: the entry loop's directory memory lives as long as
// the process, as it does in the launcher.
#include <windows.h>

#include <cstdio>

#include "attached/attached_reader.h"
#include "attached/unpack.h"
#include "launch/launch_state.h"
#include "runtime/bounded_text.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: unpack_once BLOCK_FILE TARGET_DIR\n");
    return 2;
  }
  HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  auto* block = static_cast<const unsigned char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  LARGE_INTEGER size;
  GetFileSizeEx(file, &size);
  // Touch the block first: in the launcher it is part of the already mapped image.
  volatile unsigned sum = 0;
  for (LONGLONG i = 0; i < size.QuadPart; i += 4096) sum = sum + block[i];
  if (!wide_copy(target_dir, argv[2])) return 4;

  LARGE_INTEGER frequency, begin, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&begin);
  open_attached_reader(block, static_cast<uint64_t>(size.QuadPart));
  unpack_attached_data(launch_role::parent);
  QueryPerformanceCounter(&end);
  std::printf("%.3f\n", 1000.0 * static_cast<double>(end.QuadPart - begin.QuadPart) / static_cast<double>(frequency.QuadPart));
  return 0;
}
