// Path spec expansion, environment markers, executable identity and the
// child's command line, tested in-process under Wine.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <optional>
#include <string>

#include "launcher/windows/paths/env_markers.h"
#include "launcher/common/path_spec.h"
#include "launcher/windows/runtime/runtime.h"
#include "launcher/common/build_settings.h"
#include "tests/win/support/harness.h"

namespace {

// GetEnvironmentVariableW returns 0 both for an unset variable and for an empty one. The last
// error is therefore cleared first, and only ERROR_ENVVAR_NOT_FOUND gives nullopt; an empty
// variable gives an empty string.
std::optional<std::wstring> variable(const wchar_t* name) {
  wchar_t value[32768];
  SetLastError(0);
  DWORD length = GetEnvironmentVariableW(name, value, 32768);
  if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  return std::wstring(value, length);
}

// An absent value is passed as a null pointer, which deletes the variable, while an empty string
// would set it to nothing. This is the inverse of variable(), so what that returned can be put
// back exactly.
void set_variable(const wchar_t* name, const std::optional<std::wstring>& value) {
  SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
}

// Sets TMP, the markers and argv[0] for one test and puts them back afterwards.
class Expansion : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saving has to come before the changes below, or TearDown would put back the test's own
    // values.
    for (const wchar_t* name : saved_names) saved.emplace_back(name, variable(name));
    // Only the pointer is kept, because the tests swap the pointer in rt_argv()[0] and leave the
    // text it points to alone.
    saved_argv0 = rt_argv()[0];
    set_variable(L"QUARNE_ONEFILE_PARENT", std::nullopt);
    set_variable(L"QUARNE_ONEFILE_START", std::nullopt);
    // The backslash at the end is deliberate: the expected texts of {TEMP} are C:\T without it, so
    // each of them also checks that it is dropped.
    set_variable(L"TMP", L"C:\\T\\");
  }
  void TearDown() override {
    for (auto& [name, value] : saved) set_variable(name.c_str(), value);
    rt_argv()[0] = saved_argv0;
  }

  struct expansion {
    bool ok;
    std::wstring text;
  };
  // Expands into a buffer one character longer than the capacity it announces. The last character
  // is a '#' that must survive, so each call also checks the bounds, whether the expansion
  // succeeds or fails.
  static expansion expand(const std::wstring& spec, size_t capacity = 4096) {
    std::wstring out(capacity + 1, L'#');
    bool ok = expand_path_spec(out.data(), spec.c_str(), capacity);
    EXPECT_EQ(out[capacity], L'#') << "wrote past the capacity";
    // c_str() cuts the text at the terminator, so the '#' filling behind it does not get into the
    // comparison.
    return {ok, out.c_str()};
  }

  static constexpr const wchar_t* saved_names[] = {L"TMP", L"QUARNE_ONEFILE_PARENT", L"QUARNE_ONEFILE_START"};
  // A nullopt value means that the variable was unset before the test, and TearDown then deletes
  // it again.
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved;
  wchar_t* saved_argv0 = nullptr;
};

TEST_F(Expansion, DefaultSpecPublishesTheStartMarkerAndLeavesTheParentMarkerUnset) {
  expansion first = expand(default_target_spec);
  ASSERT_TRUE(first.ok);
  std::optional<std::wstring> start = variable(L"QUARNE_ONEFILE_START");
  ASSERT_TRUE(start);
  // The marker is a FILETIME count, in steps of 100 ns since 1601, which has 18 digits for
  // present-day times.
  EXPECT_GE(start->size(), 18u);
  // With no parent marker set, {PID} falls back to the id of the process that expands the spec,
  // here the test itself.
  EXPECT_EQ(first.text, L"C:\\T\\onefile_" + std::to_wstring(GetCurrentProcessId()) + L"_" + *start);
  EXPECT_FALSE(variable(L"QUARNE_ONEFILE_PARENT"));
  // The clock moves on, so that a fresh {TIME} would differ.
  while (std::to_wstring(quarne::test::filetime_now()) == *start) Sleep(1);
  EXPECT_EQ(expand(L"{TIME}").text, *start) << "a later {TIME} reuses the published marker";
}

