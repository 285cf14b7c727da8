/*
 * Gathers what a run was given as key=value lines in one static buffer, then writes them to the
 * file an environment variable names. report_run settles the exit code first, returns early when
 * no report path is set, and writes the file last, so the plug-in and file results are in it. The
 * helpers share static buffers that later calls overwrite, so one thread at a time may use them.
 */
#include "packer/commands/selftest_apps/report.h"

#include "packer/commands/selftest_protocol.h"

namespace {

using namespace quarne::selftest;

// The report, written in one piece at the end; what does not fit is cut
// (the selftest then finds it wrong).
constexpr size_t report_capacity = 1 << 16;
wchar_t report[report_capacity];
size_t report_length = 0;

void add(const wchar_t* text) {
  while (*text != L'\0' && report_length < report_capacity) report[report_length++] = *text++;
}

void add_line(const wchar_t* key, const wchar_t* value) {
  add(key);
  add(L"=");
  add(value);
  add(L"\n");
}

constexpr DWORD path_capacity = 32768;
// Fixed buffers, off the stack of whichever thread runs the main.
wchar_t path[path_capacity];
wchar_t long_form[path_capacity];
wchar_t value[path_capacity];
wchar_t report_path[path_capacity];
wchar_t main_file[path_capacity];

// The module's file name, or an empty text.
const wchar_t* module_file(HMODULE module) {
  // A null module gives the program's own file. A length that reaches the capacity means the path
  // was cut, which counts as none.
  const DWORD length = GetModuleFileNameW(module, path, path_capacity);
  if (length == 0 || length >= path_capacity) path[0] = L'\0';
  return path;
}

// Up to 255 bytes of the file named relative to the main's folder, opened by
// the long form of its path: it may lie deeper than a plain path reaches.
void add_file_content(const wchar_t* main_file, const wchar_t* relative) {
  const wchar_t* cut = nullptr;
  for (const wchar_t* c = main_file; *c != L'\0'; ++c)
    if (*c == L'\\') cut = c;
  size_t length = 0;
  // A null end is never reached, so the text is copied up to its terminator; one unit stays free
  // for the closing null.
  auto put = [&](const wchar_t* from, const wchar_t* end) {
    for (; from != end && *from != L'\0' && length + 1 < path_capacity; ++from) long_form[length++] = *from;
  };
  // \\server\share\app\main.dll becomes \\?\UNC\server\share\app, one of its two leading
  // backslashes being skipped. A path already in long form takes the other branch and gets no
  // second prefix.
  if (main_file[0] == L'\\' && main_file[1] == L'\\' && main_file[2] != L'?') {
    put(L"\\\\?\\UNC", nullptr);
    put(main_file + 1, cut);
  } else {
    if (main_file[0] != L'\\') put(L"\\\\?\\", nullptr);
    put(main_file, cut);
  }
  put(L"\\", nullptr);
  put(relative, nullptr);
  long_form[length] = L'\0';
  char bytes[256] = {};
  DWORD read = 0;
  HANDLE file = CreateFileW(long_form, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    if (!ReadFile(file, bytes, sizeof bytes - 1, &read, nullptr)) read = 0;
    CloseHandle(file);
  }
  wchar_t text[256] = {};
  // Going through unsigned char keeps a byte above 127 from being sign-extended.
  for (DWORD i = 0; i < read; ++i) text[i] = static_cast<unsigned char>(bytes[i]);
  add_line(read_key, text);
}

const wchar_t* number_text(unsigned number, wchar_t (&text)[12]) {
  // Digits are filled in from the back: 42 puts 2 at text[10], 4 at text[9] and returns text + 9.
  // The do-while gives 0 its one digit.
  wchar_t* c = text + 11;
  *c = L'\0';
  do *--c = static_cast<wchar_t>(L'0' + number % 10);
  while ((number /= 10) != 0);
  return c;
}

}  // namespace

int report_run(HMODULE module, int argc, wchar_t** argv, bool load_plugin) {
  // Unsigned, so that a code such as 3000000000 fits; the cast on return keeps its bits.
  unsigned exit_code = 0;
  const DWORD code_length = GetEnvironmentVariableW(exit_code_variable, value, 16);
  if (code_length > 0 && code_length < 16)
    for (const wchar_t* c = value; *c >= L'0' && *c <= L'9'; ++c) exit_code = exit_code * 10 + (*c - L'0');

  const DWORD report_path_length = GetEnvironmentVariableW(report_variable, value, path_capacity);
  if (report_path_length == 0 || report_path_length >= path_capacity) return static_cast<int>(exit_code);
  lstrcpyW(report_path, value);

  add_line(command_line_key, GetCommandLineW());
  for (int i = 0; i < argc; ++i) add_line(argument_key, argv[i]);
  add_line(module_key, module_file(module));
  // Copied now because module_file overwrites path when the plug-in is reported.
  lstrcpyW(main_file, path);

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  GetStartupInfoW(&startup);
  wchar_t show[12] = {};
  add_line(show_key, (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 ? number_text(startup.wShowWindow, show) : L"");
  add_line(title_key, startup.lpTitle != nullptr ? startup.lpTitle : L"");

  if (load_plugin) {
    HMODULE plugin = LoadLibraryW(plugin_name);
    add_line(plugin_key, plugin != nullptr ? module_file(plugin) : L"");
  }
  const DWORD relative_length = GetEnvironmentVariableW(read_file_variable, value, path_capacity);
  if (relative_length > 0 && relative_length < path_capacity) add_file_content(main_file, value);

  HANDLE file = CreateFileW(report_path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(file, report, static_cast<DWORD>(report_length * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(file);
  }
  return static_cast<int>(exit_code);
}
