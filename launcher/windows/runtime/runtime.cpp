#include "launcher/windows/runtime/runtime.h"

#include "launcher/windows/runtime/arguments.h"

#include <windows.h>

// One code point of UTF-8 at bytes (count > 0) and how many bytes it took;
// a byte that starts no complete sequence is U+FFFD and takes one.
static unsigned long decode_utf8(const unsigned char* bytes, size_t count, size_t* taken) {
  unsigned char lead = bytes[0];
  size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
  *taken = 1;
  if (length == 1) return lead;
  if (length == 0 || length > count) return 0xFFFD;
  unsigned long cp = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((bytes[i] & 0xC0) != 0x80) return 0xFFFD;
    cp = cp << 6 | (bytes[i] & 0x3F);
  }
  *taken = length;
  return cp;
}

// A console shows WriteFile's bytes in its output code page, whatever they
// are; WriteConsoleW shows UTF-16 as it is. So a console gets the report's
// UTF-8 as UTF-16, in pieces.
static void write_console(HANDLE console, const char* bytes, size_t count) {
  wchar_t units[512];
  DWORD used = 0;
  const auto* at = reinterpret_cast<const unsigned char*>(bytes);
  const unsigned char* end = at + count;
  while (at < end) {
    size_t taken = 0;
    unsigned long cp = decode_utf8(at, static_cast<size_t>(end - at), &taken);
    at += taken;
    if (cp >= 0x10000) {
      units[used++] = static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
      units[used++] = static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      units[used++] = static_cast<wchar_t>(cp);
    }
    if (used + 2 > sizeof units / sizeof units[0] || at == end) {
      DWORD written = 0;
      if (!WriteConsoleW(console, units, used, &written, nullptr)) return;
      used = 0;
    }
  }
}

void rt_write(rt_stream stream, const char* bytes, size_t count) {
  HANDLE handle = GetStdHandle(stream == rt_stream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) return write_console(handle, bytes, count);
  while (count > 0) {
    DWORD piece = count > 0x10000 ? 0x10000 : static_cast<DWORD>(count);
    DWORD written = 0;
    if (!WriteFile(handle, bytes, piece, &written, nullptr) || written == 0) return;
    bytes += written;
    count -= written;
  }
}

void rt_exit(unsigned code) { ExitProcess(code); }

void rt_stop_without_report() {
  TerminateProcess(GetCurrentProcess(), stop_exit_code);
  ExitProcess(stop_exit_code);  // not reached
}

void* rt_alloc(size_t bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes); }

void rt_free(void* block) {
  if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

static bool is_wide_space(wchar_t c) {
  return c == L' ' || (c >= L'\t' && c <= L'\r');
}

unsigned long rt_parse_decimal_ulong(const wchar_t* text, const wchar_t** end, bool* overflow) {
  const wchar_t* at = text;
  *overflow = false;
  while (is_wide_space(*at)) ++at;
  bool negative = false;
  if (*at == L'+' || *at == L'-') {
    negative = *at == L'-';
    ++at;
  }
  if (!rt_is_wdigit(*at)) {
    *end = text;
    return 0;
  }
  unsigned long long value = 0;
  for (; rt_is_wdigit(*at); ++at) {
    value = value * 10 + static_cast<unsigned>(*at - L'0');
    if (value > 0xFFFFFFFFULL) {
      *overflow = true;
      value = 0xFFFFFFFFULL;
    }
  }
  *end = at;
  if (*overflow) return 0xFFFFFFFFUL;
  unsigned long result = static_cast<unsigned long>(value);
  return negative ? static_cast<unsigned long>(0UL - result) : result;
}

bool rt_widen_char(char narrow, wchar_t* wide) {
  unsigned char byte = static_cast<unsigned char>(narrow);
  if (byte >= 0x80) return false;
  *wide = static_cast<wchar_t>(byte);
  return true;
}

bool rt_is_wdigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

static int argument_count = 0;
static wchar_t** argument_vector = nullptr;

void rt_set_arguments(int argc, wchar_t** argv) {
  argument_count = argc;
  argument_vector = argv;
}

static void split_command_line_once() {
  if (argument_vector != nullptr) return;
  int count = 0;
  wchar_t** vector = rt_split_command_line(GetCommandLineW(), &count);
  if (vector == nullptr) rt_stop_without_report();
  rt_set_arguments(count, vector);
}

int rt_argc() {
  split_command_line_once();
  return argument_count;
}

wchar_t** rt_argv() {
  split_command_line_once();
  return argument_vector;
}