// The leading zeros of 0042 show that a marker is copied as text and not read as a number and
// printed again. Both markers are read back afterwards, because expanding must not rewrite values
// that are already set.
TEST_F(Expansion, MarkersGiveTheirValuesUnchanged) {
  set_variable(L"QUARNE_ONEFILE_PARENT", L"0042");
  set_variable(L"QUARNE_ONEFILE_START", L"17");
  expansion e = expand(default_target_spec);
  EXPECT_TRUE(e.ok);
  EXPECT_EQ(e.text, L"C:\\T\\onefile_0042_17");
  EXPECT_EQ(variable(L"QUARNE_ONEFILE_PARENT"), L"0042");
  EXPECT_EQ(variable(L"QUARNE_ONEFILE_START"), L"17");
}

TEST_F(Expansion, MarkersWithAnythingButDigitsFail) {
  // A letter after digits, either sign and a leading blank: a lenient number parser would accept
  // these, at least in part.
  for (const wchar_t* bad : {L"12a", L"+12", L" 12", L"-1"}) {
    set_variable(L"QUARNE_ONEFILE_PARENT", bad);
    EXPECT_FALSE(expand(L"{PID}").ok) << bad;
  }
  set_variable(L"QUARNE_ONEFILE_PARENT", std::nullopt);
  // A backslash in the marker would add a level to the target path.
  set_variable(L"QUARNE_ONEFILE_START", L"1\\2");
  EXPECT_FALSE(expand(L"{TIME}").ok);
  set_variable(L"QUARNE_ONEFILE_START", L"");
  EXPECT_TRUE(expand(L"{TIME}").ok) << "an empty marker reads as absent";
}

TEST_F(Expansion, SpecGrammar) {
  // Names match in any case. An unknown or empty name fails, but a brace that is never closed ends
  // the text there and still succeeds, so "a{TEMP" gives "a". A second opening brace starts the
  // name afresh, which is why "{X{TEMP}" gives only the folder. A closing brace alone is plain
  // text.
  struct { const wchar_t* spec; bool ok; const wchar_t* text; } cases[] = {
      {L"", true, L""},
      {L"plain\\text.txt", true, L"plain\\text.txt"},
      {L"{temp}\\x", true, L"C:\\T\\x"},
      {L"{Temp}", true, L"C:\\T"},
      {L"{}", false, nullptr},
      {L"{NOPE}", false, nullptr},
      {L"a{TEMP", true, L"a"},
      {L"{X{TEMP}", true, L"C:\\T"},
      {L"a}b", true, L"a}b"},
  };
  for (const auto& c : cases) {
    expansion e = expand(c.spec);
    EXPECT_EQ(e.ok, c.ok) << c.spec;
    // The failing cases have a null text, which must not be compared with a string.
    if (c.ok) {
      EXPECT_EQ(e.text, c.text) << c.spec;
    }
  }
}

TEST_F(Expansion, CapacityCountsTheTerminator) {
  EXPECT_TRUE(expand(L"abc", 4).ok);
  EXPECT_FALSE(expand(L"abc", 3).ok);
  // The room is needed for the folder as it is read, before its last backslash goes: the result
  // C:\T would fit into 5 with its terminator, yet 5 is refused.
  EXPECT_FALSE(expand(L"{TEMP}", 5).ok);  // C:\T\ needs 6 with its terminator
  EXPECT_TRUE(expand(L"{TEMP}", 6).ok);
  EXPECT_FALSE(expand(L"{VERSION}", 8).ok);
  EXPECT_TRUE(expand(L"{VERSION}", 9).ok);
  // The plain text alone overflows here, long before the unknown name is reached; the check in
  // expand() shows that nothing lands behind the capacity.
  EXPECT_FALSE(expand(std::wstring(2000, L'x') + L"{NOPE}", 1000).ok);
}

