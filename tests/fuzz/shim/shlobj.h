// Host stand-in: the user's known folders.
#pragma once

#include "windows.h"

#define CSIDL_LOCAL_APPDATA 0x1c
#define CSIDL_PROFILE 0x28
#define SHGFP_TYPE_CURRENT 0

HRESULT SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);
