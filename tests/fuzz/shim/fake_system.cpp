// The in-memory fakes behind shim/windows.h, shellapi.h, shlobj.h and psapi.h.
// They model what the launcher relies on: folders that need their parent,
// files that cannot replace folders, ERROR_ALREADY_EXISTS, the temp folder
// rules, environment lookups with their size rules, and the platform's
// command line splitting. Calls the fuzz targets never reach fail with
// ERROR_CALL_NOT_IMPLEMENTED.
#include "fake_system.h"

#include <pthread.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "psapi.h"
#include "shellapi.h"
#include "shlobj.h"

namespace fake {
namespace {

// reset() puts six folders in the map first, so a run can add 4090 nodes of its own. cannot_make
// applies the limit; add_directory goes past it.
constexpr std::size_t node_limit = 4096;  // files and folders; then ERROR_DISK_FULL
// Applies to each of the two captured streams on its own. WriteFile cuts a write at this size and
// reports the smaller count, so endless printing cannot exhaust the host's memory.
constexpr std::size_t stream_limit = 1 << 20;

// Says just whether the path is a folder. What was written to a file lives in its created_file
// record, as a size and a running hash, not here.
struct node {
  bool directory;
};

// A file handle's value is first_file_handle plus the index of its open_file in machine::handles.
// Entries are not removed on close but marked, so later handles keep their index and a second
// close can be told from a first.
struct open_file {
  std::size_t record;  // index into files
  bool open;
};

// The whole state of the pretend computer, so that reset() can replace it in one assignment. The
// worker thread and its caller both use it without a lock of its own: the handover in run_guarded
// is what orders their accesses. last_error, being per thread, lies outside and outlives a reset.
struct machine {
  std::map<std::u16string, node> nodes;  // by normalised key; the drive roots are implicit
  std::vector<created_file> files;
  std::vector<open_file> handles;
  std::map<std::u16string, std::u16string> variables;  // by name in upper case
  std::u16string command_line, module_path, profile, read_only_key;
  std::string out, err;
  DWORD process_id = 0;
  std::uint64_t time = 0, disk_used = 0, disk_capacity = 0;
  // writes is raised before it is compared, so a short_write of 0 matches no write and 1 means the
  // first. For heap_failure, a negative value means no fault and 0 makes the very first allocation
  // fail.
  int writes = 0, short_write = 0, heap_given = 0, heap_failure = -1;
  std::vector<void*> argument_blocks;  // from CommandLineToArgvW, not yet given back
  std::uintptr_t affinity = 3;          // two processors, so that the threads are asked for (and not given)
  std::vector<DWORD> groups;
  bool record_threads = false;
  bool english = true;
  STARTUPINFOW caller_startup{};
  std::u16string caller_title;
  DWORD priority = NORMAL_PRIORITY_CLASS;
  DWORD creation_error = ERROR_CALL_NOT_IMPLEMENTED;
  std::vector<process_creation> creations;
  std::vector<thread_start> threads;
  std::map<char16_t, std::pair<DWORD, bool>> volumes;  // by drive letter in upper case: serial, keeps permissions
  // The index here plus first_opened_handle is the handle. Entries stay until reset(), so such a
  // handle still names its key after CloseHandle.
  std::vector<std::u16string> opened;                  // keys of what OPEN_EXISTING opened, by handle
  bool folders_foreign = false;
  std::vector<std::u16string> file_api_paths;
  // NTFS's short names: the key of a short name, and the key of the file it stands for.
  std::map<std::u16string, std::u16string> short_names;
  std::map<std::u16string, std::u16string> spellings;  // a file's last component as it was created, by key
};

// Never destroyed: what a run leaves in it at exit is still reachable, not leaked.
machine& m = *new machine;
thread_local DWORD last_error = 0;
// Points into the stack frame of run_call on this thread, and is null outside a guarded call.
// end_process uses it to choose between jumping back and ending the real process.
thread_local std::jmp_buf* active_guard = nullptr;
// Carries the ending across the jump, because longjmp itself can hand over no more than an int.
thread_local outcome pending_end{ending::returned, 0};

HANDLE const input_handle = reinterpret_cast<HANDLE>(0x1001);
HANDLE const output_handle = reinterpret_cast<HANDLE>(0x1002);
HANDLE const error_handle = reinterpret_cast<HANDLE>(0x1003);
HANDLE const heap_handle = reinterpret_cast<HANDLE>(0x1004);
// Created files and opened ones use separate ranges, so a handle's value alone tells which list it
// indexes. The first range has room for 0x70000 (458752) handles before it would meet the second.
constexpr std::uintptr_t first_file_handle = 0x10000;
constexpr std::uintptr_t first_opened_handle = 0x80000;  // OPEN_EXISTING, after the made files

// Folds ASCII letters and nothing else: names that differ in the case of a letter such as é remain
// two different keys.
char16_t fold(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

std::u16string folded(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out) c = fold(c);
  return out;
}

// Separators are missing from the set because normalise has split the path at them before it asks.
bool invalid_in_name(char16_t c) {
  return c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' || c == u'*';
}

// The key of a drive-absolute path ("C:\a\b" -> "C:\A\B"): separators either
// way, "." and empty components dropped, ".." going up (never above the drive),
// trailing dots and spaces of a component removed, case folded. 0 or an error code.
DWORD normalise(std::u16string_view path, std::u16string& key) {
  // After this a long-form path and its plain form give the same key, so the other functions need
  // not tell them apart.
  if (path.substr(0, 4) == u"\\\\?\\") path.remove_prefix(4);  // the long form: the same drive path here
  // Relative and network paths end here: a path that starts with a backslash has no drive letter
  // in front.
  if (path.size() < 2 || fold(path[0]) < u'A' || fold(path[0]) > u'Z' || path[1] != u':') return ERROR_PATH_NOT_FOUND;
  // Refuses "C:a", which depends on a current folder that this machine does not have. A bare "C:"
  // passes and gives the key of the root.
  if (path.size() > 2 && path[2] != u'\\' && path[2] != u'/') return ERROR_PATH_NOT_FOUND;
  std::vector<std::u16string> parts;
  std::size_t at = 2;
  while (at < path.size()) {
    std::size_t end = at;
    while (end < path.size() && path[end] != u'\\' && path[end] != u'/') ++end;
    std::u16string part(path.substr(at, end - at));
    // Steps over the separator, or past the end after the last component, which ends the loop. Two
    // separators in a row give an empty part, dropped below.
    at = end + 1;
    // This test has to come before the trimming of dots, which would turn ".." into an empty part
    // and lose the step up. "C:\a\..\b" gives "C:\B", and at the root the step up does nothing.
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    while (!part.empty() && (part.back() == u'.' || part.back() == u' ')) part.pop_back();
    // A "." arrives here empty as well, since the trimming removed its dot.
    if (part.empty()) continue;
    // The length is measured after trimming, so trailing dots and spaces do not count towards the
    // 255 units.
    if (part.size() > 255) return ERROR_INVALID_NAME;
    for (char16_t c : part)
      if (invalid_in_name(c)) return ERROR_INVALID_NAME;
    parts.push_back(folded(part));
  }
  // A root becomes two units with no backslash, such as "C:". is_root and parent_of both depend on
  // that form. The key is assigned at this late point, so a path that was refused leaves the
  // caller's string as it was.
  key = {fold(path[0]), u':'};
  for (const auto& part : parts) key += u'\\' + part;
  // The lookup takes the complete key once. A short name in the middle of a longer path is
  // therefore not replaced.
  if (auto alias = m.short_names.find(key); alias != m.short_names.end()) key = alias->second;
  return 0;
}

bool is_root(const std::u16string& key) { return key.size() == 2; }

// "C:\A\B" gives "C:\A", and "C:\A" gives "C:". A root holds no backslash and comes back
// unchanged.
std::u16string parent_of(const std::u16string& key) { return key.substr(0, key.rfind(u'\\')); }

// The root of any drive letter exists without an entry in nodes. A file found at the key gives
// false, so nothing can be made beneath a file.
bool directory_exists(const std::u16string& key) {
  if (is_root(key)) return true;
  auto found = m.nodes.find(key);
  return found != m.nodes.end() && found->second.directory;
}

// Covers what lies below the folder, not the folder itself. The test for a backslash after the
// prefix keeps a read-only "C:\FUZZ\TEMP" from taking in "C:\FUZZ\TEMPO".
bool read_only(const std::u16string& key) {
  const std::u16string& ro = m.read_only_key;
  return !ro.empty() && key.size() > ro.size() && key.compare(0, ro.size(), ro) == 0 && key[ro.size()] == u'\\';
}

// Why a new node at key cannot be made, or 0.
DWORD cannot_make(const std::u16string& key) {
  // The order decides which error a caller sees when several apply: a missing parent wins over a
  // read-only folder, and that over a full disk. Whether the key is already taken is for the
  // callers to check first.
  if (!directory_exists(parent_of(key))) return ERROR_PATH_NOT_FOUND;
  if (read_only(key)) return ERROR_ACCESS_DENIED;
  if (m.nodes.size() >= node_limit) return ERROR_DISK_FULL;
  return 0;
}

std::u16string_view view(const wchar_t* text) { return u16(text); }

// A path handed to a file call, recorded as given.
std::u16string_view file_path(const wchar_t* path) {
  // Recorded before the path is examined, so the list also holds paths that the call then refuses.
  m.file_api_paths.emplace_back(u16(path));
  return u16(path);
}

// A path as the tests compare it: without the long-form prefix.
std::u16string plain(std::u16string_view path) {
  if (path.substr(0, 4) == u"\\\\?\\") path.remove_prefix(4);
  return std::u16string(path);
}

// Writes the text and its terminator with no bound of its own, so the caller must have made sure
// that size() + 1 units fit. The byte count is right just where wchar_t is as wide as char16_t.
void copy_out(const std::u16string& text, wchar_t* out) {
  std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(char16_t));
}

// The pointer leads into the map, so it must not be kept across a removal of the variable or a
// reset(). Null means the variable is not set, which differs from set but empty.
const std::u16string* variable(std::u16string_view name) {
  auto found = m.variables.find(folded(name));
  return found == m.variables.end() ? nullptr : &found->second;
}

// Goes past cannot_make: neither the parent, the read-only folder nor the node limit is checked,
// and a path that cannot be normalised is dropped silently.
void add_directory(std::u16string_view path) {
  std::u16string key;
  if (normalise(path, key) == 0) m.nodes[key] = {true};
}

// Lives on the stack of run_guarded, which does not return before the worker has let go of it.
struct guarded_call {
  void (*body)(void*);
  void* context;
  outcome result;
};

void run_call(guarded_call* call) {
  std::jmp_buf env;
  active_guard = &env;
  // setjmp gives 0 on the direct call and 1 when end_process jumps back here. The jump runs no
  // destructors in the frames it leaves, so the code under body should not hold objects there that
  // depend on them.
  if (setjmp(env) == 0) {
    call->body(call->context);
    call->result = {ending::returned, 0};
  } else {
    call->result = pending_end;
  }
  // env dies with this frame. Clearing the pointer keeps a later end_process on this thread from
  // jumping into a dead frame.
  active_guard = nullptr;
}

// One worker thread per stack size runs the guarded calls in turn, so that
// a run costs no thread of its own.
struct worker {
  std::size_t stack_bytes = 0;
  pthread_t thread{};
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
  guarded_call* call = nullptr;  // set by the caller, cleared by the worker when done
};

// The loop has no exit, so a worker lasts as long as the process. It holds the lock except while
// it waits and while the body runs.
void* work(void* argument) {
  auto* w = static_cast<worker*>(argument);
  pthread_mutex_lock(&w->lock);
  for (;;) {
    while (w->call == nullptr) pthread_cond_wait(&w->changed, &w->lock);
    pthread_mutex_unlock(&w->lock);
    run_call(w->call);
    pthread_mutex_lock(&w->lock);
    // Cleared after the result is stored and with the lock held, which tells run_guarded that the
    // result is complete. From here on the worker must not touch the call: the caller may already
    // have returned and taken its stack frame along.
    w->call = nullptr;
    // The one condition variable serves both directions, the caller's request and the worker's
    // answer, so each side tests call again after waking.
    pthread_cond_broadcast(&w->changed);
  }
}

// The list has no lock, so guarded runs must be started from one thread at a time.
worker* worker_for(std::size_t stack_bytes) {
  static std::vector<worker*> workers;
  for (worker* w : workers)
    if (w->stack_bytes == stack_bytes) return w;
  auto* w = new worker;
  w->stack_bytes = stack_bytes;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stack_bytes);
  if (pthread_create(&w->thread, &attributes, work, w) != 0) std::abort();
  pthread_attr_destroy(&attributes);
  workers.push_back(w);
  return w;
}