TEST_F(Expansion, TrailingBackslashesOfFoldersGo) {
  set_variable(L"TMP", L"C:\\");
  EXPECT_EQ(expand(L"{TEMP}\\onefile").text, L"C:\\onefile");
  // Even a drive's root loses its backslash, so that the separator written in the spec is the only
  // one, as in C:\onefile above.
  EXPECT_EQ(expand(L"{TEMP}").text, L"C:");
  wchar_t profile[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathW(nullptr, 0x0028, nullptr, 0, profile), S_OK);
  std::wstring home = profile;
  while (!home.empty() && home.back() == L'\\') home.pop_back();
  EXPECT_EQ(expand(L"{HOME}").text, home);
  wchar_t local[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathW(nullptr, 0x001C, nullptr, 0, local), S_OK);
  EXPECT_EQ(expand(L"{CACHE_DIR}").text, local);
}

// The folders come from the registry and the environment as SHGetFolderPathW
// gives them: the user's own, and one redirected in the registry (with a
// variable, or elsewhere, with non-ASCII names), while it exists and, where
// the shell then gives none, when it does not.
TEST_F(Expansion, FoldersWithoutTheShellAreTheShellsFolders) {
  const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  wchar_t original[MAX_PATH] = {};
  DWORD bytes = sizeof original;
  // RRF_NOEXPAND keeps variables in the value as they are written, so that the last line of the
  // test can put back the same text and not its expansion.
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, key, L"Local AppData", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                         original, &bytes),
            ERROR_SUCCESS);
  // The size is in bytes and includes the terminator. The new value takes effect for the lookups
  // that follow.
  const auto set_local = [&](const std::wstring& value) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, L"Local AppData", REG_EXPAND_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  };
  struct shell_answer {
    bool ok;
    std::wstring text;
  };
  const auto shell_folder = [](int csidl) {
    wchar_t folder[MAX_PATH] = {};
    bool ok = SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, folder) == S_OK;
    // A failed lookup gives an empty text, and the expansion is held to the same: below, the texts
    // are compared even when both calls fail.
    std::wstring text = ok ? folder : L"";
    while (text.size() > 1 && text.back() == L'\\') text.pop_back();
    return shell_answer{ok, text};
  };
  const std::wstring top = L"C:\\quarne-tests-redirected \u00c7a";
  for (const std::wstring& value : std::vector<std::wstring>{original, L"%USERPROFILE%\\Lokal D\u00e5t\u00e4",
                                                             top + L"\\\u65e5\u672c"}) {
    SCOPED_TRACE(testing::Message() << "Local AppData " << value.size() << " units");
    set_local(value);
    wchar_t folder[MAX_PATH];
    // CreateDirectoryW does not expand variables, so the folder is made and removed under its
    // expanded name.
    ASSERT_NE(ExpandEnvironmentStringsW(value.c_str(), folder, MAX_PATH), 0u);
    // The single | runs both calls, where || would stop after the first success. It binds tighter
    // than &&, so neither runs for the user's own folder.
    const bool made = value != original && CreateDirectoryW(top.c_str(), nullptr) | CreateDirectoryW(folder, nullptr);
    for (bool present : {true, false}) {
      // The user's own folder is never removed, so its absence is not tested.
      if (!present && value == original) continue;
      if (!present) RemoveDirectoryW(folder);
      const shell_answer local = shell_folder(CSIDL_LOCAL_APPDATA);
      const expansion cache = expand(L"{CACHE_DIR}");
      EXPECT_EQ(cache.ok, local.ok) << "folder present: " << present;
      EXPECT_EQ(cache.text, local.text) << "folder present: " << present;
      EXPECT_EQ(expand(L"{HOME}").text, shell_folder(CSIDL_PROFILE).text);
    }
    if (made) RemoveDirectoryW(top.c_str());
  }
  set_local(original);
}

