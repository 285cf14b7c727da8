// Unpacks one attached data block into a folder with the launcher's own
// reader and entry loop, and prints the time that took in milliseconds.
//   unpack_once BLOCK_FILE TARGET_DIR      the entry loop, files written
//   unpack_once --decode-only BLOCK_FILE   the same reads, no files (the reader's share)
// One unpack per process: the entry loop's directory memory lives as long as
// the process, as it does in the launcher.
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "launcher/common/attached_reader.h"
#include "launcher/windows/attached/unpack.h"
#include "launcher/windows/process/target_dir.h"
#include "launcher/common/bounded_text.h"
#include "tests/bench/entry_pattern.h"

int wmain(int argc, wchar_t** argv) {
  bool decode_only = argc == 3 && std::wcscmp(argv[1], L"--decode-only") == 0;
  if (argc != 3) {
    std::fprintf(stderr, "usage: unpack_once BLOCK_FILE TARGET_DIR | unpack_once --decode-only BLOCK_FILE\n");
    return 2;
  }
  const wchar_t* block_path = decode_only ? argv[2] : argv[1];
  HANDLE file = CreateFileW(block_path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  auto* block = static_cast<const unsigned char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  LARGE_INTEGER size;
  GetFileSizeEx(file, &size);
  // Touch the block first: in the launcher it is part of the already mapped image.
  volatile unsigned sum = 0;
  for (LONGLONG i = 0; i < size.QuadPart; i += 4096) sum = sum + block[i];
  if (!decode_only && !wide_copy(target_dir, argv[2])) return 4;

  LARGE_INTEGER frequency, begin, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&begin);
  open_attached_reader(block, static_cast<uint64_t>(size.QuadPart));
  if (decode_only) {
    read_entries_in_entry_loop_pattern([](const unsigned char*, size_t) {});
    close_attached_reader();
  } else {
    unpack_attached_data(launch_role::parent);
  }
  QueryPerformanceCounter(&end);
  std::printf("%.3f\n", 1000.0 * static_cast<double>(end.QuadPart - begin.QuadPart) / static_cast<double>(frequency.QuadPart));
  return 0;
}