[[noreturn]] void end_process(ending how, unsigned code) {
  // No guarded call is active on this thread, so the real process ends at once, without exit
  // handlers.
  if (active_guard == nullptr) std::_Exit(static_cast<int>(code));
  pending_end = {how, code};
  std::longjmp(*active_guard, 1);
}

}  // namespace

// Counts units up to the zero unit and copies nothing: the view is good for as long as the
// caller's text is. The text must be terminated.
std::u16string_view u16(const wchar_t* text) {
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  return {reinterpret_cast<const char16_t*>(text), length};
}

void set_short_name(std::u16string_view short_path, std::u16string_view long_path) {
  std::u16string short_key, long_key;
  // normalise already applies the aliases known so far, so each short path should be registered
  // once per reset(): a second time, its key would be the long path from the first. Neither path
  // has to exist.
  if (normalise(long_path, long_key) == 0 && normalise(short_path, short_key) == 0) m.short_names[short_key] = long_key;
}

void reset() {
  // A run that ended with a report never gave its split command line back.
  for (void* block : m.argument_blocks) std::free(block);
  // Everything goes at once, including files, handles, faults and recorded calls. The blocks had
  // to be freed before this, because the assignment drops the only list of them. Setters therefore
  // belong after reset() and before the run.
  m = machine{};
  add_directory(u"C:\\users");
  add_directory(u"C:\\users\\fuzz");
  add_directory(u"C:\\users\\fuzz\\AppData");
  add_directory(u"C:\\users\\fuzz\\AppData\\Local");
  add_directory(u"C:\\fuzz");
  add_directory(u"C:\\fuzz\\temp");
  m.profile = u"C:\\users\\fuzz";
  // Both variables name a folder made just above. Without that folder, making anything below the
  // temp path would fail with ERROR_PATH_NOT_FOUND.
  set_variable(u"TMP", u"C:\\fuzz\\temp");
  set_variable(u"TEMP", u"C:\\fuzz\\temp");
  m.process_id = 4242;
  m.time = 133000000000000000ULL;
  m.module_path = u"C:\\fuzz\\app.exe";
  m.command_line = u"app.exe";
  m.disk_capacity = 64ULL << 20;
}

