/*
 * Gives the Windows tests what they run on: per-test scratch folders, launcher images patched byte
 * by byte, child processes with captured output, and probes of processes and folders. An image is
 * first made by write_image, which replaces the whole file, so the functions that patch its
 * settings come after it. start_image then launches it with pipes that two threads drain into a
 * run_result, and finish_run waits, joins those threads and returns the result. Scratch folders
 * share one root named after the test program's id, which passes to child processes through the
 * environment.
 */
#include "tests/win/support/harness.h"

#include <tlhelp32.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace fs = std::filesystem;

namespace quarne::test {

namespace {

// Call this straight after the failing call, because a later system call may overwrite the
// thread's last error.
std::runtime_error system_failure(const std::string& what) {
  return std::runtime_error(what + " failed with error " + std::to_string(GetLastError()));
}

// Owns one handle. Both null and INVALID_HANDLE_VALUE count as empty, since CreateFileW reports
// failure with the latter. To hand a handle on, set the field to null, or it is closed here as
// well.
struct handle_guard {
  HANDLE handle = nullptr;
  ~handle_guard() {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

// Reads a pipe to its end on a thread of its own, so that neither pipe can fill up and stall the child.
std::thread drain(HANDLE pipe, std::string& into) {
  // The string is captured by reference, so it must stay at its address until the thread is
  // joined, and nobody may read it before then. The loop ends when ReadFile fails, which happens
  // once the last write handle of the pipe is closed.
  return std::thread([pipe, &into] {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) into.append(buffer, got);
  });
}

}  // namespace

std::wstring program_dir() {
  wchar_t path[MAX_PATH * 4];
  GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  return fs::path(path).parent_path().wstring();
}

std::wstring launcher_image() { return program_dir() + L"\\quarne-launcher.exe"; }

std::wstring fixture_path(const std::wstring& file_name) { return program_dir() + L"\\" + file_name; }

namespace {

// The test program's id, handed on through the environment, so that a death
// test's process (started from the program) names the same folders.
const wchar_t program_id_variable[] = L"QUARNE_TESTS_PROGRAM_ID";

// The static fixes the root at the first call, so a later change of TMP or TEMP in this process
// does not move it.
fs::path scratch_root() {
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  static const fs::path root = fs::path(temp) / (L"quarne-tests-" + std::to_wstring(test_program_id()));
  return root;
}

// Names the folder before any test runs and removes it when they have run.
class scratch_root_removal : public ::testing::Environment {
 public:
  scratch_root_removal() { scratch_root(); }
  void TearDown() override { remove_tree(scratch_root().wstring()); }
};
// The initializer runs before main, which registers the environment and fixes the root's name
// early. GoogleTest owns the object and deletes it.
[[maybe_unused]] ::testing::Environment* const removal = ::testing::AddGlobalTestEnvironment(new scratch_root_removal);

}  // namespace

// The first process finds no variable, so it publishes its own id; a process started from it
// inherits the variable and returns that id instead. With program 4120, a death test's process
// 5388 also gets 4120 and thus the same scratch root.
DWORD test_program_id() {
  static const DWORD id = [] {
    wchar_t inherited[16];
    DWORD length = GetEnvironmentVariableW(program_id_variable, inherited, static_cast<DWORD>(std::size(inherited)));
    // A length of 0 means the variable is absent or empty, and a length of at least the buffer's
    // size means the value did not fit. Sixteen units hold the ten digits of the largest DWORD and
    // its terminator.
    if (length > 0 && length < std::size(inherited)) return static_cast<DWORD>(std::wcstoul(inherited, nullptr, 10));
    DWORD own = GetCurrentProcessId();
    SetEnvironmentVariableW(program_id_variable, std::to_wstring(own).c_str());
    return own;
  }();
  return id;
}

// Whatever an earlier call with the same tag left is deleted first, so two users of one tag must
// not overlap in time.
std::wstring scratch_dir(const std::wstring& tag) {
  fs::path dir = scratch_root() / tag;
  remove_tree(dir.wstring());
  fs::create_directories(dir);
  return dir.wstring();
}

void scratch_test::SetUp() {
  // Only the test's own name is used, not its suite's, so tests of the same name in two suites use
  // the same path one after the other.
  dir = scratch_dir(widen(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  temp = dir + L"\\temp";
  CreateDirectoryW(temp.c_str(), nullptr);
}

void scratch_test::TearDown() { remove_tree(dir); }

// The condition is checked before the clock, so done() runs at least once even with a timeout of
// 0, and once more after the last sleep.
bool wait_until(const std::function<bool()>& done, DWORD timeout_ms) {
  ULONGLONG deadline = GetTickCount64() + timeout_ms;
  for (;;) {
    if (done()) return true;
    if (GetTickCount64() >= deadline) return false;
    Sleep(5);
  }
}

named_event::named_event() {
  static LONG counter = 0;
  // The process id separates test programs running at once, and the interlocked counter separates
  // events within one, even across threads.
  name_ = L"quarne-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(InterlockedIncrement(&counter));
  // Manual reset and initially unset: once set it stays set, so a signal that comes before the
  // wait is not lost and several waits can see it.
  handle_ = CreateEventW(nullptr, TRUE, FALSE, name_.c_str());
  if (handle_ == nullptr) throw system_failure("CreateEventW");
}

named_event::~named_event() { CloseHandle(handle_); }

bool named_event::wait(DWORD timeout_ms) const { return WaitForSingleObject(handle_, timeout_ms) == WAIT_OBJECT_0; }

void named_event::set() const { SetEvent(handle_); }

void write_image(const std::wstring& path, const bytes& block, bool with_resource) {
  if (!CopyFileW(launcher_image().c_str(), path.c_str(), FALSE)) throw system_failure("CopyFileW");
  if (!with_resource) return;
  // FALSE keeps the resources the copied launcher already has. The update reaches the file only
  // when EndUpdateResourceW succeeds below.
  HANDLE update = BeginUpdateResourceW(path.c_str(), FALSE);
  if (update == nullptr) throw system_failure("BeginUpdateResourceW");
  if (!UpdateResourceW(update, MAKEINTRESOURCEW(10), MAKEINTRESOURCEW(27), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                       const_cast<std::uint8_t*>(block.data()), static_cast<DWORD>(block.size())))
    throw system_failure("UpdateResourceW");
  if (!EndUpdateResourceW(update, FALSE)) throw system_failure("EndUpdateResourceW");
}

void write_image_settings(const std::wstring& path, const std::wstring& target_spec, const std::wstring& image_id,
                          const std::wstring& product) {
  // The block's layout, written out here on its own: magic (16 bytes),
  // layout version (4), then UTF-16 fields of 256 (company), 256 (product),
  // 24 (version), 1024 (target spec) and 40 (image id) units.
  bytes image = read_file(path);
  const std::string magic = "QUARNE-SETTINGS";
  auto at = std::search(image.begin(), image.end(), magic.begin(), magic.end() + 1);
  if (at == image.end()) throw std::runtime_error("no settings block in " + utf8(path));
  const std::size_t block = static_cast<std::size_t>(at - image.begin());
  // Stores text as little-endian UTF-16 and zeroes the rest of the field, so no tail of a longer
  // earlier value remains. One unit is kept for the terminator: a field of 256 units takes at most
  // 255.
  auto put = [&](std::size_t offset, std::size_t units, const std::wstring& text) {
    if (text.size() >= units) throw std::runtime_error("setting too long");
    for (std::size_t i = 0; i < units; ++i) {
      wchar_t c = i < text.size() ? text[i] : L'\0';
      image[block + offset + 2 * i] = static_cast<std::uint8_t>(c & 0xFF);
      image[block + offset + 2 * i + 1] = static_cast<std::uint8_t>(c >> 8);
    }
  };
  // Counted from the block's start, the product lies at 20 + 512 = 532, the target spec at 20 + 2
  // * 536 = 1092 and the image id at 20 + 2 * 1560 = 3140. Company and version stay as they were.
  put(20 + 2 * 256, 256, product);
  put(20 + 2 * (256 + 256 + 24), 1024, target_spec);
  put(20 + 2 * (256 + 256 + 24 + 1024), 40, image_id);
  // The file is written only after every field has fitted, so a setting that is too long throws
  // and leaves the image unchanged.
  write_file(path, image);
}

// Where the settings block's main kind lies in image: after its strings
// (20 + 2 * (256 + 256 + 24 + 1024 + 40) bytes); the stream layout follows it.
static std::size_t main_kind_offset(const bytes& image, const std::wstring& path) {
  const std::string magic = "QUARNE-SETTINGS";
  auto at = std::search(image.begin(), image.end(), magic.begin(), magic.end() + 1);
  if (at == image.end()) throw std::runtime_error("no settings block in " + utf8(path));
  return static_cast<std::size_t>(at - image.begin()) + 20 + 2 * (256 + 256 + 24 + 1024 + 40);
}

void write_program_main(const std::wstring& path, WORD subsystem) {
  // The main kind is 1 for a program; the subsystem is the optional header's field at 68.
  bytes image = read_file(path);
  image[main_kind_offset(image, path)] = 1;
  // The bytes at 0x3C give the offset of the PE signature, of which the low two are read; 24 skips
  // the 4-byte signature and the 20-byte file header. With 0x80 and 0x00 there, the optional
  // header starts at 128 + 24 = 152 and the subsystem at 220.
  const std::size_t optional_header = image[0x3C] + (image[0x3D] << 8) + 24;
  image[optional_header + 68] = static_cast<std::uint8_t>(subsystem);
  image[optional_header + 69] = 0;
  write_file(path, image);
}

void write_stream_layout(const std::wstring& path, std::uint32_t layout) {
  bytes image = read_file(path);
  // The layout starts four bytes after the main kind, at 3220 + 4 = 3224 from the block's start,
  // and is stored low byte first.
  const std::size_t field = main_kind_offset(image, path) + 4;
  for (int i = 0; i < 4; ++i) image[field + i] = static_cast<std::uint8_t>(layout >> (8 * i));
  write_file(path, image);
}

long long filetime_count(const FILETIME& time) {
  // The high half is widened before the shift, which would otherwise lose it: high 1 and low 5
  // give 4294967301.
  return static_cast<long long>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

long long filetime_now() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return filetime_count(now);
}

std::string utf8(const std::wstring& wide) {
  // An empty string returns early because WideCharToMultiByte treats a length of 0 as an error.
  // The first call below only measures; passing the length keeps a terminator out of the result.
  if (wide.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// Each char is widened by itself with no decoding, so only ASCII text comes out right.
std::wstring widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

bytes read_file(const std::wstring& path) {
  std::ifstream in(fs::path(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + utf8(path));
  return bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::wstring& path, const bytes& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(fs::path(path), std::ios::binary);
  out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + utf8(path));
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool is_directory(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::vector<std::wstring> list_tree(const std::wstring& root) {
  std::vector<std::wstring> out;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    std::wstring relative = fs::relative(item.path(), root).wstring();
    std::replace(relative.begin(), relative.end(), L'/', L'\\');
    out.push_back(item.is_directory() ? relative + L"\\" : relative);
  }
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// Removes a tree through the system's calls on the \\?\ form of its path, so
// that paths beyond MAX_PATH (deep trees) go too. Links are removed, never
// followed.
void remove_long(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // A directory that is a reparse point is not listed; RemoveDirectoryW below then takes away the
  // link and leaves its target's contents alone.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") remove_long(path + L"\\" + name);
      } while (FindNextFileW(search, &found));
      // The search must be closed before the folder is removed, since an open search handle keeps
      // it in use.
      FindClose(search);
    }
  }
  // Clears the read-only attribute, which would make DeleteFileW refuse the file. Failures are
  // ignored, so a file held open elsewhere can stay behind with its folders.
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) RemoveDirectoryW(path.c_str());
  else DeleteFileW(path.c_str());
}

}  // namespace

void remove_tree(const std::wstring& path) {
  remove_long(path.rfind(L"\\\\", 0) == 0 ? path : L"\\\\?\\" + path);
}

std::wstring quote_command_line(const std::vector<std::wstring>& arguments) {
  std::wstring line;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) line += L' ';
    const std::wstring& argument = arguments[i];
    // An empty argument goes on to the quoted form, because without quotes it would vanish from
    // the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += argument;
      continue;
    }
    line += L'"';
    size_t pending_backslashes = 0;
    for (wchar_t c : argument) {
      if (c == L'\\') {
        ++pending_backslashes;
        continue;
      }
      // Backslashes matter only before a quote: there they are doubled and one more escapes the
      // quote, so a\"b becomes "a\\\"b". Before other characters they stay as they are.
      line.append(c == L'"' ? pending_backslashes * 2 + 1 : pending_backslashes, L'\\');
      pending_backslashes = 0;
      line += c;
    }
    // Trailing backslashes are doubled so that the closing quote is not taken as escaped.
    line.append(pending_backslashes * 2, L'\\');
    line += L'"';
  }
  return line;
}

