// The plug-in the selftest's DLL main loads by its bare name: packed beside
// the main, and planted beside the image, where it must not be taken.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