// An empty value still counts as set: GetEnvironmentVariableW finds it, while GetTempPathW goes on
// to the next name.
void set_variable(std::u16string_view name, std::u16string_view value) { m.variables[folded(name)] = value; }
void set_process_id(DWORD id) { m.process_id = id; }
void set_system_time(std::uint64_t ticks) { m.time = ticks; }
void set_command_line(std::u16string_view line) { m.command_line = line; }
void set_module_path(std::u16string_view path) { m.module_path = path; }
void set_profile_folder(std::u16string_view path) { m.profile = path; }
// Set it before anything is written: the space left is an unsigned difference, capacity minus
// used, which must not go below zero.
void set_disk_capacity(std::uint64_t bytes) { m.disk_capacity = bytes; }
// Counts from 1 over the file writes that passed the handle and space checks. Output to the
// standard streams is not counted.
void set_short_write(int nth) { m.short_write = nth; }
// The number of allocations that still succeed. With 3, the fourth HeapAlloc and those after it
// return null until the next reset() or a new setting.
void set_heap_failure(int after) { m.heap_failure = after; }

void set_read_only(std::u16string_view folder) {
  // normalise leaves the key alone when it fails, so without the clear() a bad path would leave
  // the previous folder read-only.
  if (normalise(folder, m.read_only_key) != 0) m.read_only_key.clear();
}

// Makes a node that stands in the way of the run but adds no created_file, so created_files()
// still lists just what the run itself made. It obeys a read-only folder that was set earlier.
bool make_file(std::u16string_view path) {
  std::u16string key;
  if (normalise(path, key) != 0 || is_root(key) || m.nodes.count(key) || cannot_make(key)) return false;
  m.nodes[key] = {false};
  return true;
}

const std::vector<created_file>& created_files() { return m.files; }
const std::vector<std::u16string>& file_api_paths() { return m.file_api_paths; }

bool is_directory(std::u16string_view path) {
  std::u16string key;
  return normalise(path, key) == 0 && directory_exists(key);
}

// Compares normalised keys, so ".." cannot hide a way out: "C:\a\..\b" does not lie below "C:\a".
// The folder counts as lying below itself, and a path that cannot be normalised gives false.
bool lies_below(std::u16string_view path, std::u16string_view folder) {
  std::u16string key, folder_key;
  if (normalise(path, key) != 0 || normalise(folder, folder_key) != 0) return false;
  return key == folder_key ||
         (key.size() > folder_key.size() && key.compare(0, folder_key.size(), folder_key) == 0 &&
          key[folder_key.size()] == u'\\');
}

// An empty list of groups also makes GetProcAddress withhold the processor group functions, as on
// a system without them.
void set_processors(std::uintptr_t affinity_mask, std::vector<DWORD> group_sizes) {
  m.affinity = affinity_mask;
  m.groups = std::move(group_sizes);
}
void set_recorded_threads(bool on) { m.record_threads = on; }
void set_volume(char16_t drive, DWORD serial, bool keeps_permissions) { m.volumes[fold(drive)] = {serial, keeps_permissions}; }
void set_folders_foreign(bool on) { m.folders_foreign = on; }
bool folders_foreign() { return m.folders_foreign; }
void set_no_english() { m.english = false; }
void set_caller(WORD show_window, std::u16string_view title, DWORD priority_class) {
  m.caller_startup = {};
  m.caller_startup.dwFlags = STARTF_USESHOWWINDOW;
  m.caller_startup.wShowWindow = show_window;
  m.caller_title = title;
  m.priority = priority_class;
}
void set_creation_error(DWORD error) { m.creation_error = error; }
const std::vector<process_creation>& process_creations() { return m.creations; }
const std::vector<thread_start>& thread_starts() { return m.threads; }

const std::string& standard_output() { return m.out; }
const std::string& standard_error() { return m.err; }

// Passing one call's result as the next call's seed gives the same hash as one call over all the
// bytes. WriteFile depends on this, since a file arrives in several writes while the fuzz target
// hashes an entry whole. A count of 0 returns the seed.
std::uint64_t content_hash(const unsigned char* bytes, std::size_t count, std::uint64_t seed) {
  for (std::size_t i = 0; i < count; ++i) seed = (seed ^ bytes[i]) * 0x100000001b3ULL;
  return seed;
}

// Blocks until the body returns or ends its pretend process. A guarded body must not call this
// again with the same stack size: its worker would then wait for itself.
outcome run_guarded(void (*body)(void*), void* context, std::size_t stack_bytes) {
  guarded_call call{body, context, {ending::returned, 0}};
  worker* w = worker_for(stack_bytes);
  pthread_mutex_lock(&w->lock);
  w->call = &call;
  pthread_cond_broadcast(&w->changed);
  while (w->call != nullptr) pthread_cond_wait(&w->changed, &w->lock);
  pthread_mutex_unlock(&w->lock);
  return call.result;
}