std::wstring environment_block(const run_options& options) {
  std::map<std::wstring, std::wstring, std::less<>> variables;
  std::map<std::wstring, std::wstring> upper_to_name;
  auto upper = [](std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(towupper(c));
    return s;
  };
  wchar_t* current = GetEnvironmentStringsW();
  for (const wchar_t* at = current; *at != L'\0'; at += wcslen(at) + 1) {
    std::wstring entry = at;
    // The search starts at 1 because Windows keeps entries such as =C:=C:\work, whose names begin
    // with an equals sign.
    size_t equals = entry.find(L'=', 1);
    if (equals == std::wstring::npos) continue;
    std::wstring name = entry.substr(0, equals);
    variables[upper(name)] = entry;
  }
  FreeEnvironmentStringsW(current);
  // Keys are upper-cased because Windows ignores case in variable names: setting Path replaces an
  // inherited PATH instead of adding a second entry.
  auto apply = [&](const std::wstring& name, const std::optional<std::wstring>& value) {
    if (value) variables[upper(name)] = name + L"=" + *value;
    else variables.erase(upper(name));
  };
  if (!options.temp_dir.empty()) {
    apply(L"TMP", options.temp_dir);
    apply(L"TEMP", options.temp_dir);
  }
  // Applied after temp_dir, so an explicit TMP or TEMP in the options wins.
  for (const auto& [name, value] : options.environment) apply(name, value);
  std::wstring block;
  for (const auto& [key, entry] : variables) {
    block += entry;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}


started_run start_image(const std::wstring& image, const run_options& options) {
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  handle_guard out_read, out_write, err_read, err_write, in_read;
  if (!CreatePipe(&out_read.handle, &out_write.handle, &inheritable, 0) ||
      !CreatePipe(&err_read.handle, &err_write.handle, &inheritable, 0))
    throw system_failure("CreatePipe");
  // The child needs only the write ends, so the read ends are kept from being inherited.
  SetHandleInformation(out_read.handle, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read.handle, HANDLE_FLAG_INHERIT, 0);
  in_read.handle = CreateFileW(options.stdin_file.empty() ? L"NUL" : options.stdin_file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                               nullptr);

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read.handle;
  startup.hStdOutput = out_write.handle;
  startup.hStdError = err_write.handle;
  startup.dwFlags |= options.startup_flags;
  if (options.show_window) {
    startup.dwFlags |= STARTF_USESHOWWINDOW;
    startup.wShowWindow = *options.show_window;
  }
  std::wstring title = options.title;
  if (!title.empty()) startup.lpTitle = title.data();

  std::vector<std::wstring> all = {image};
  all.insert(all.end(), options.arguments.begin(), options.arguments.end());
  std::wstring command_line = options.command_line ? *options.command_line : quote_command_line(all);
  std::wstring environment = environment_block(options);
  started_run run;
  run.timeout_ms = options.timeout_ms;
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | (options.suspended ? CREATE_SUSPENDED : 0);
  if (!start_process(image.c_str(), command_line, true, flags, environment.data(),
                     options.current_dir.empty() ? nullptr : options.current_dir.c_str(), &startup, &run.process))
    throw system_failure("CreateProcessW");
  // A kept thread handle marks a run that is still suspended; resume_run does nothing when it is
  // null.
  if (!options.suspended) {
    CloseHandle(run.process.hThread);
    run.process.hThread = nullptr;
  }
  // This process must drop its copies of the write ends, or the pipes would never reach their end
  // and the joins in finish_run would hang.
  CloseHandle(out_write.handle);
  out_write.handle = nullptr;
  CloseHandle(err_write.handle);
  err_write.handle = nullptr;

  // On the heap, so the strings the readers append to keep their address when the started_run is
  // moved.
  run.result = std::make_unique<run_result>();
  run.out_pipe = std::exchange(out_read.handle, nullptr);
  run.err_pipe = std::exchange(err_read.handle, nullptr);
  run.out_reader = drain(run.out_pipe, run.result->out);
  run.err_reader = drain(run.err_pipe, run.result->err);
  return run;
}

void resume_run(started_run& run) {
  if (run.process.hThread == nullptr) return;
  ResumeThread(run.process.hThread);
  CloseHandle(run.process.hThread);
  run.process.hThread = nullptr;
}

// Call this exactly once for each started run: a joinable std::thread ends the program when
// destroyed, and joining a second time throws. A suspended run is resumed first, or it would just
// wait out its timeout.
run_result finish_run(started_run& run) {
  resume_run(run);
  if (WaitForSingleObject(run.process.hProcess, run.timeout_ms) != WAIT_OBJECT_0) {
    // Exit code 0xDEADBEEF marks a run that timed out. TerminateProcess does not wait for the end,
    // hence the second wait before the exit code is read.
    TerminateProcess(run.process.hProcess, 0xDEADBEEF);
    WaitForSingleObject(run.process.hProcess, INFINITE);
  }
  GetExitCodeProcess(run.process.hProcess, &run.result->exit_code);
  CloseHandle(run.process.hProcess);
  run.process.hProcess = nullptr;
  // The joins come before the pipes are closed and the result is copied, so the output is
  // complete. They also wait for any further process that inherited the write ends.
  run.out_reader.join();
  run.err_reader.join();
  CloseHandle(run.out_pipe);
  CloseHandle(run.err_pipe);
  run.out_pipe = run.err_pipe = nullptr;
  return *run.result;
}

run_result run_image(const std::wstring& image, const run_options& options) {
  started_run run = start_image(image, options);
  return finish_run(run);
}

std::vector<DWORD> child_processes(DWORD parent, const std::wstring& file_name) {
  std::vector<DWORD> out;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    if (entry.th32ParentProcessID == parent && (file_name.empty() || _wcsicmp(entry.szExeFile, file_name.c_str()) == 0))
      out.push_back(entry.th32ProcessID);
  CloseHandle(snapshot);
  return out;
}

bool has_module(DWORD process, const std::wstring& file_name) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, process);
  // A process that has ended or cannot be listed yet counts as not having the module, which lets a
  // caller poll with wait_until.
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  MODULEENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = Module32FirstW(snapshot, &entry); more && !found; more = Module32NextW(snapshot, &entry))
    found = _wcsicmp(entry.szModule, file_name.c_str()) == 0;
  CloseHandle(snapshot);
  return found;
}

// Splits at the first equals sign, so A=b=c gives A and b=c; lines without one are skipped.
std::vector<std::pair<std::string, std::string>> shown_lines(const std::string& out) {
  std::vector<std::pair<std::string, std::string>> values;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (size_t equals = line.find('='); equals != std::string::npos)
      values.emplace_back(line.substr(0, equals), line.substr(equals + 1));
  return values;
}

std::map<std::string, std::string> shown(const std::string& out) {
  std::map<std::string, std::string> values;
  for (const auto& [name, value] : shown_lines(out)) values.emplace(name, value);
  return values;
}

std::vector<std::wstring> target_dirs_in(const std::wstring& temp_dir) {
  std::vector<std::wstring> out;
  for (const auto& item : fs::directory_iterator(temp_dir))
    if (item.path().filename().wstring().rfind(L"onefile_", 0) == 0) out.push_back(item.path().wstring());
  return out;
}

}  // namespace quarne::test