TEST_F(Expansion, ProgramPlaceholders) {
  // The extension goes in any case but only from the end, so x.exe.bak stays whole. The folder is
  // what stands before the last backslash; without one it is the whole argv[0], and a forward
  // slash does not count, as dir/tool.exe shows.
  struct { const wchar_t* argv0; const wchar_t* program_base; const wchar_t* program_dir; } cases[] = {
      {L"ab", L"ab", L"ab"},
      {L"x.exe.bak", L"x.exe.bak", L"x.exe.bak"},
      {L"C:\\Apps\\Tool.EXE", L"C:\\Apps\\Tool", L"C:\\Apps"},
      {L"tool.exe", L"tool", L"tool.exe"},
      {L"C:\\A\\tool.exe", L"C:\\A\\tool", L"C:\\A"},
      {L"dir/tool.exe", L"dir/tool", L"dir/tool.exe"},
  };
  for (const auto& c : cases) {
    rt_argv()[0] = const_cast<wchar_t*>(c.argv0);
    EXPECT_EQ(expand(L"{PROGRAM}").text, c.argv0);
    EXPECT_EQ(expand(L"{PROGRAM_BASE}").text, c.program_base) << c.argv0;
    // The angle brackets show that the text after the placeholder follows directly on the
    // shortened folder.
    EXPECT_EQ(expand(L"<{PROGRAM_DIR}>").text, std::wstring(L"<") + c.program_dir + L">") << c.argv0;
  }
  rt_argv()[0] = const_cast<wchar_t*>(L"C:\\Apps\\Tool.exe");
  // "xx" leaves 8 of the 10 characters, while C:\Apps\Tool needs 12 and a terminator.
  EXPECT_FALSE(expand(L"xx{PROGRAM_BASE}", 10).ok) << "the nested expansion has only the room left";
}

TEST_F(Expansion, BuildSettings) {
  EXPECT_EQ(expand(L"{COMPANY}|{PRODUCT}|{VERSION}").text,
            std::wstring(build_company()) + L"|" + build_product() + L"|" + build_version());
  // The literal pins the version that the capacity test above and the folder names in other tests
  // count on.
  EXPECT_EQ(std::wstring(build_version()), L"22.0.0.0");
}

TEST(EnvMarkers, EmptyReadsAsAbsentAndTheLongestValueReadsWhole) {
  set_env_marker("QUARNE_ONEFILE_DIRECTORY", L"");
  EXPECT_EQ(get_env_marker("QUARNE_ONEFILE_DIRECTORY"), nullptr);
  // Windows allows 32767 characters; Wine's SetEnvironmentVariableW keeps at most 32766.
  std::wstring longest(32767, L'v');
  set_env_marker("QUARNE_ONEFILE_DIRECTORY", longest.c_str());
  // The first round only finds out how much the system keeps; the expectation is shortened to
  // that, and the value is then set again and compared in full.
  if (wcslen(get_env_marker("QUARNE_ONEFILE_DIRECTORY")) == 32766) longest.pop_back();
  set_env_marker("QUARNE_ONEFILE_DIRECTORY", longest.c_str());
  wchar_t* value = get_env_marker("QUARNE_ONEFILE_DIRECTORY");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(wcslen(value), longest.size());
  // A plain comparison keeps a mismatch from printing two strings of over 32000 characters.
  EXPECT_TRUE(std::wstring(value) == longest);
  // The caller owns the value that get_env_marker returns.
  rt_free(value);
  unset_env_marker("QUARNE_ONEFILE_DIRECTORY");
  EXPECT_EQ(get_env_marker("QUARNE_ONEFILE_DIRECTORY"), nullptr);
  // get_env_marker gives null for an empty variable too, so only this shows that the variable is
  // really gone.
  EXPECT_FALSE(variable(L"QUARNE_ONEFILE_DIRECTORY"));
}

}  // namespace