std::vector<std::u16string> split_command_line(std::u16string_view line) {
  if (line.empty()) return {m.module_path};
  std::vector<std::u16string> out;
  std::size_t at = 0, n = line.size();
  std::u16string first;
  // In the program name backslashes are ordinary characters. After the closing quote the arguments
  // begin at once, so "a b"c gives the name a b and then the argument c.
  if (line[0] == u'"') {
    // The program name ends at the next quote, whatever comes between.
    for (at = 1; at < n && line[at] != u'"'; ++at) first += line[at];
    if (at < n) ++at;
  } else {
    // A quote further inside an unquoted name does not group anything; it stays in the name like
    // any other character.
    for (; at < n && line[at] != u' ' && line[at] != u'\t'; ++at) first += line[at];
  }
  out.push_back(first);
  // The arguments: 2n backslashes before a quote give n and the quote opens or
  // closes; 2n+1 give n and a literal quote; other backslashes are literal.
  // In a run of quotes after the first, every third gives a literal quote.
  std::u16string current;
  bool started = false;
  // 0 outside quotes and 1 inside when the main loop looks at it; 2 and 3 occur just while a run
  // of quotes is being counted.
  int quotes = 0;
  std::size_t backslashes = 0;
  while (at < n) {
    char16_t c = line[at];
    if ((c == u' ' || c == u'\t') && quotes == 0) {
      if (started) out.push_back(current);
      current.clear();
      started = false;
      backslashes = 0;
      ++at;
      continue;
    }
    // Set before the character is looked at, so that a pair of quotes with nothing between them
    // still yields an empty argument.
    started = true;
    if (c == u'\\') {
      current += c;
      ++backslashes;
      ++at;
    } else if (c == u'"') {
      // The backslashes were already appended, so half of them are taken off again. Two before a
      // quote leave one and the quote opens or closes.
      if (backslashes % 2 == 0) {
        current.resize(current.size() - backslashes / 2);
        ++quotes;
      } else {
        // An odd count also drops the backslash that escapes the quote: from three, 3 - 1 - 1
        // leaves one, and a literal quote follows it.
        current.resize(current.size() - backslashes / 2 - 1);
        current += u'"';
      }
      backslashes = 0;
      // Takes the rest of the run of quotes. Three in a row from outside count 1, 2, 3: the third
      // adds a literal quote and puts the count back to 0.
      for (++at; at < n && line[at] == u'"'; ++at) {
        if (++quotes == 3) {
          current += u'"';
          quotes = 0;
        }
      }
      // Two quotes opened and closed again, so blanks separate arguments once more.
      if (quotes == 2) quotes = 0;
    } else {
      current += c;
      backslashes = 0;
      ++at;
    }
  }
  // The last argument has no blank after it to push it. An unclosed quote simply ends with the
  // line.
  if (started) out.push_back(current);
  return out;
}

// A block of stored zstd blocks around the stream: nothing is compressed, so
// the stream is the input's own bytes.
std::vector<unsigned char> stored_block(const unsigned char* stream, std::size_t size) {
  // 128 KiB is the largest block that zstd allows, and a block may not exceed the window either.
  // The window therefore grows from 1 KiB until it holds the stream or reaches this limit: 3000
  // bytes give a window_log of 12, that is 4096.
  std::size_t block_limit = 1 << 17;
  int window_log = 10;
  while ((std::size_t{1} << window_log) < std::min(size, block_limit)) ++window_log;
  std::vector<unsigned char> out = {'Q', 'X', 'Y', 0x28, 0xB5, 0x2F, 0xFD, 0x00,
                                    static_cast<unsigned char>((window_log - 10) << 3)};
  std::size_t at = 0;
  // The body runs once even for an empty stream, because a frame needs a block marked as its last.
  do {
    std::size_t piece = std::min(size - at, std::min(block_limit, std::size_t{1} << window_log));
    // The low bit marks the last block, the next two bits are 0 for a stored one, and the size
    // follows. A last block of 5 bytes gives 5 * 8 + 1 = 41, written as 41, 0, 0.
    std::uint32_t header = static_cast<std::uint32_t>(piece << 3) | (at + piece == size ? 1u : 0u);
    out.push_back(static_cast<unsigned char>(header));
    out.push_back(static_cast<unsigned char>(header >> 8));
    out.push_back(static_cast<unsigned char>(header >> 16));
    out.insert(out.end(), stream + at, stream + at + piece);
    at += piece;
  } while (at < size);
  // The finished block is 11 bytes longer than out is now, and the value is the offset of its own
  // 8 bytes. For an empty stream out holds 12 bytes, the whole will be 23, and the value is 15.
  std::uint64_t trailer_value = out.size() + 11 - 8;
  out.insert(out.end(), {0, 0, 0});
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(trailer_value >> (8 * i)));
  return out;
}

// The abort is what makes the fuzzer stop and keep the input that led here.
void finding(const char* target, const char* what) {
  std::fprintf(stderr, "%s finding: %s\n", target, what);
  std::abort();
}

}  // namespace fake

using namespace fake;

// ---- processes, standard handles, memory ----

void ExitProcess(UINT code) { end_process(ending::exited, code); }

BOOL TerminateProcess(HANDLE process, UINT code) {
  // The process ending itself this way is reported as stopped, not exited, which lets the fuzz
  // target tell a deliberate stop from a fatal report.
  if (process == GetCurrentProcess()) end_process(ending::stopped, code);
  last_error = ERROR_ACCESS_DENIED;
  return FALSE;
}

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)); }
DWORD GetCurrentProcessId() { return m.process_id; }

// The standard handles are pipes to the captured streams; no other handle is asked.
DWORD GetFileType(HANDLE) { return FILE_TYPE_PIPE; }
// Reached only by a report shown in a box, which the fake system never needs.
int MultiByteToWideChar(UINT, DWORD, LPCSTR, int, LPWSTR, int) {
  last_error = ERROR_CALL_NOT_IMPLEMENTED;
  return 0;
}

HANDLE GetStdHandle(DWORD which) {
  if (which == STD_INPUT_HANDLE) return input_handle;
  if (which == STD_OUTPUT_HANDLE) return output_handle;
  if (which == STD_ERROR_HANDLE) return error_handle;
  last_error = ERROR_INVALID_HANDLE;
  return INVALID_HANDLE_VALUE;
}

DWORD GetLastError() { return last_error; }
void SetLastError(DWORD code) { last_error = code; }

HANDLE GetProcessHeap() { return heap_handle; }

