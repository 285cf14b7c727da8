// Host stand-in: the image path of another process.
#pragma once

#include "windows.h"

DWORD K32GetModuleFileNameExW(HANDLE process, HMODULE module, LPWSTR path, DWORD size);
