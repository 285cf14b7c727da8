// The platform step of the reader: the attached data is a resource of the
// running image (format/attached_data.h). The reader itself works on any byte range.
#include <windows.h>

#include <cstring>

#include "launcher/attached/attached_reader.h"

attached_data find_attached_data() {
  HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(attached_resource_id), MAKEINTRESOURCEA(attached_resource_type));
  HGLOBAL loaded = LoadResource(nullptr, found);
  auto* start = static_cast<const unsigned char*>(LockResource(loaded));
  uint64_t size = SizeofResource(nullptr, found);
  return {start, size};
}

// The frame's next byte in the image file, and the same byte in the mapped
// block, which serves whatever the file does not.
constexpr size_t piece_size = 256 * 1024;
static HANDLE image_file = INVALID_HANDLE_VALUE;
static const unsigned char* mapped_next = nullptr;

static void stop_reading_the_file() {
  if (image_file != INVALID_HANDLE_VALUE) CloseHandle(image_file);
  image_file = INVALID_HANDLE_VALUE;
}

static size_t read_from_image_file(unsigned char* buffer, size_t capacity) {
  size_t done = 0;
  while (done < capacity && image_file != INVALID_HANDLE_VALUE) {
    DWORD got = 0;
    if (!ReadFile(image_file, buffer + done, static_cast<DWORD>(capacity - done), &got, nullptr) || got == 0)
      stop_reading_the_file();
    done += got;
  }
  if (done < capacity) std::memcpy(buffer + done, mapped_next + done, capacity - done);
  mapped_next += capacity;
  return capacity;
}

// The offset in the image file of the mapped byte at address, from the
// section that holds it; 0 when none does.
static uint64_t file_offset_of(const unsigned char* address) {
  auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  uint64_t rva = static_cast<uint64_t>(address - base);
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section)
    if (rva >= section->VirtualAddress && rva - section->VirtualAddress < section->SizeOfRawData)
      return section->PointerToRawData + (rva - section->VirtualAddress);
  return 0;
}

// Opens the image's file at offset, when the bytes there are the mapped ones.
static bool open_image_file_at(uint64_t offset, const unsigned char* expected, size_t count) {
  static wchar_t path[4097];
  if (GetModuleFileNameW(nullptr, path, 4097) == 0 || path[4096] != L'\0') return false;
  image_file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (image_file == INVALID_HANDLE_VALUE) return false;
  unsigned char head[64];
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  DWORD got = 0;
  bool same = SetFilePointerEx(image_file, at, nullptr, FILE_BEGIN) &&
              ReadFile(image_file, head, static_cast<DWORD>(count), &got, nullptr) && got == count &&
              std::memcmp(head, expected, count) == 0 && SetFilePointerEx(image_file, at, nullptr, FILE_BEGIN);
  if (!same) stop_reading_the_file();
  return same;
}

void read_attached_from_image_file(const attached_data& attached) {
  uint64_t offset = file_offset_of(attached.start);
  if (offset == 0) return;
  // The reader stands at the first frame: after the header, and the frame table where there is one.
  const unsigned char* frame = static_cast<const unsigned char*>(attached_reader.input.src);
  uint64_t skipped = static_cast<uint64_t>(frame - attached.start);
  size_t check = attached_reader.input.size < 64 ? attached_reader.input.size : 64;
  if (!open_image_file_at(offset + skipped, frame, check)) return;
  mapped_next = frame;
  read_attached_from(read_from_image_file, piece_size);
}