LPVOID HeapAlloc(HANDLE, DWORD flags, SIZE_T bytes) {
  // A refused request is not counted, so heap_given stays at the limit and later requests fail as
  // well. HeapFree does not lower the count: it is about allocations made, not blocks in use.
  if (m.heap_failure >= 0 && m.heap_given >= m.heap_failure) return nullptr;
  ++m.heap_given;
  // A request for no bytes still gets a block of its own, so that null keeps meaning failure.
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block != nullptr && (flags & HEAP_ZERO_MEMORY) != 0) std::memset(block, 0, bytes);
  return block;
}

BOOL HeapFree(HANDLE, DWORD, LPVOID block) {
  std::free(block);
  return TRUE;
}

HLOCAL LocalFree(HLOCAL block) {
  auto& blocks = m.argument_blocks;
  // Taking the block off the list keeps reset() from freeing it a second time.
  for (std::size_t i = 0; i < blocks.size(); ++i)
    if (blocks[i] == block) blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(i));
  std::free(block);
  return nullptr;
}

LPWSTR GetCommandLineW() { return const_cast<wchar_t*>(wide(m.command_line)); }

DWORD GetModuleFileNameW(HMODULE module, LPWSTR path, DWORD size) {
  if (module != nullptr || size == 0) {
    last_error = ERROR_INVALID_PARAMETER;
    return 0;
  }
  std::size_t length = m.module_path.size();
  // One unit is kept for the terminator. The default path has 15 units: a size of 16 holds it and
  // returns 15, while a size of 5 copies 4 units and returns 5, by which the caller knows it was
  // cut.
  std::size_t copied = length < size - 1 ? length : size - 1;
  std::memcpy(path, m.module_path.data(), copied * sizeof(char16_t));
  path[copied] = 0;
  if (copied < length) {
    last_error = ERROR_INSUFFICIENT_BUFFER;
    return size;
  }
  return static_cast<DWORD>(length);
}

// KERNEL32.dll serves the processor group calls when the machine has groups.
HMODULE const kernel32_module = reinterpret_cast<HMODULE>(0x2002);

HMODULE GetModuleHandleA(LPCSTR name) {
  return std::strcmp(name, "kernel32.dll") == 0 || std::strcmp(name, "Kernel32.dll") == 0 ? kernel32_module : nullptr;
}

constexpr std::uintptr_t first_thread_handle = 0x3000;

DWORD active_processor_count(WORD group) {
  // 0xFFFF asks for all groups together. A group that does not exist has 0 processors.
  if (group == 0xFFFF) {
    DWORD all = 0;
    for (DWORD size : m.groups) all += size;
    return all;
  }
  return group < m.groups.size() ? m.groups[group] : 0;
}

WORD active_processor_group_count() { return static_cast<WORD>(m.groups.size()); }

BOOL set_thread_group_affinity(HANDLE thread, const GROUP_AFFINITY* affinity, GROUP_AFFINITY*) {
  // A handle below the base wraps round to a huge index, so the one upper bound check also refuses
  // it.
  std::size_t index = reinterpret_cast<std::uintptr_t>(thread) - first_thread_handle;
  if (index >= m.threads.size() || affinity->Group >= m.groups.size()) return FALSE;
  m.threads[index].group = affinity->Group;
  m.threads[index].mask = affinity->Mask;
  return TRUE;
}

// SHELL32.dll, loaded by name, serves its one function the launcher asks for.
HMODULE const shell32_module = reinterpret_cast<HMODULE>(0x2001);

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  if (module == shell32_module && std::strcmp(name, "SHGetFolderPathW") == 0)
    return reinterpret_cast<FARPROC>(&SHGetFolderPathW);
  if (module == kernel32_module && !m.groups.empty()) {
    if (std::strcmp(name, "GetActiveProcessorCount") == 0) return reinterpret_cast<FARPROC>(&active_processor_count);
    if (std::strcmp(name, "GetActiveProcessorGroupCount") == 0)
      return reinterpret_cast<FARPROC>(&active_processor_group_count);
    if (std::strcmp(name, "SetThreadGroupAffinity") == 0) return reinterpret_cast<FARPROC>(&set_thread_group_affinity);
  }
  last_error = ERROR_CALL_NOT_IMPLEMENTED;
  return nullptr;
}

HMODULE LoadLibraryExW(LPCWSTR path, HANDLE, DWORD) {
  if (folded(view(path)) == u"SHELL32.DLL") return shell32_module;
  last_error = ERROR_CALL_NOT_IMPLEMENTED;
  return nullptr;
}

DLL_DIRECTORY_COOKIE AddDllDirectory(PCWSTR) { return nullptr; }
BOOL SetDllDirectoryW(LPCWSTR) { return TRUE; }
BOOL SetDefaultDllDirectories(DWORD) { return TRUE; }
BOOL GetFileInformationByHandleEx(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD) { return FALSE; }
BOOL SetFileInformationByHandle(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD) { return FALSE; }
BOOL GetFileInformationByHandle(HANDLE, BY_HANDLE_FILE_INFORMATION*) { return FALSE; }

BOOL CreateProcessW(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD flags, LPVOID,
                    LPCWSTR, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION) {
  // Recorded before the call fails, with the title as a string of its own, because the caller's
  // startup structure and text may be gone when a test looks. No process is ever started.
  m.creations.push_back({flags, *startup, startup->lpTitle != nullptr ? std::u16string(view(startup->lpTitle)) : u""});
  last_error = m.creation_error;
  return FALSE;
}

HANDLE OpenProcess(DWORD, BOOL, DWORD) {
  last_error = ERROR_CALL_NOT_IMPLEMENTED;
  return nullptr;
}

BOOL GetExitCodeProcess(HANDLE, LPDWORD) {
  last_error = ERROR_CALL_NOT_IMPLEMENTED;
  return FALSE;
}

DWORD WaitForSingleObject(HANDLE, DWORD) { return WAIT_FAILED; }

