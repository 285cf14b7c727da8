// Executable identity (the normalised form of an executable's path) and the
// child's command line, tested in-process under Wine.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "launcher/windows/paths/child_command_line.h"
#include "launcher/windows/paths/exe_identity.h"
#include "launcher/windows/runtime/arguments.h"
#include "launcher/windows/runtime/runtime.h"
#include "tests/win/support/harness.h"

using namespace quarne::test;

namespace {

// Buffers under test are made longer than the capacity the function is told, and this many guard
// characters fill the excess. A write past the capacity then shows up as a changed tail instead of
// silent memory damage.
constexpr wchar_t guard = L'#';
constexpr size_t guard_length = 8;

// Runs an in-place path function on path held in a buffer of capacity
// characters followed by guard characters, and returns what it left.
std::wstring in_place(void (*function)(wchar_t*, size_t), const std::wstring& path, size_t capacity) {
  // The terminator needs a place as well, so a path of capacity characters is already too long:
  // its zero would land on the first guard character and look like an overrun.
  EXPECT_LT(path.size(), capacity) << "the path must fit its buffer";
  std::wstring buffer(capacity + guard_length, guard);
  buffer.replace(0, path.size(), path);
  buffer[path.size()] = L'\0';
  function(buffer.data(), capacity);
  // The guards are compared before the result is read, so an overrun is reported even when the
  // text itself came out right.
  EXPECT_EQ(buffer.substr(capacity), std::wstring(guard_length, guard)) << "wrote past the capacity";
  size_t end = buffer.find(L'\0');
  EXPECT_LT(end, capacity) << "no terminator within the capacity";
  return buffer.substr(0, end);
}

// The default capacity leaves ample room, so that tests of the text don't depend on it. Tests of
// the fit pass their own capacity, which counts the terminator.
std::wstring normalised(const std::wstring& path, size_t capacity = 4096) {
  return in_place(normalise_exe_path, path, capacity);
}

std::wstring shortened(const std::wstring& path, size_t capacity = 4096) {
  return in_place(shorten_dir_part, path, capacity);
}

// What the system answers, asked directly.
std::wstring short_form(const std::wstring& path) {
  // The call without a buffer returns the size with the terminator, the second call the length
  // without it, so the resize cuts the terminator off. A path that does not exist gives an empty
  // string.
  DWORD needed = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (needed == 0) return {};
  std::wstring out(needed, L'\0');
  out.resize(GetShortPathNameW(path.c_str(), out.data(), needed));
  return out;
}

std::wstring final_path(const std::wstring& path) {
  // Access 0 opens the file for queries alone, and full sharing lets that work while others hold
  // it. Without backup semantics a folder cannot be opened this way, so this helper is for files.
  HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  wchar_t out[4096];
  DWORD length = GetFinalPathNameByHandleW(file, out, 4096, 0);
  CloseHandle(file);
  return length > 0 && length < 4096 ? std::wstring(out, length) : std::wstring();
}

// The parameter is a copy that is changed in place, so the caller's text keeps its case.
std::wstring upper(std::wstring text) {
  CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

std::wstring lower(std::wstring text) {
  CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

std::wstring current_dir() {
  wchar_t dir[MAX_PATH * 4];
  // The call returns the length without the terminator, which is just the count the string
  // constructor needs. A failure returns 0 and gives an empty string.
  return std::wstring(dir, GetCurrentDirectoryW(static_cast<DWORD>(std::size(dir)), dir));
}

// A scratch folder with long names, holding one program file and two copies
// of it; the current directory is put back after each test.
class Identity : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before anything can fail, since TearDown runs even after a fatal failure in SetUp and
    // needs a folder to return to.
    saved_dir = current_dir();
    root = scratch_dir(L"identity");
    dir = root + L"\\A Long Folder Name\\Second Long Folder";
    program = dir + L"\\" + program_name;
    write_file(program, {1, 2, 3});
    ASSERT_TRUE(CopyFileW(program.c_str(), (dir + L"\\The Program File - Copy.exe").c_str(), TRUE));
    write_file(root + L"\\Copy Of The Folder\\The Program File.exe", {1, 2, 3});
    // Most expected values are built from this short form. Were it empty, they would be wrong for
    // a reason that has nothing to do with the code under test.
    ASSERT_FALSE(short_form(dir).empty());
  }
  // The current directory belongs to the whole process, so a test that left it changed would alter
  // how later tests resolve relative names.
  void TearDown() override { SetCurrentDirectoryW(saved_dir.c_str()); }

  // Ways of naming an existing file that the system resolves to that file.
  static std::vector<std::wstring> spellings(const std::wstring& path) {
    std::wstring folder = path.substr(0, path.rfind(L'\\'));
    std::wstring name = path.substr(folder.size() + 1);
    std::wstring slashes = path;
    for (auto& c : slashes)
      if (c == L'\\') c = L'/';
    return {path,
            upper(path),
            lower(path),
            short_form(folder) + L"\\" + name,
            short_form(path),
            L"\\\\?\\" + path,
            L"\\\\?\\" + upper(short_form(path)),
            slashes,
            folder + L"\\.\\..\\" + folder.substr(folder.rfind(L'\\') + 1) + L"\\" + name};
  }

  static constexpr const wchar_t* program_name = L"The Program File.exe";
  std::wstring saved_dir, root, dir, program;
};

// ---- normalise_exe_path ----

TEST_F(Identity, EverySpellingOfAFileNormalisesToOneTextThatNoOtherFileShares) {
  // The identity has short folders but the file's own long name in the case the disk holds, so
  // upper-case and short spellings of the name must both come back to program_name.
  std::wstring expected = short_form(dir) + L"\\" + program_name;
  EXPECT_NE(short_form(dir), dir) << "the folder's long names have short forms";
  // All three files have the same content. The second shares the first one's folder and the third
  // its name, so neither part alone may decide the identity.
  const std::vector<std::wstring> files = {program, dir + L"\\The Program File - Copy.exe",
                                           root + L"\\Copy Of The Folder\\The Program File.exe"};
  std::vector<std::wstring> identities;
  for (const std::wstring& file : files) {
    std::wstring identity = normalised(file);
    for (const std::wstring& spelling : spellings(file)) EXPECT_EQ(normalised(spelling), identity) << spelling;
    identities.push_back(identity);
  }
  EXPECT_EQ(identities[0], expected);
  // All three pairs are compared, since two files with one identity would be taken for the same
  // program.
  EXPECT_NE(identities[0], identities[1]);
  EXPECT_NE(identities[0], identities[2]);
  EXPECT_NE(identities[1], identities[2]);

  // A relative name from the file's own folder.
  ASSERT_TRUE(SetCurrentDirectoryW(dir.c_str()));
  EXPECT_EQ(normalised(program_name), expected);
  EXPECT_EQ(normalised(upper(program_name)), expected);
}

// A drive letter for a folder, defined for one test and removed afterwards.
struct defined_drive {
  explicit defined_drive(const std::wstring& target) {
    // The search starts at Q: and stops at the first letter the system has no device for; with Q:
    // and R: taken it yields S:. It ends before Z:, which the test below needs for Wine's view of
    // the host.
    wchar_t existing[MAX_PATH];
    while (letter[0] <= L'Y' && QueryDosDeviceW(letter, existing, MAX_PATH) != 0) ++letter[0];
    // Records both that a letter was free and that the definition succeeded, so the destructor
    // removes no letter that this object did not define.
    defined = letter[0] <= L'Y' && DefineDosDeviceW(0, letter, target.c_str());
  }
  ~defined_drive() {
    if (defined) DefineDosDeviceW(DDD_REMOVE_DEFINITION, letter, nullptr);
  }
  wchar_t letter[3] = L"Q:";
  bool defined = false;
};

// Wine's name on the host of a path, where the program runs under Wine.
std::optional<std::wstring> host_name(const std::wstring& path) {
  using unix_name_function = char*(CDECL*)(const wchar_t*);
  // Wine alone exports this function. On Windows the lookup gives null and the result is nullopt.
  // The step through void* avoids the compiler's warning about casts between unlike function
  // types.
  auto unix_name = reinterpret_cast<unix_name_function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  char* name = unix_name != nullptr ? unix_name(path.c_str()) : nullptr;
  if (name == nullptr) return std::nullopt;
  // A source length of -1 makes the count include the terminator, which pop_back removes after the
  // conversion.
  std::wstring wide(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name, -1, wide.data(), static_cast<int>(wide.size()));
  wide.pop_back();
  // Wine allocates the name on the process heap and leaves it to the caller to free.
  HeapFree(GetProcessHeap(), 0, name);
  return wide;
}

// A second drive letter for the same folder. Wine accepts DefineDosDeviceW but
// does not open files through the new letter; there its Z: drive, which maps
// the root of the host's file system, reaches the same file by another letter.
TEST_F(Identity, SecondDriveLetterForTheSameFileNormalisesAlike) {
  // The object must live until the last comparison, because its destructor takes the letter away
  // again.
  defined_drive drive(dir);
  std::wstring through_drive = std::wstring(drive.letter) + L"\\" + program_name;
  std::optional<std::wstring> other;
  // A successful definition is not enough: the file must also be reachable through the letter, or
  // the host name is tried instead.
  if (drive.defined && GetFileAttributesW(through_drive.c_str()) != INVALID_FILE_ATTRIBUTES) {
    other = through_drive;
  } else if (std::optional<std::wstring> host = host_name(program)) {
    // The host's path is absolute, so /a/b.exe becomes Z:/a/b.exe here and Z:\a\b.exe after the
    // loop.
    other = L"Z:" + *host;
    for (auto& c : *other)
      if (c == L'/') c = L'\\';
  }
  if (!other) GTEST_SKIP() << "no second drive letter reaches the scratch folder";
  // A path that leads nowhere would be handled as a missing file and keep its own text, so
  // comparing it would say nothing about drive letters.
  ASSERT_NE(GetFileAttributesW(other->c_str()), INVALID_FILE_ATTRIBUTES) << *other;
  EXPECT_EQ(normalised(*other), normalised(program)) << *other;
}

TEST_F(Identity, MissingFilesKeepTheirPathButLoseTheLongPathPrefix) {
  // The prefix goes where a plain form exists: before a drive letter it is dropped, and
  // \\?\UNC\server becomes \\server. A volume name has no such form and stays whole, as do texts
  // too short to hold a drive after the prefix.
  struct { std::wstring path, expected; } cases[] = {
      {L"\\\\?\\C:\\no\\such\\x.exe", L"C:\\no\\such\\x.exe"},
      {L"\\\\?\\UNC\\server\\share\\x.exe", L"\\\\server\\share\\x.exe"},
      {L"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\x.exe",
       L"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\x.exe"},
      {L"\\\\?\\", L"\\\\?\\"},
      {L"\\\\?\\C", L"\\\\?\\C"},
      {L"C:\\No Such Long Folder\\Another Long One\\x.exe", L"C:\\No Such Long Folder\\Another Long One\\x.exe"},
      {L"\\\\?\\C:\\No Such Long Folder\\x.exe", L"C:\\No Such Long Folder\\x.exe"},
      {L"No Such Program File.exe", L"No Such Program File.exe"},
      {L"", L""},
      // An existing folder is still shortened; the missing file's name stays.
      {dir + L"\\Missing Long Name.exe", short_form(dir) + L"\\Missing Long Name.exe"},
      {L"\\\\?\\" + dir + L"\\Missing Long Name.exe", short_form(dir) + L"\\Missing Long Name.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalised(c.path), c.expected) << c.path;
}

TEST_F(Identity, FinalPathIsTakenOnlyWhenItFitsAndNothingIsCutShort) {
  std::wstring spelling = upper(program);
  size_t final_length = final_path(spelling).size();
  // This makes spelling.size() + 1 at most final_length, so the first two capacities below are
  // both too small for the final path and its terminator.
  ASSERT_GT(final_length, spelling.size());
  std::wstring expected = short_form(dir) + L"\\" + program_name;
  // Without room for the final path the given name stays as it was spelt;
  // only the folders are shortened.
  std::wstring kept = short_form(dir) + L"\\" + upper(program_name);
  // If the spelling has 60 characters and the final path 64, capacities 61 and 64 keep the
  // spelling and 65 takes the final path. The final path must fit with its prefix, although the
  // finished text is shorter.
  EXPECT_EQ(normalised(spelling, spelling.size() + 1), kept);
  EXPECT_EQ(normalised(spelling, final_length), kept);
  EXPECT_EQ(normalised(spelling, final_length + 1), expected);

  // A folder whose short form is longer than its name ("a b"): with room for
  // neither step the path is left exactly as it was.
  std::wstring short_root = short_form(root);
  // A short name cannot hold a space, so "a b" gets a generated one that is longer than three
  // characters. The root is already short, which leaves this folder as the one part that can grow.
  write_file(root + L"\\a b\\x.exe", {1});
  std::wstring tight = short_root + L"\\a b\\x.exe";
  // The 4 stands for the backslash and the three characters of "a b", so this compares the
  // folder's path in its short and its given form.
  ASSERT_GT(short_form(short_root + L"\\a b").size(), short_root.size() + 4);
  EXPECT_EQ(normalised(tight, tight.size() + 1), tight);
  EXPECT_EQ(normalised(tight), short_form(short_root + L"\\a b") + L"\\x.exe");
}

// ---- shorten_dir_part ----

TEST_F(Identity, ShortenDirPartShortensOnlyTheFolders) {
  const std::wstring common = L"C:\\Program Files\\Common Files";
  // The folder comes from the system, not from the fixture. These two checks make sure it exists
  // and has a different short form, without which its case below would prove nothing.
  ASSERT_FALSE(short_form(common).empty());
  EXPECT_NE(short_form(common), common);
  // What follows the last backslash is left alone, whether it is a long name, a missing file or
  // nothing at all. A folder that does not exist has no short form, so its path stays as given.
  struct { std::wstring path, expected; } cases[] = {
      {program, short_form(dir) + L"\\" + program_name},
      {dir + L"\\Missing Long Name.exe", short_form(dir) + L"\\Missing Long Name.exe"},
      {dir + L"\\", short_form(dir) + L"\\"},
      {common + L"\\A Long Library Name.dll", short_form(common) + L"\\A Long Library Name.dll"},
      {L"C:\\No Such Long Folder\\x.exe", L"C:\\No Such Long Folder\\x.exe"},
      {L"No Such Long Folder", L"No Such Long Folder"},
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(shortened(c.path), c.expected) << c.path;
}

TEST_F(Identity, ShortenDirPartShortensASingleComponentWhole) {
  // Without a backslash there is no folder part to split off, so the whole name is shortened. It
  // is looked up from the current directory, which each case therefore sets first.
  struct { std::wstring current, name; } cases[] = {
      {root, L"A Long Folder Name"},
      {L"C:\\", L"Program Files"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(SetCurrentDirectoryW(c.current.c_str())) << c.current;
    std::wstring expected = short_form(c.name);
    // The tilde shows that a generated short name is in play, and the missing backslash that the
    // answer stays relative instead of becoming a full path.
    EXPECT_NE(expected.find(L'~'), std::wstring::npos) << c.name;
    EXPECT_EQ(expected.find(L'\\'), std::wstring::npos) << c.name;
    EXPECT_EQ(shortened(c.name), expected) << c.name;
  }
}

TEST_F(Identity, ShortenDirPartLeavesAPathThatWouldNotFit) {
  std::wstring short_root = short_form(root);
  ASSERT_TRUE(CreateDirectoryW((root + L"\\a b").c_str(), nullptr));
  std::wstring path = short_root + L"\\a b\\x.exe";
  std::wstring longer = short_form(short_root + L"\\a b") + L"\\x.exe";
  ASSERT_GT(longer.size(), path.size());
  // The shortened path needs its length plus one. A capacity of longer.size() lacks just the
  // terminator's place, so the path must stay complete instead of being cut.
  EXPECT_EQ(shortened(path, path.size() + 1), path);
  EXPECT_EQ(shortened(path, longer.size()), path);
  EXPECT_EQ(shortened(path, longer.size() + 1), longer);

  // The same limit for a name without a folder: capacity 4 holds "a b" and its terminator but not
  // the longer short name.
  ASSERT_TRUE(SetCurrentDirectoryW(root.c_str()));
  std::wstring whole = short_form(L"a b");
  ASSERT_GT(whole.size(), 3u);
  EXPECT_EQ(shortened(L"a b", 4), L"a b");
  EXPECT_EQ(shortened(L"a b", whole.size() + 1), whole);
}

// ---- the child's command line ----

const std::wstring program_path = L"C:\\Tool\\tool.exe";

// Appends argument to a line that holds prefix, in a buffer of capacity
// followed by guard characters; nullopt when it does not fit, after checking
// that the line was left as it was.
std::optional<std::wstring> appended(const std::wstring& prefix, const std::wstring& argument,
                                     size_t capacity = command_line_capacity) {
  // The prefix must be shorter than the capacity. It is copied in with a terminator because the
  // append looks for the end of the text that is already there.
  std::vector<wchar_t> line(capacity + guard_length, guard);
  std::copy(prefix.begin(), prefix.end(), line.begin());
  line[prefix.size()] = L'\0';
  bool fits = append_quoted_argument(line.data(), capacity, argument.c_str());
  // Compared inside EXPECT_TRUE rather than with EXPECT_EQ, as are the lines below, so that a
  // failure does not print texts of up to a whole command line.
  EXPECT_TRUE(std::wstring(line.begin() + static_cast<std::ptrdiff_t>(capacity), line.end()) ==
              std::wstring(guard_length, guard))
      << "wrote past the capacity";
  std::wstring text(line.data());
  // The result is the whole line with its prefix: "prefix " and the argument a b give prefix "a
  // b".
  if (fits) return text;
  EXPECT_TRUE(text == prefix) << "a failed append changed the line (" << text.size() << " characters, "
                              << prefix.size() << " before)";
  return std::nullopt;
}

// Joins arguments into a command line: a plain program path first, then for
// each argument a space and the argument, in a buffer of the command line's size.
std::wstring join(const std::vector<std::wstring>& arguments) {
  // The program path has no spaces, so it can stand unquoted and still come back as one part.
  std::wstring line = program_path;
  for (const std::wstring& argument : arguments) {
    std::optional<std::wstring> longer = appended(line + L" ", argument);
    EXPECT_TRUE(longer) << "the line does not fit";
    // The failure is already recorded. The line so far is returned because the optional holds
    // nothing to read.
    if (!longer) return line;
    line = *longer;
  }
  return line;
}

// The platform's splitting of a command line.
std::vector<std::wstring> split(const std::wstring& line) {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(line.c_str(), &count);
  if (arguments == nullptr) return {};
  std::vector<std::wstring> out(arguments, arguments + count);
  // The pointers and their texts lie in one block, so a single free releases them all, after the
  // strings were copied out.
  LocalFree(arguments);
  return out;
}

// An empty argument is appended as nothing, not as a pair of quotes, so it is gone after
// splitting. Expected lists must leave it out before they are compared.
std::vector<std::wstring> without_empties(const std::vector<std::wstring>& arguments) {
  std::vector<std::wstring> out;
  for (const std::wstring& argument : arguments)
    if (!argument.empty()) out.push_back(argument);
  return out;
}

// Splits a joined line and compares what follows the program path.
void expect_round_trip(const std::vector<std::wstring>& arguments, const std::string& what) {
  std::vector<std::wstring> parts = split(join(arguments));
  // Must be fatal: the iterator range below starts one past the first part and would be invalid
  // for an empty list.
  ASSERT_FALSE(parts.empty()) << what;
  EXPECT_EQ(parts[0], program_path) << what;
  std::vector<std::wstring> back(parts.begin() + 1, parts.end());
  std::vector<std::wstring> expected = without_empties(arguments);
  if (back == expected) return;
  // Reports the counts and the first difference instead of two long lists. For a, b, c against a,
  // x, c it is 1; when one list is the start of the other, it is the shorter one's length.
  size_t first = 0;
  while (first < back.size() && first < expected.size() && back[first] == expected[first]) ++first;
  ADD_FAILURE() << what << ": " << expected.size() << " arguments, " << back.size() << " back; first difference at "
                << first;
}

// The launcher's own split of a command line, as a vector.
std::vector<std::wstring> split_by_launcher(const std::wstring& line) {
  int count = 0;
  wchar_t** vector = rt_split_command_line(line.c_str(), &count);
  std::vector<std::wstring> out(vector, vector + count);
  // The vector ends with a null pointer that the count leaves out, as argv does. It is released
  // with the runtime's own free, not with LocalFree.
  EXPECT_EQ(vector[count], nullptr);
  rt_free(vector);
  return out;
}

std::vector<std::wstring> split_by_the_system(const std::wstring& line) {
  int count = 0;
  wchar_t** vector = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> out(vector, vector + count);
  LocalFree(vector);
  return out;
}

TEST(CommandLineSplit, TheLaunchersSplitIsTheSystems) {
  // The system's answer is the measure, odd cases included: for an empty line it returns the
  // running program's path, and the launcher's split must do the same.
  const std::vector<std::wstring> lines = {
      L"", L"tool", L"\"C:\\Program Files\\tool.exe\" a b", L"tool \"a b\" c", L"\"a\"b c", L"tool a\\\\\"b\" c",
      L"tool a\\\\\\\"b", L"tool \"\"", L"tool \"\"\"", L"tool \"\"\"\"\"\"x", L"tool \"a\"\"b\" \"c", L"  tool  a  ",
      L"tool\ta\tb", L"\"tool", L"tool \\\\server\\share\\ \"x\\\\\"", L"tool \"unclosed", L"tool a\"\"b"};
  for (const std::wstring& line : lines) EXPECT_EQ(split_by_launcher(line), split_by_the_system(line)) << utf8(line);
  // A fixed seed gives the same lines on every run, so a failure can be repeated.
  std::mt19937 random(7);
  // Backslash and quote stand here twice, so each makes up a quarter of the characters and runs of
  // them are frequent. The terminator counts in std::size, hence the minus one below.
  const wchar_t alphabet[] = L"ab \t\\\"\"\\";
  for (int i = 0; i < 20000; ++i) {
    std::wstring line;
    for (unsigned length = random() % 16; length > 0; --length) line += alphabet[random() % (std::size(alphabet) - 1)];
    ASSERT_EQ(split_by_launcher(line), split_by_the_system(line)) << "[" << utf8(line) << "]";
  }
}

// Lines that end in backslashes before a quote, where the split once wrote
// every backslash before halving them, up to two units past its block: the
// fuzz target's finding, the shortest lines that show it, and the quoted
// path with a doubled backslash that a caller's quoting makes. In a copy of
// this program under the heap's tail checks (WINEDEBUG=warn+heap; a real
// Windows checks less), each split's block is whole.
const std::vector<std::wstring> backslashes_before_a_quote = {
    L"q\t\"b\tm\"\\\\\\\\\"", L"a \\\\\\\\\"", L"a \\\\\\\\\\\"", L"a \\\\\\\\\\\\\\\\\"",
    L"tool \"C:\\My Dir\\\\\"", L"tool \"C:\\My Dir\\\\\\\\\"", L"x \"\\\\\\\\\" \\\\\\\\\"\""};

TEST(CommandLineSplit, BackslashesBeforeAQuoteStayWithinTheBlock) {
  for (const std::wstring& line : backslashes_before_a_quote)
    EXPECT_EQ(split_by_launcher(line), split_by_the_system(line)) << utf8(line);
  if (GetEnvironmentVariableW(L"QUARNE_IDENTITY_TESTS_HEAP", nullptr, 0) != 0) {
    for (const std::wstring& line : backslashes_before_a_quote)
      for (size_t pad = 0; pad < 8; ++pad) {  // one of each block length modulo the heap's granule
        const std::wstring padded = std::wstring(pad, L'p') + line;
        int count = 0;
        wchar_t** vector = rt_split_command_line(padded.c_str(), &count);
        ASSERT_NE(vector, nullptr);
        EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, vector)) << utf8(padded);
        rt_free(vector);
      }
    return;
  }
  wchar_t own_path[module_path_capacity];
  ASSERT_NE(GetModuleFileNameW(nullptr, own_path, module_path_capacity), 0u);
  run_options options;
  options.arguments = {L"--gtest_filter=CommandLineSplit.BackslashesBeforeAQuoteStayWithinTheBlock"};
  options.environment[L"QUARNE_IDENTITY_TESTS_HEAP"] = L"1";
  options.environment[L"WINEDEBUG"] = L"warn+heap";
  run_result result = run_image(own_path, options);
  EXPECT_EQ(result.exit_code, 0u) << result.out << result.err;
  EXPECT_NE(result.out.find("[  PASSED  ] 1 test."), std::string::npos) << result.out;
}

TEST(ChildCommandLine, QuotingExamples) {
  struct { const wchar_t* argument; const wchar_t* quoted; } cases[] = {
      {L"C:\\Program Files\\Tool\\tool.exe", L"\"C:\\Program Files\\Tool\\tool.exe\""},
      {L"a b", L"\"a b\""},
      {L"a\\\"b", L"\"a\\\\\\\"b\""},
      {L"C:\\My Dir\\", L"\"C:\\My Dir\\\\\""},
      {L"C:\\dir\\", L"C:\\dir\\"},
      {L"a\\\\b", L"a\\\\b"},
      {L"\"", L"\"\\\"\""},
      {L"", L""},
      {L"a\tb", L"\"a\tb\""},
      {L"a\nb", L"\"a\nb\""},
      {L"a\vb", L"\"a\vb\""},
      {L"\\\\\"", L"\"\\\\\\\\\\\"\""},
      {L"plain", L"plain"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(appended(L"", c.argument), c.quoted) << c.argument;
    EXPECT_EQ(appended(L"prefix ", c.argument), std::wstring(L"prefix ") + c.quoted) << c.argument;
  }
  // The empty argument leaves nothing but the space before it, so two spaces stand between x and
  // y.
  EXPECT_EQ(join({L"x", L"", L"y"}), program_path + L" x  y");
}

TEST(ChildCommandLine, AwkwardArgumentsSurviveSplitting) {
  // The last literal is written in two pieces because a hexadecimal escape would otherwise take
  // the b as one more digit.
  const std::vector<std::wstring> awkward = {
      L"a b", L"\tlead", L"trail\t", L"line\nfeed", L"vertical\vtab", L"\"", L"\"\"", L"a\"b", L"\"quoted\"",
      L"\\", L"\\\\", L"a\\", L"a\\\\\\", L"a\\\"", L"a\\\\\"b", L"\\\"\\\"", L"ends with space ", L" ", L"",
      L"C:\\My Dir\\", L"C:\\dir\\file", L"\\\\server\\share\\", L"\x00e9t\x00e9 \x20ac", L"\xd83d\xde00 \xd83d\xde00\\",
      L"\x4e2d\x6587\\\"\x65e5\x672c", L"x", L"-", L"/flag:\"value with space\"", L"a\x3000" L"b"};
  for (const std::wstring& argument : awkward) expect_round_trip({argument}, utf8(argument));
  // Each argument passed alone above. Together they also show that no argument's quotes or
  // backslashes run over into the next one.
  expect_round_trip(awkward, "the whole table");
  expect_round_trip({L"", L"", L"x"}, "leading empties");
}

TEST(ChildCommandLine, RandomArgumentListsSurviveSplitting) {
  // The entries are strings so that a surrogate pair goes in whole. Three of the 21 are
  // backslashes, two are quotes and two are spaces, which makes the hard combinations common.
  const std::vector<std::wstring> alphabet = {L"a", L"Z", L"\\", L"\\", L"\\", L"\"", L"\"", L" ", L" ", L"\t",
                                              L"\n", L"\v", L"\x00e9", L"\x4e2d", L"\xd83d\xde00", L"\xdbff\xdfff",
                                              L":", L"/", L"'", L"^", L"%"};
  std::mt19937 random(20240611);
  for (int list = 0; list < 3000; ++list) {
    // A list has 0 to 6 arguments of 0 to 11 entries each, so empty lists and empty arguments are
    // covered too.
    std::vector<std::wstring> arguments(random() % 7);
    for (std::wstring& argument : arguments)
      for (unsigned length = random() % 12; length > 0; --length) argument += alphabet[random() % alphabet.size()];
    expect_round_trip(arguments, "list " + std::to_string(list));
    // A fatal check inside expect_round_trip leaves just that function, so the loop has to stop
    // itself after the first bad list.
    if (HasFailure()) break;
  }
}

TEST(ChildCommandLine, ArgumentThatDoesNotFitLeavesTheLineAsItWas) {
  const std::wstring prefix = L"C:\\Tool\\tool.exe ";
  for (const wchar_t* argument : {L"plain", L"a b", L"a\\\"b", L"C:\\My Dir\\", L"\"", L"\\\\\\"}) {
    std::wstring whole = *appended(prefix, argument);
    // Runs from the smallest buffer that holds the prefix up to one place too few. The prefix has
    // 17 characters and "a b" takes 5 with its quotes, so capacities 18 to 22 are refused and 23
    // is accepted.
    for (size_t capacity = prefix.size() + 1; capacity <= whole.size(); ++capacity)
      EXPECT_FALSE(appended(prefix, argument, capacity)) << argument << " in " << capacity;
    EXPECT_EQ(appended(prefix, argument, whole.size() + 1), whole) << argument;
  }
  // Nothing is written for an empty argument, so it fits even when the prefix fills the buffer.
  EXPECT_EQ(appended(prefix, L"", prefix.size() + 1), prefix);
  // Filling a whole command line: the argument that would pass 32767 characters is refused.
  std::wstring line = program_path;
  const std::wstring quotes(1000, L'"');  // 2002 characters once quoted
  while (std::optional<std::wstring> longer = appended(line + L" ", quotes)) line = *longer;
  // Each round adds a space and 2002 characters to the 16 of the program path: 16 rounds reach
  // 32064, and a 17th would pass the limit. The two checks show that the loop stopped neither too
  // early nor too late.
  EXPECT_GT(line.size() + 1 + 2002, command_line_capacity - 1);
  EXPECT_LE(line.size(), command_line_capacity - 1);
}

TEST(ChildCommandLine, RebuildsTheCommandLineOfThisProcess) {
  wchar_t own_path[module_path_capacity];
  ASSERT_NE(GetModuleFileNameW(nullptr, own_path, module_path_capacity), 0u);
  std::vector<std::wstring> own = split(GetCommandLineW());
  ASSERT_FALSE(own.empty());
  std::wstring first = build_child_command_line();
  std::vector<std::wstring> parts = split(first);
  ASSERT_FALSE(parts.empty());
  // The rebuilt line names the module's real path whatever name this process was started under, so
  // the first part is compared with that path and not with own[0].
  EXPECT_EQ(parts[0], own_path);
  EXPECT_EQ(std::wstring(module_path), own_path);
  // The remaining arguments must come back in order and unchanged, except for empty ones, which
  // the rebuilt line cannot carry.
  std::vector<std::wstring> expected = without_empties({own.begin() + 1, own.end()});
  std::vector<std::wstring> back(parts.begin() + 1, parts.end());
  EXPECT_TRUE(back == expected) << expected.size() << " arguments, " << back.size() << " back";
  // The first text was copied into a string, so this comparison holds even if both calls return
  // the same buffer.
  EXPECT_TRUE(std::wstring(build_child_command_line()) == first) << "a second call gives other text";
}

// The same check in a fresh copy of this program started with awkward command
// lines. The copy is marked, so that it never starts copies of its own even if
// its runtime split the line so that the test filter were lost.
TEST(ChildCommandLine, RebuildsAwkwardCommandLinesOfAFreshProcess) {
  if (GetEnvironmentVariableW(L"QUARNE_IDENTITY_TESTS_COPY", nullptr, 0) != 0) GTEST_SKIP() << "started as a copy";
  wchar_t own_path[module_path_capacity];
  ASSERT_NE(GetModuleFileNameW(nullptr, own_path, module_path_capacity), 0u);
  // The filter stands before the awkward arguments, where an open quote among them cannot swallow
  // it. It is part of the copy's command line, so the rebuilt line must carry it as well.
  const std::wstring filter = L" --gtest_filter=ChildCommandLine.RebuildsTheCommandLineOfThisProcess ";
  // Each line starts with its own argv[0]; the rebuilt line has the module's path there.
  const std::wstring lines[] = {
      L"\"" + std::wstring(own_path) + L"\"" + filter +
          L"\"a b\" \"\" x \"\" \"c\\\"d\" e\\\\\\\"f \"g\\\\\" tab\there \x00fc \xd83d\xde00",
      L"\"C:\\Some Other Name\\tool.exe\"" + filter +
          L"a\"b c\"d  \t \"\"  \"e\"\"f\" \\\\server\\share\\ \"unterminated \\\" end",
      L"identity" + filter + L"\"\" \"\" \"\"",
      L"C:\\tool\"s dir\"\\x.exe" + filter + L"\"line\nfeed\" \"vertical\vtab\" \\\"lone",
  };
  for (const std::wstring& line : lines) {
    run_options options;
    options.command_line = line;
    options.environment[L"QUARNE_IDENTITY_TESTS_COPY"] = L"1";
    run_result result = run_image(own_path, options);
    // Keeps the last 2000 characters of the output for the failure message. The length is tested
    // first because the subtraction would wrap around on shorter output.
    std::string tail = result.out.substr(result.out.size() > 2000 ? result.out.size() - 2000 : 0);
    EXPECT_EQ(result.exit_code, 0u) << utf8(line) << "\n" << tail;
    // The exit code alone is not enough: a copy that skipped its test would also end with 0. This
    // line shows that exactly one test ran and passed, so the filter was not lost.
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test."), std::string::npos) << utf8(line);
  }
}

}  // namespace
