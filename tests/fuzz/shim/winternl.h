// Host stand-in: the native API's types for opening a file relative to a folder.
#pragma once

#include "windows.h"

#define NTAPI
using USHORT = std::uint16_t;
using ACCESS_MASK = DWORD;
struct UNICODE_STRING {
  USHORT Length, MaximumLength;
  wchar_t* Buffer;
};
struct OBJECT_ATTRIBUTES {
  ULONG Length;
  HANDLE RootDirectory;
  UNICODE_STRING* ObjectName;
  ULONG Attributes;
  void* SecurityDescriptor;
  void* SecurityQualityOfService;
};
struct IO_STATUS_BLOCK {
  void* Pointer;
  std::uintptr_t Information;
};
#define OBJ_CASE_INSENSITIVE 0x40u
#define FILE_OPEN 1u
#define FILE_OPEN_REPARSE_POINT 0x00200000u
#define FILE_OPEN_FOR_BACKUP_INTENT 0x00004000u
#define FILE_SYNCHRONOUS_IO_NONALERT 0x20u