// The sweep of stale folders, the child's job and go-ahead, reused folders and
// reading the image's file: never reached by the fuzz targets.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCWSTR) { return nullptr; }
HANDLE OpenEventW(DWORD, BOOL, LPCWSTR) { return nullptr; }
BOOL SetEvent(HANDLE) { return FALSE; }
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR) { return nullptr; }
BOOL ReleaseMutex(HANDLE) { return FALSE; }
DWORD WaitForMultipleObjects(DWORD, const HANDLE*, BOOL, DWORD) { return m.record_threads ? WAIT_OBJECT_0 : WAIT_FAILED; }
HMODULE GetModuleHandleW(LPCWSTR) { return nullptr; }
BOOL ReadFile(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) { return FALSE; }
BOOL SetFilePointerEx(HANDLE, LARGE_INTEGER, LARGE_INTEGER*, DWORD) { return FALSE; }
BOOL GetFileSizeEx(HANDLE, LARGE_INTEGER*) { return FALSE; }
BOOL FlushFileBuffers(HANDLE) { return FALSE; }
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD) {
  file_path(from);
  file_path(to);
  return FALSE;
}
BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS, LPVOID) {
  file_path(path);
  return FALSE;
}
BOOL GetProcessTimes(HANDLE, FILETIME*, FILETIME*, FILETIME*, FILETIME*) { return FALSE; }
HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD flags, LPDWORD) {
  // Without recording no thread can be had. With it the caller gets a handle made from the entry's
  // index, but the routine is not run; just the start, the resume and the group are noted.
  if (!m.record_threads) return nullptr;
  m.threads.push_back({(flags & CREATE_SUSPENDED) != 0, false, -1, 0});
  return reinterpret_cast<HANDLE>(first_thread_handle + m.threads.size() - 1);
}
DWORD ResumeThread(HANDLE thread) {
  std::size_t index = reinterpret_cast<std::uintptr_t>(thread) - first_thread_handle;
  if (index >= m.threads.size()) return static_cast<DWORD>(-1);
  m.threads[index].resumed = true;
  return 1;
}
HANDLE CreateJobObjectW(LPSECURITY_ATTRIBUTES, LPCWSTR) { return nullptr; }
BOOL SetInformationJobObject(HANDLE, JOBOBJECTINFOCLASS, LPVOID, DWORD) { return FALSE; }
BOOL AssignProcessToJobObject(HANDLE, HANDLE) { return FALSE; }
BOOL DeleteFileW(LPCWSTR path) {
  file_path(path);
  return FALSE;
}
BOOL RemoveDirectoryW(LPCWSTR) { return FALSE; }
BOOL SetFileAttributesW(LPCWSTR, DWORD) { return FALSE; }
// Only a path without wildcards is found: the file or folder itself, under
// the name it was made with.
HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* found) {
  std::u16string key;
  // Wildcards fail in normalise, and a root fails because it has no node. Both give
  // ERROR_FILE_NOT_FOUND.
  if (normalise(file_path(pattern), key) != 0 || m.nodes.count(key) == 0) {
    last_error = ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  *found = {};
  found->dwFileAttributes = m.nodes[key].directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  const auto spelled = m.spellings.find(key);
  // Looked up by key, so a short name finds the spelling of the file it stands for. Nodes from
  // CreateDirectoryW and make_file have no spelling and come back in the key's upper case.
  const std::u16string name = spelled != m.spellings.end() ? spelled->second : key.substr(key.rfind(u'\\') + 1);
  for (std::size_t i = 0; i < name.size() && i + 1 < MAX_PATH; ++i) found->cFileName[i] = static_cast<wchar_t>(name[i]);
  return reinterpret_cast<HANDLE>(0x5001);
}
BOOL FindNextFileW(HANDLE, WIN32_FIND_DATAW*) { return FALSE; }
BOOL FindClose(HANDLE) { return TRUE; }
int CompareStringOrdinal(LPCWSTR a, int, LPCWSTR b, int, BOOL ignore_case) {
  const auto fold = [&](wchar_t c) { return ignore_case && c >= L'a' && c <= L'z' ? c - L'a' + L'A' : c; };
  for (;; ++a, ++b) {
    // Both strings must be terminated, since the lengths are ignored. Comparing before testing for
    // the end makes a shorter string differ at its zero unit and sort first.
    if (fold(*a) != fold(*b)) return fold(*a) < fold(*b) ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
    if (*a == L'\0') return CSTR_EQUAL;
  }
}

BOOL DuplicateHandle(HANDLE, HANDLE, HANDLE, HANDLE*, DWORD, BOOL, DWORD) {
  last_error = ERROR_CALL_NOT_IMPLEMENTED;
  return FALSE;
}

BOOL CloseHandle(HANDLE object) {
  auto value = reinterpret_cast<std::uintptr_t>(object);
  // Handles from OPEN_EXISTING can be closed any number of times, while a created file's second
  // close fails below.
  if (value >= first_opened_handle && value - first_opened_handle < m.opened.size()) return TRUE;
  if (value >= first_file_handle && value - first_file_handle < m.handles.size()) {
    open_file& handle = m.handles[value - first_file_handle];
    if (!handle.open) {
      last_error = ERROR_INVALID_HANDLE;
      return FALSE;
    }
    handle.open = false;
    // The fuzz target reads this flag to find files that were left open.
    m.files[handle.record].closed = true;
  }
  return TRUE;
}

void Sleep(DWORD) {}
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE, BOOL) { return TRUE; }

DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD message, DWORD, LPSTR buffer, DWORD, void*) {
  static char text[64];
  // Static, so the pointer given out stays good after the return. The next message overwrites it.
  if (!m.english) {
    last_error = ERROR_RESOURCE_LANG_NOT_FOUND;
    return 0;
  }
  const char* known = message == ERROR_ACCESS_DENIED   ? "Access denied.\r\n"
                      : message == ERROR_DISK_FULL     ? "Disk full.\r\n"
                      : message == ERROR_WRITE_FAULT   ? "Write fault.\r\n"
                      : message == ERROR_PATH_NOT_FOUND ? "Path not found.\r\n"
                                                        : nullptr;
  if (known == nullptr || (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) == 0) return 0;
  std::strcpy(text, known);
  *reinterpret_cast<char**>(buffer) = text;  // the launcher never frees it: the process ends
  return static_cast<DWORD>(std::strlen(text));
}

DWORD FormatMessageW(DWORD flags, LPCVOID, DWORD message, DWORD language, LPWSTR buffer, DWORD, void*) {
  static wchar_t text[64];
  // Answers just for language 0, with a text that holds non-ASCII letters, so a test can follow a
  // message that is not in English.
  if (message != ERROR_ACCESS_DENIED || language != 0 || (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) == 0) return 0;
  const std::u16string known = u"Acc\u00e8s refus\u00e9.\r\n";
  copy_out(known, text);
  *reinterpret_cast<wchar_t**>(buffer) = text;
  return static_cast<DWORD>(known.size());
}

void GetStartupInfoW(LPSTARTUPINFOW startup) {
  *startup = m.caller_startup;
  // Set after the copy, which would otherwise overwrite it with the stored structure's own cb.
  startup->cb = sizeof *startup;
  if (!m.caller_title.empty()) startup->lpTitle = const_cast<wchar_t*>(wide(m.caller_title));
}

DWORD GetPriorityClass(HANDLE) { return m.priority; }

BOOL GetConsoleMode(HANDLE, LPDWORD) {
  last_error = ERROR_INVALID_HANDLE;
  return FALSE;
}

BOOL WriteConsoleW(HANDLE, const void*, DWORD, LPDWORD, LPVOID) {
  last_error = ERROR_INVALID_HANDLE;
  return FALSE;
}

