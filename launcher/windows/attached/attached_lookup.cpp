// The platform step of the reader: the attached data is a resource of the
// running image (format/attached_data.h). The reader itself works on any byte range.
#include <windows.h>

#include <cstring>

#include "launcher/common/attached_reader.h"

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
static image_file_pieces main_pieces = {nullptr, nullptr};

void close_image_file(image_file_pieces& pieces) {
  if (pieces.file != nullptr) CloseHandle(pieces.file);
  pieces.file = nullptr;
}

static size_t read_from_image_file(void* context, unsigned char* buffer, size_t capacity) {
  auto& pieces = *static_cast<image_file_pieces*>(context);
  size_t done = 0;
  while (done < capacity && pieces.file != nullptr) {
    DWORD got = 0;
    if (!ReadFile(pieces.file, buffer + done, static_cast<DWORD>(capacity - done), &got, nullptr) || got == 0)
      close_image_file(pieces);
    done += got;
  }
  if (done < capacity) std::memcpy(buffer + done, pieces.mapped_next + done, capacity - done);
  pieces.mapped_next += capacity;
  return capacity;
}

// The offset in the image file of the mapped byte at address, from the
// section that holds it; 0 when none does.
static uint64_t file_offset_of(const unsigned char* address) {
  auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
  if (base == nullptr) return 0;
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  uint64_t rva = static_cast<uint64_t>(address - base);
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section)
    if (rva >= section->VirtualAddress && rva - section->VirtualAddress < section->SizeOfRawData)
      return section->PointerToRawData + (rva - section->VirtualAddress);
  return 0;
}

// Opens the image's file at the offset of the mapped bytes at expected, when
// the bytes there are the mapped ones.
static bool open_image_file_at(image_file_pieces& pieces, const unsigned char* expected, size_t count) {
  uint64_t offset = file_offset_of(expected);
  if (offset == 0) return false;
  wchar_t path[4097];
  path[4096] = L'\0';  // stays zero unless the name filled the buffer and was cut
  if (GetModuleFileNameW(nullptr, path, 4097) == 0 || path[4096] != L'\0') return false;
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  pieces.file = file;
  unsigned char head[64];
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  DWORD got = 0;
  bool same = SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
              ReadFile(file, head, static_cast<DWORD>(count), &got, nullptr) && got == count &&
              std::memcmp(head, expected, count) == 0 && SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
  if (!same) close_image_file(pieces);
  return same;
}

void read_frame_from_image_file(attached_reader_state& reader, image_file_pieces& pieces) {
  const unsigned char* frame = static_cast<const unsigned char*>(reader.input.src);
  size_t check = reader.input.size < 64 ? reader.input.size : 64;
  if (!open_image_file_at(pieces, frame, check)) return;
  pieces.mapped_next = frame;
  read_from_source(reader, read_from_image_file, &pieces, piece_size);
}

void read_attached_from_image_file(const attached_data&) { read_frame_from_image_file(attached_reader, main_pieces); }
