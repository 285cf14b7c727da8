// The image's own memcpy, memmove, memset and memcmp (launcher/windows/runtime/freestanding.cpp),
// for a benchmark program that otherwise keeps the C runtime: the headers come
// first, then the file's heap functions are renamed, so that the C runtime
// keeps its own heap and only the memory functions are replaced.
#include <windows.h>

#include <cstddef>

#include "launcher/windows/runtime/runtime.h"

#define malloc freestanding_malloc
#define calloc freestanding_calloc
#define free freestanding_free
#include "launcher/windows/runtime/freestanding.cpp"