// The time is in units of 100 ns, so 10000 of them make a millisecond: the default
// 133000000000000000 gives 13300000000000. The clock moves just when set_system_time is called.
ULONGLONG GetTickCount64() { return m.time / 10000; }

// ---- resources: the fuzz targets hand the block to the reader themselves ----

HRSRC FindResourceA(HMODULE, LPCSTR, LPCSTR) { return nullptr; }
HGLOBAL LoadResource(HMODULE, HRSRC) { return nullptr; }
LPVOID LockResource(HGLOBAL) { return nullptr; }
DWORD SizeofResource(HMODULE, HRSRC) { return 0; }

// ---- files and folders ----

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES) {
  std::u16string key;
  DWORD error = normalise(file_path(path), key);
  // Checked before cannot_make, so an existing name is reported as such even in a read-only
  // folder. A file in the way gives the same error as a folder, which is what the fuzz target's
  // fault 4 sets up.
  if (error == 0 && (is_root(key) || m.nodes.count(key))) error = ERROR_ALREADY_EXISTS;
  if (error == 0) error = cannot_make(key);
  if (error != 0) {
    last_error = error;
    return FALSE;
  }
  m.nodes[key] = {true};
  return TRUE;
}

// An existing file or folder, opened only to be asked about its volume.
static HANDLE open_existing(LPCWSTR path) {
  std::u16string key;
  DWORD error = normalise(file_path(path), key);
  // Roots have no node of their own, so they are let through here by hand.
  if (error == 0 && !is_root(key) && m.nodes.count(key) == 0) error = ERROR_FILE_NOT_FOUND;
  if (error != 0) {
    last_error = error;
    return INVALID_HANDLE_VALUE;
  }
  m.opened.push_back(key);
  return reinterpret_cast<HANDLE>(first_opened_handle + m.opened.size() - 1);
}

HANDLE CreateFileW(LPCWSTR path, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD, HANDLE) {
  if (disposition == OPEN_EXISTING) return open_existing(path);
  std::u16string key;
  DWORD error = disposition == CREATE_ALWAYS || disposition == CREATE_NEW ? normalise(file_path(path), key)
                                                                           : ERROR_CALL_NOT_IMPLEMENTED;
  if (error == 0) {
    // An existing file is opened again without cannot_make, so a read-only folder or a full node
    // list stops new files but not this.
    auto found = m.nodes.find(key);
    if (is_root(key) || (found != m.nodes.end() && found->second.directory))
      error = ERROR_ACCESS_DENIED;
    else if (found != m.nodes.end() && disposition == CREATE_NEW)
      error = ERROR_FILE_EXISTS;
    else if (found == m.nodes.end())
      error = cannot_make(key);
  }
  if (error != 0) {
    last_error = error;
    return INVALID_HANDLE_VALUE;
  }
  m.nodes[key] = {false};
  const std::u16string made = plain(view(path));
  // The first spelling stays when the file is made again in other letter case.
  if (m.spellings.count(key) == 0) m.spellings[key] = made.substr(made.rfind(u'\\') + 1);
  // Each successful creation gets a new record, even for a path that already has one, so the list
  // follows the order of the calls. The path is kept as the caller spelled it, less the long-form
  // prefix.
  m.files.push_back({made, 0, content_hash_start, false});
  m.handles.push_back({m.files.size() - 1, true});
  return reinterpret_cast<HANDLE>(first_file_handle + m.handles.size() - 1);
}

BOOL GetDiskFreeSpaceExW(LPCWSTR folder, ULARGE_INTEGER* free_to_caller, ULARGE_INTEGER* total, ULARGE_INTEGER* free_total) {
  file_path(folder);
  ULONGLONG left = m.disk_capacity - m.disk_used;
  if (free_to_caller != nullptr) free_to_caller->QuadPart = left;
  if (free_total != nullptr) free_total->QuadPart = left;
  if (total != nullptr) total->QuadPart = m.disk_capacity;
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD written, LPOVERLAPPED) {
  *written = 0;
  if (file == output_handle || file == error_handle) {
    std::string& stream = file == output_handle ? m.out : m.err;
    // The clipped count is what *written reports, so the caller sees a short write rather than a
    // failure.
    if (stream.size() + count > stream_limit) count = static_cast<DWORD>(stream_limit - stream.size());
    stream.append(static_cast<const char*>(bytes), count);
    *written = count;
    return TRUE;
  }
  auto value = reinterpret_cast<std::uintptr_t>(file);
  if (value < first_file_handle || value - first_file_handle >= m.handles.size() ||
      !m.handles[value - first_file_handle].open) {
    last_error = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  // All or nothing: with 536 bytes left, a write of 600 fails, stores nothing and leaves the 536
  // free. The refused write is not counted in writes either.
  if (count > m.disk_capacity - m.disk_used) {
    last_error = ERROR_DISK_FULL;
    return FALSE;
  }
  // The call still returns TRUE, one byte short, so the fault shows to a caller just in *written.
  // The size, hash and disk use below take the shortened count.
  if (++m.writes == m.short_write && count > 0) --count;
  created_file& record = m.files[m.handles[value - first_file_handle].record];
  record.size += count;
  record.hash = content_hash(static_cast<const unsigned char*>(bytes), count, record.hash);
  m.disk_used += count;
  *written = count;
  return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR path) {
  std::u16string key;
  if (normalise(file_path(path), key) != 0) return INVALID_FILE_ATTRIBUTES;
  if (is_root(key)) return FILE_ATTRIBUTE_DIRECTORY;
  auto found = m.nodes.find(key);
  if (found == m.nodes.end()) {
    last_error = ERROR_FILE_NOT_FOUND;
    return INVALID_FILE_ATTRIBUTES;
  }
  return found->second.directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

DWORD GetShortPathNameW(LPCWSTR path, LPWSTR out, DWORD size) {
  std::u16string text(view(path));
  // Too small a buffer returns the size needed with the terminator; success returns the length
  // without it. The path itself comes back unchanged, as set_short_name's aliases are not looked
  // up here.
  if (text.size() + 1 > size) return static_cast<DWORD>(text.size() + 1);
  copy_out(text, out);
  return static_cast<DWORD>(text.size());
}

// The platform's rules: TMP, else TEMP, else USERPROFILE, else the Windows
// folder; at most MAX_PATH - 2 units, a backslash added at the end. When it
// fits, the rest of the buffer (up to 32767 units) is zeroed; when it does not,
// the whole buffer is, and the size needed (with the terminator) comes back.
DWORD GetTempPathW(DWORD size, LPWSTR out) {
  std::u16string path;
  for (const char16_t* name : {u"TMP", u"TEMP", u"USERPROFILE"}) {
    const std::u16string* value = variable(name);
    if (value == nullptr || value->empty()) continue;
    // A value that is too long fails the call instead of falling back to the next name. A length
    // of 259 passes here but fails the check further down, which allows 258.
    if (value->size() + 1 > MAX_PATH) {
      last_error = ERROR_FILENAME_EXCED_RANGE;
      return 0;
    }
    path = *value;
    break;
  }
  if (path.empty()) path = u"C:\\windows";
  if (path.size() > MAX_PATH - 2) {
    last_error = ERROR_FILENAME_EXCED_RANGE;
    return 0;
  }
  if (path.back() != u'\\') path += u'\\';
  // For "C:\fuzz\temp" the path is 12 units, 13 with the backslash, and needs 14. A buffer of 14
  // or more returns 13, a smaller one returns 14.
  DWORD needed = static_cast<DWORD>(path.size() + 1);
  if (size >= needed) {
    copy_out(path, out);
    DWORD zeroed_to = size < 32767 ? size : 32767;
    for (DWORD i = needed; i < zeroed_to; ++i) out[i] = 0;
    return needed - 1;
  }
  for (DWORD i = 0; i < size; ++i) out[i] = 0;
  return needed;
}

// ---- environment and time ----

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR value, DWORD size) {
  const std::u16string* found = variable(view(name));
  if (found == nullptr) {
    last_error = ERROR_ENVVAR_NOT_FOUND;
    return 0;
  }
  if (found->size() + 1 > size) return static_cast<DWORD>(found->size() + 1);
  copy_out(*found, value);
  return static_cast<DWORD>(found->size());
}

BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
  std::u16string_view text = view(name);
  if (text.empty() || text.find(u'=') != std::u16string_view::npos) {
    last_error = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  // A null value removes the variable, and removing one that is not set also succeeds.
  if (value == nullptr)
    m.variables.erase(folded(text));
  else
    set_variable(text, view(value));
  return TRUE;
}

void GetSystemTimeAsFileTime(FILETIME* time) {
  time->dwLowDateTime = static_cast<DWORD>(m.time);
  time->dwHighDateTime = static_cast<DWORD>(m.time >> 32);
}

// ---- interlocked operations ----

LONG InterlockedExchange(volatile LONG* target, LONG value) { return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST); }

