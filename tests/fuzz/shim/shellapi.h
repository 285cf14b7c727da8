// Host stand-in: command line splitting and the shell's file operation.
#pragma once

#include "windows.h"

#define FO_DELETE 3u
#define FOF_SILENT 0x4u
#define FOF_NOCONFIRMATION 0x10u
#define FOF_NOERRORUI 0x400u

struct SHFILEOPSTRUCTW {
  HWND hwnd;
  UINT wFunc;
  PCWSTR pFrom;
  PCWSTR pTo;
  WORD fFlags;
  BOOL fAnyOperationsAborted;
  LPVOID hNameMappings;
  PCWSTR lpszProgressTitle;
};

// Splits by the platform's rules (fake_system.cpp); one block, released with LocalFree.
LPWSTR* CommandLineToArgvW(LPCWSTR command_line, int* count);
int SHFileOperationW(SHFILEOPSTRUCTW* operation);