void AcquireSRWLockExclusive(SRWLOCK*) {}
void ReleaseSRWLockExclusive(SRWLOCK*) {}
// With no second thread, a wait would never end: the fuzz build starts none.
BOOL SleepConditionVariableSRW(CONDITION_VARIABLE*, SRWLOCK*, DWORD, ULONG) { std::abort(); }
void WakeConditionVariable(CONDITION_VARIABLE*) {}
BOOL GetProcessAffinityMask(HANDLE, DWORD_PTR* process_mask, DWORD_PTR* system_mask) {
  *process_mask = *system_mask = m.affinity;
  return TRUE;
}
DWORD GetCurrentThreadId() { return 1; }
void ExitThread(DWORD) { fake::finding("fake system", "ExitThread on the only thread"); }
LONG InterlockedIncrement(volatile LONG* target) { return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST); }
DWORD ExpandEnvironmentStringsW(LPCWSTR, LPWSTR, DWORD) { return 0; }

LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand) {
  // When the values differ, the builtin stores the current value in comparand; when they match,
  // comparand already equals it. Either way it ends up as the old value, which is what this call
  // has to return.
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

// ---- shell ----

LPWSTR* CommandLineToArgvW(LPCWSTR command_line, int* count) {
  if (command_line == nullptr || count == nullptr) {
    last_error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  std::vector<std::u16string> arguments = split_command_line(view(command_line));
  // One block, as the platform gives it: the pointers, then the strings.
  std::size_t units = 0;
  for (const auto& argument : arguments) units += argument.size() + 1;
  // One pointer more than there are arguments, for the null that ends the list. Pointers and
  // strings share one allocation, so a single LocalFree releases everything.
  std::size_t pointers = (arguments.size() + 1) * sizeof(LPWSTR);
  auto* block = static_cast<unsigned char*>(std::malloc(pointers + units * sizeof(char16_t)));
  // Noted so that reset() can free the block when a run ends before giving it back.
  m.argument_blocks.push_back(block);
  auto** vector = reinterpret_cast<LPWSTR*>(block);
  auto* text = reinterpret_cast<wchar_t*>(block + pointers);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    vector[i] = text;
    copy_out(arguments[i], text);
    text += arguments[i].size() + 1;
  }
  vector[arguments.size()] = nullptr;
  *count = static_cast<int>(arguments.size());
  return vector;
}

int SHFileOperationW(SHFILEOPSTRUCTW*) { return static_cast<int>(ERROR_CALL_NOT_IMPLEMENTED); }

HRESULT SHGetFolderPathW(HWND, int folder, HANDLE, DWORD, LPWSTR path) {
  std::u16string value = m.profile;
  if (folder == CSIDL_LOCAL_APPDATA) value += u"\\AppData\\Local";
  else if (folder != CSIDL_PROFILE) return E_FAIL;
  if (value.size() + 1 > MAX_PATH) return E_FAIL;
  copy_out(value, path);
  return S_OK;
}

DWORD K32GetModuleFileNameExW(HANDLE, HMODULE, LPWSTR, DWORD) {
  last_error = ERROR_ACCESS_DENIED;
  return 0;
}

BOOL QueryFullProcessImageNameW(HANDLE, DWORD, LPWSTR, DWORD*) {
  last_error = ERROR_ACCESS_DENIED;
  return FALSE;
}

BOOL GetVolumeInformationByHandleW(HANDLE file, LPWSTR, DWORD, LPDWORD serial, LPDWORD, LPDWORD flags, LPWSTR, DWORD) {
  auto value = reinterpret_cast<std::uintptr_t>(file);
  if (value < first_opened_handle || value - first_opened_handle >= m.opened.size()) {
    last_error = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  // The key's first unit is the drive letter in upper case, the same form that set_volume stores.
  char16_t drive = m.opened[value - first_opened_handle][0];
  auto found = m.volumes.find(drive);
  // A drive that was not set up uses its letter's code as serial, 67 for C, and keeps permissions.
  // Different drives thus count as different volumes by default.
  std::pair<DWORD, bool> volume = found != m.volumes.end() ? found->second : std::pair<DWORD, bool>{drive, true};
  if (serial != nullptr) *serial = volume.first;
  if (flags != nullptr) *flags = volume.second ? FILE_PERSISTENT_ACLS : 0;
  return TRUE;
}
