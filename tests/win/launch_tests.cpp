// The launch sequence end to end on real images: role decision, child launch
// and wait, the hand-off to the main DLL, exit codes and the fatal reports;
// and the target cleanup with the console control handler, in-process.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "launcher/windows/launch/child_launch.h"
#include "launcher/windows/launch/cleanup.h"
#include "launcher/windows/process/fatal_reports.h"
#include "launcher/windows/process/target_dir.h"
#include "launcher/common/bounded_text.h"
#include "launcher/windows/runtime/runtime.h"
#include "tests/support/test_blocks.h"
#include "tests/win/support/harness.h"

using namespace quarne;
using namespace quarne::test;

namespace {

std::string short_dir(const std::wstring& dir) {
  wchar_t buffer[4096];
  DWORD length = GetShortPathNameW(dir.c_str(), buffer, 4096);
  return utf8(length ? std::wstring(buffer, length) : dir);
}

class Launch : public scratch_test {
 protected:
  void SetUp() override {
    scratch_test::SetUp();
    image = dir + L"\\app with space.exe";
  }
  void pack(const std::wstring& main_fixture = L"probe_main.dll", std::vector<entry> others = {}) {
    others.insert(others.begin(), {u"main.dll", read_file(fixture_path(main_fixture))});
    write_image(image, block_of(others, {.level = 1}));
  }
  run_result run(std::vector<std::wstring> arguments, run_options options = {}) {
    options.arguments = std::move(arguments);
    options.temp_dir = temp;
    return run_image(image, options);
  }
  std::wstring image;
};

TEST_F(Launch, PackagedApplicationRunsAndSeesItsArgumentsAndVariables) {
  pack();
  run_options options;
  options.command_line = L"\"app with space\" --show \"two words\" \"\" last\\";
  options.current_dir = dir;
  run_result r = run({}, options);
  ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
  auto values = shown(r.out);
  EXPECT_EQ(values["argc"], "4") << "the empty argument is dropped";
  EXPECT_EQ(values["argv[0]"], utf8(image)) << "argv[0] is the image's full module path";
  EXPECT_EQ(values["argv[1]"], "--show");
  EXPECT_EQ(values["argv[2]"], "two words");
  EXPECT_EQ(values["argv[3]"], "last\\");
  EXPECT_EQ(values["QUARNE_ORIGINAL_ARGV0"], "app with space") << "argv[0] as typed";
  EXPECT_EQ(values["QUARNE_ONEFILE_DIRECTORY"], short_dir(dir)) << "short form, no trailing backslash";
  EXPECT_EQ(values["cwd"], utf8(dir)) << "the child starts in the parent's current directory";
  std::string target = values["folder"];
  EXPECT_EQ(target, utf8(temp) + "\\onefile_" + values["QUARNE_ONEFILE_PARENT"] + "_" +
                        values["QUARNE_ONEFILE_START"]);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(target_dirs_in(temp).empty()) << "the target folder is removed after the run";
}

TEST_F(Launch, ChildExitCodeBecomesTheParents) {
  pack();
  for (const wchar_t* code : {L"0", L"3", L"7", L"-1", L"4294967295"}) {
    run_result r = run({L"--exit", code});
    EXPECT_EQ(r.exit_code, static_cast<DWORD>(std::wcstoll(code, nullptr, 10))) << utf8(code);
  }
  EXPECT_TRUE(target_dirs_in(temp).empty());
}

TEST_F(Launch, MainDllFailuresAreReportedByTheChildAndPassedOn) {
  struct { const char* what; bytes main; std::string out; std::string err_prefix; } cases[] = {
      {"a DLL without run_code", read_file(fixture_path(L"no_entry.dll")), "Error, DLL entry point not found.\n", ""},
      {"no DLL at all", text_bytes("plain text"), "", "Error, load DLL. ([Error "},
  };
  for (const auto& c : cases) {
    write_image(image, block_of({{u"main.dll", c.main}}, {.level = 1}));
    run_result r = run({});
    EXPECT_EQ(r.exit_code, 2u) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err.substr(0, c.err_prefix.size()), c.err_prefix) << r.err;
    if (!c.err_prefix.empty()) {
      EXPECT_EQ(r.err.substr(r.err.size() - 2), ")\n");
    }
    EXPECT_TRUE(target_dirs_in(temp).empty()) << "the parent still cleans up";
  }
}

TEST_F(Launch, DependenciesComeFromTheTargetFolderNotFromPathOrTheCurrentDirectory) {
  // main.dll lies in a subfolder and imports helper.dll, which lies at the top of the target folder.
  std::vector<entry> entries = {{u"bin\\main.dll", read_file(fixture_path(L"needs_helper.dll"))},
                                {u"helper.dll", read_file(fixture_path(L"helper.dll"))}};
  write_image(image, block_of(entries, {.level = 1}));
  // A planted helper.dll that would give another answer, in the current directory and on PATH.
  std::wstring planted = dir + L"\\planted";
  CreateDirectoryW(planted.c_str(), nullptr);
  CopyFileW(fixture_path(L"planted\\helper.dll").c_str(), (planted + L"\\helper.dll").c_str(), FALSE);
  run_options options;
  options.current_dir = planted;
  options.environment[L"PATH"] = planted + L";C:\\windows\\system32;C:\\windows";
  run_result r = run({}, options);
  EXPECT_EQ(r.exit_code, 42u) << "42 comes from the packaged helper, 666 from the planted one; " << r.out << r.err;
}

TEST_F(Launch, APluginLoadedByBareNameComesFromTheApplicationNeverFromBesideTheImage) {
  // helper.dll is packed at the top of the target folder; a planted one of the same name lies beside the .exe, in the
  // current directory and on PATH. The application loads it by bare name, as
  // a plug-in is loaded, in a child and in a reused folder's own process.
  const struct {
    const char* what;
    std::u16string main_name;
    const wchar_t* spec;  // nullptr: a fresh folder per run
  } cases[] = {{"child, main at the top", u"main.dll", nullptr},
               {"child, main in a subfolder", u"bin\\main.dll", nullptr},
               {"reused folder, in this process", u"main.dll", L"{TEMP}\\reused-{IMAGE_ID}"}};
  std::wstring planted = dir + L"\\planted";
  CreateDirectoryW(planted.c_str(), nullptr);
  CopyFileW(fixture_path(L"planted\\helper.dll").c_str(), (planted + L"\\helper.dll").c_str(), FALSE);
  CopyFileW(fixture_path(L"planted\\helper.dll").c_str(), (dir + L"\\helper.dll").c_str(), FALSE);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_image(image, block_of({{c.main_name, read_file(fixture_path(L"probe_main.dll"))},
                                 {u"helper.dll", read_file(fixture_path(L"helper.dll"))}},
                                {.level = 1}));
    if (c.spec != nullptr) write_image_settings(image, c.spec, L"1a0c4ed01a0c4ed01a0c4ed01a0c4ed0");  // this program's own: the start lock is machine-wide
    run_options options;
    options.current_dir = planted;
    options.environment[L"PATH"] = planted + L";C:\\windows\\system32;C:\\windows";
    run_result r = run({L"--load", L"helper.dll"}, options);
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(r.out, "answer=42\n") << "42 comes from the packaged helper, 666 from a planted one";
  }
}

TEST_F(Launch, ChildThatCannotBeStartedIsReportedAndTheUnpackedFilesStay) {
  // The image is moved away after its process was made and before it runs:
  // the parent unpacks, then cannot start its own path again.
  pack(L"probe_main.dll", {{u"data.bin", random_bytes(1024 * 1024, 11)}});
  run_options options;
  options.temp_dir = temp;
  options.suspended = true;
  started_run run = start_image(image, options);
  bool moved = MoveFileW(image.c_str(), (dir + L"\\moved.exe").c_str());
  resume_run(run);
  run_result r = finish_run(run);
  ASSERT_TRUE(moved) << "the image could not be moved away";
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.err.rfind("Error, couldn't launch child ([Error ", 0), 0u) << r.err;
  EXPECT_EQ(r.out, "");
  std::vector<std::wstring> targets = target_dirs_in(temp);
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_TRUE(exists(targets[0] + L"\\data.bin"));
}

TEST_F(Launch, CommandLineTooLongForTheChildIsReported) {
  pack();
  // The parent's command line fits with a short argv[0]; with the image's full
  // path in its place, the child's would not.
  run_options options;
  options.command_line = L"a " + std::wstring(32700, L'x');
  run_result r = run({}, options);
  EXPECT_EQ(r.exit_code, 2u);
  EXPECT_EQ(r.out, "Error, child command line longer than 32767 characters.\n");
}

// ---- role decision ----

class Roles : public Launch {
 protected:
  // A parent that stays alive for a while, so that its process id can be named.
  struct running {
    PROCESS_INFORMATION process{};
    ~running() {
      if (process.hProcess) {
        TerminateProcess(process.hProcess, 0);
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hProcess);
      }
    }
  };
  void start(running& r, const std::wstring& program, std::wstring command_line,
             const std::wstring& environment_start = L"") {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    run_options options;
    options.temp_dir = temp;
    options.environment[L"QUARNE_ONEFILE_PARENT"] = std::nullopt;
    if (!environment_start.empty()) options.environment[L"QUARNE_ONEFILE_START"] = environment_start;
    std::wstring environment = environment_block(options);
    ASSERT_TRUE(start_process(program.c_str(), command_line, false, CREATE_UNICODE_ENVIRONMENT, environment.data(),
                              nullptr, &startup, &r.process));
    CloseHandle(r.process.hThread);
  }
  // Starts program (the packed image unless another is named) with --show and these markers.
  run_result run_with_markers(const std::optional<std::wstring>& parent, const std::optional<std::wstring>& start,
                              const std::wstring& program = L"") {
    run_options options;
    options.arguments = {L"--show"};
    options.temp_dir = temp;
    options.environment[L"QUARNE_ONEFILE_PARENT"] = parent;
    options.environment[L"QUARNE_ONEFILE_START"] = start;
    return run_image(program.empty() ? image : program, options);
  }
};

TEST_F(Roles, StartsThatAreNotChildrenBecomeParents) {
  pack();
  running other;
  start(other, fixture_path(L"sleeper.exe"), L"sleeper 600000");
  running exited;
  start(exited, fixture_path(L"sleeper.exe"), L"sleeper 0");
  WaitForSingleObject(exited.process.hProcess, INFINITE);
  std::wstring other_id = std::to_wstring(other.process.dwProcessId);
  std::wstring exited_id = std::to_wstring(exited.process.dwProcessId);

  struct { const char* what; std::optional<std::wstring> parent; bool start_kept; } cases[] = {
      {"absent", std::nullopt, true},
      {"empty", L"", true},
      {"12x", L"12x", false},
      {"abc", L"abc", false},
      {"beyond 32 bits", L"4294967296", false},
      {"an exited process", exited_id, false},
      {"a live process of another program", other_id, false},
  };
  for (const auto& c : cases) {
    run_result r = run_with_markers(c.parent, L"555");
    ASSERT_EQ(r.exit_code, 0u) << c.what << r.out << r.err;
    auto values = shown(r.out);
    // The child sees the parent's own id, and the start marker as the parent left it.
    EXPECT_NE(values["QUARNE_ONEFILE_PARENT"], c.parent ? utf8(*c.parent) : "") << c.what;
    EXPECT_FALSE(values["QUARNE_ONEFILE_PARENT"].empty()) << c.what;
    EXPECT_EQ(values["QUARNE_ONEFILE_START"] == "555", c.start_kept) << c.what;
  }
}

TEST_F(Roles, StartNamingALiveParentOfThisImageIsItsChild) {
  pack();
  // The first start is a parent that unpacks and keeps its child busy; the
  // second names it and shares its target folder.
  running parent;
  named_event unpacked, release;
  start(parent, image, quote_command_line({image, L"--signal", unpacked.name(), L"--wait", release.name()}), L"777");
  std::wstring id = std::to_wstring(parent.process.dwProcessId);
  std::wstring target = temp + L"\\onefile_" + id + L"_777";
  ASSERT_TRUE(unpacked.wait()) << "the first start's application runs";
  ASSERT_TRUE(exists(target + L"\\main.dll"));

  run_result child = run_with_markers(id, L"777");
  ASSERT_EQ(child.exit_code, 0u) << child.out << child.err;
  auto values = shown(child.out);
  EXPECT_EQ(values["QUARNE_ONEFILE_PARENT"], utf8(id)) << "the child leaves the markers as it found them";
  EXPECT_EQ(values["QUARNE_ONEFILE_START"], "777");
  EXPECT_EQ(values["QUARNE_ONEFILE_DIRECTORY"], "<unset>") << "a child sets no variables";
  EXPECT_EQ(values["folder"], utf8(target));
  EXPECT_TRUE(exists(target)) << "the child role never deletes anything";

  for (const wchar_t* spelled : {L" ", L"+"}) {
    run_result r = run_with_markers(spelled + id, L"777");
    EXPECT_EQ(r.exit_code, stop_exit_code) << "a child whose {PID} fails on the " << utf8(spelled);
    EXPECT_EQ(r.err, "Error, couldn't runtime expand spec '{TEMP}\\onefile_{PID}_{TIME}'.\n");
    EXPECT_EQ(r.out, "");
  }

  // The same image reached through other spellings of its path is the same image.
  std::wstring upper = image;
  for (auto& c : upper) c = static_cast<wchar_t>(towupper(c));
  wchar_t short_form[4096];
  ASSERT_GT(GetShortPathNameW(image.c_str(), short_form, 4096), 0u);
  for (const std::wstring& spelling : {upper, std::wstring(short_form)}) {
    run_result r = run_with_markers(id, L"777", spelling);
    ASSERT_EQ(r.exit_code, 0u) << utf8(spelling) << r.err;
    EXPECT_EQ(shown(r.out)["QUARNE_ONEFILE_DIRECTORY"], "<unset>") << utf8(spelling) << " started as a child";
  }

  // A copy of the same image elsewhere is another image: its start is a parent.
  std::wstring copy = dir + L"\\copy.exe";
  CopyFileW(image.c_str(), copy.c_str(), FALSE);
  run_result other = run_with_markers(id, L"777", copy);
  ASSERT_EQ(other.exit_code, 0u);
  EXPECT_NE(shown(other.out)["QUARNE_ONEFILE_PARENT"], utf8(id));
  EXPECT_NE(shown(other.out)["QUARNE_ONEFILE_START"], "777");

  release.set();
  EXPECT_EQ(WaitForSingleObject(parent.process.hProcess, 120000), WAIT_OBJECT_0);
  EXPECT_FALSE(exists(target)) << "the first start's parent removes its folder at its end";
}

// ---- fatal reports of the sequence ----

TEST_F(Launch, FailedExpansionIsReportedAfterTheLookupAndBeforeTheHeaderCheck) {
  // No attached data at all: had the header been examined, its report would show.
  write_image(image, {}, false);
  run_options options;
  options.environment[L"QUARNE_ONEFILE_START"] = L"12a";
  run_result r = run({}, options);
  EXPECT_EQ(r.exit_code, stop_exit_code);
  EXPECT_EQ(r.err, "Error, couldn't runtime expand spec '{TEMP}\\onefile_{PID}_{TIME}'.\n");
  EXPECT_EQ(r.out, "");
}

TEST(FatalReports, ExactBytesOnTheExactStream) {
  char* system_text = nullptr;
  FormatMessageA(0x1300, nullptr, 5, 0x0409, reinterpret_cast<char*>(&system_text), 0, nullptr);
  ASSERT_NE(system_text, nullptr);
  struct { std::vector<std::wstring> arguments; DWORD code; std::string out, err; } cases[] = {
      {{L"error"}, 2, "Error, couldn't find attached data header.\n", ""},
      {{L"code", L"5"}, 2, "", std::string("Error, load DLL. ([Error 5] ") + system_text + ")\n"},
      {{L"code", L"0x7FFFFFF0"}, 2, "", "Error, load DLL. ([Error 2147483632] (null))\n"},
      {{L"code", L"0xFFFFFFFF"}, 2, "", "Error, load DLL. ([Error -1] (null))\n"},
      // Paths go out as UTF-8; a lone surrogate becomes U+FFFD.
      {{L"open"}, 2, "", "Error, failed to open 'C:\\t\\\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBDx.txt' for writing.\n"},
      {{L"expand"}, stop_exit_code, "", "Error, couldn't runtime expand spec '{TEMP}\\\xC3\xBC'.\n"},
  };
  for (const auto& c : cases) {
    run_options options;
    options.arguments = c.arguments;
    run_result r = run_image(fixture_path(L"report_probe.exe"), options);
    EXPECT_EQ(r.exit_code, c.code) << utf8(c.arguments[0]);
    EXPECT_EQ(r.out, c.out) << utf8(c.arguments[0]);
    EXPECT_EQ(r.err, c.err) << utf8(c.arguments[0]);
  }
}

// ---- target cleanup and console events, in-process ----

class Cleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = scratch_dir(widen(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::wstring target = dir + L"\\onefile_1_2";
    wide_copy(target_dir, target.c_str());
  }
  void fill_target() {
    write_file(std::wstring(target_dir) + L"\\a\\b.txt", text_bytes("b"));
    write_file(std::wstring(target_dir) + L"\\c.txt", text_bytes("c"));
  }
  // Starts the sleeper fixture: it sleeps ms milliseconds, then exits with code.
  static PROCESS_INFORMATION start_sleeper(DWORD ms, int code) {
    std::wstring line = L"sleeper " + std::to_wstring(ms) + L" " + std::to_wstring(code);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    start_process(fixture_path(L"sleeper.exe").c_str(), line, false, 0, nullptr, nullptr, &startup, &process);
    CloseHandle(process.hThread);
    return process;
  }
  std::wstring dir;
};

TEST_F(Cleanup, EventsBeforeArmingDeleteNothing) {
  // Arming is for the whole process, so this runs in a fresh one.
  fill_target();
  EXPECT_EXIT(
      {
        BOOL handled = console_ctrl_handler(CTRL_C_EVENT);
        rt_exit(!handled && is_directory(target_dir) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Cleanup, OnlyTheFiveConsoleEventsCleanUpAndTheHandlerAlwaysDeclines) {
  arm_cleanup();
  for (DWORD event : {3u, 4u, 7u, 100u}) {
    fill_target();
    EXPECT_FALSE(console_ctrl_handler(event));
    EXPECT_TRUE(is_directory(target_dir)) << event;
  }
  for (DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    fill_target();
    EXPECT_FALSE(console_ctrl_handler(event));
    EXPECT_FALSE(exists(target_dir)) << event;
  }
}

TEST_F(Cleanup, FolderInUseSurvivesTheRetriesAndANeverMadeFolderCostsOneTest) {
  arm_cleanup();
  fill_target();
  std::wstring held = std::wstring(target_dir) + L"\\held.txt";
  HANDLE file = CreateFileW(held.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  auto begin = std::chrono::steady_clock::now();
  cleanup_target();
  auto held_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  EXPECT_TRUE(exists(held));
  EXPECT_GE(held_ms.count(), 20 * 100) << "twenty pauses of 100 ms between the attempts";
  CloseHandle(file);

  remove_tree(target_dir);
  begin = std::chrono::steady_clock::now();
  cleanup_target();
  auto gone_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  EXPECT_LT(gone_ms.count(), 100) << "no pause when the first test finds nothing";
}

TEST_F(Cleanup, EventWhileTheChildRunsWaitsForItThenDeletes) {
  arm_cleanup();
  fill_target();
  PROCESS_INFORMATION child = start_sleeper(1000, 5);
  DWORD code = 0;
  std::thread main_wait([&] { code = wait_for_child(child.hProcess); });
  bool published = wait_until([] { return child_process != nullptr; });
  if (published) console_ctrl_handler(CTRL_C_EVENT);
  main_wait.join();
  ASSERT_TRUE(published) << "the child is published to the handler";
  CloseHandle(child.hProcess);
  EXPECT_EQ(code, 5u) << "a child that ends within the grace period is not terminated";
  EXPECT_FALSE(exists(target_dir));
  EXPECT_EQ(child_process, nullptr);
}

TEST_F(Cleanup, ChildStillRunningAfterTheGracePeriodIsTerminatedWithZero) {
  arm_cleanup();
  fill_target();
  PROCESS_INFORMATION child = start_sleeper(60000, 5);
  std::thread main_wait([&] {
    DWORD code = wait_for_child(child.hProcess);
    EXPECT_EQ(code, 0u);
  });
  bool published = wait_until([] { return child_process != nullptr; });
  console_ctrl_handler(CTRL_BREAK_EVENT);
  main_wait.join();
  ASSERT_TRUE(published) << "the child is published to the handler";
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  EXPECT_EQ(code, 0u);
  CloseHandle(child.hProcess);
  EXPECT_FALSE(exists(target_dir));
  EXPECT_EQ(child_process, nullptr);
}

TEST_F(Cleanup, CloseRemovesTheFolderFirstAndEndsWithinTheSystemsLimit) {
  // The system ends the process about 5 s after a close event: the folder
  // goes while the child is still given its grace, and all of it is done
  // well before that.
  arm_cleanup();
  fill_target();
  PROCESS_INFORMATION child = start_sleeper(60000, 5);
  std::thread main_wait([&] { wait_for_child(child.hProcess); });
  ASSERT_TRUE(wait_until([] { return child_process != nullptr; }));
  auto begin = std::chrono::steady_clock::now();
  std::thread handler([] { EXPECT_FALSE(console_ctrl_handler(CTRL_CLOSE_EVENT)); });
  EXPECT_TRUE(wait_until([&] { return !exists(target_dir); }, 1000)) << "removed at once";
  EXPECT_EQ(WaitForSingleObject(child.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "before the child is ended";
  handler.join();
  auto took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  main_wait.join();
  EXPECT_LT(took_ms.count(), 4500);
  DWORD code = 5;
  GetExitCodeProcess(child.hProcess, &code);
  EXPECT_EQ(code, 0u) << "terminated after its shorter grace";
  CloseHandle(child.hProcess);

  // A folder held open: the retries end within the same budget.
  fill_target();
  HANDLE file = CreateFileW((std::wstring(target_dir) + L"\\held.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, 0, nullptr);
  begin = std::chrono::steady_clock::now();
  console_ctrl_handler(CTRL_LOGOFF_EVENT);
  took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  EXPECT_LT(took_ms.count(), 4500);
  EXPECT_GE(took_ms.count(), 3000) << "retried until near the budget";
  CloseHandle(file);
  remove_tree(target_dir);
}

TEST_F(Cleanup, AnInterruptBeforeTheApplicationStartsKeepsItFromStarting) {
  // Whichever comes first decides, once per process: so each case runs in a
  // fresh one. In a console image (as this test program is) Ctrl+C belongs
  // to the application only once it runs.
  const struct {
    DWORD event;
    bool started_first;
    BOOL handled;      // what the handler returns
    bool may_start;    // what the start's claim gets afterwards
    bool folder_gone;
  } cases[] = {
      {CTRL_C_EVENT, false, FALSE, false, true},
      {CTRL_BREAK_EVENT, false, FALSE, false, true},
      {CTRL_CLOSE_EVENT, false, FALSE, false, true},
      {CTRL_C_EVENT, true, TRUE, true, false},
      {CTRL_CLOSE_EVENT, true, FALSE, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.event) + (c.started_first ? " after the start" : " before the start"));
    fill_target();
    EXPECT_EXIT(
        {
          register_console_ctrl_handler();
          arm_cleanup();
          if (c.started_first && !claim_application_start()) rt_exit(10);
          if (console_ctrl_handler(c.event) != c.handled) rt_exit(11);
          if (claim_application_start() != c.may_start) rt_exit(12);
          rt_exit(exists(target_dir) == c.folder_gone ? 13 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    remove_tree(target_dir);
  }
}

TEST_F(Cleanup, HandleIsReleasedOnceWhateverTheInterleaving) {
  // The handler and the main thread race for the child's handle many times;
  // every run must end with the child gone, the handle slot empty and no
  // handle closed twice (a double close of a reused handle value would close
  // the guard handle opened below).
  arm_cleanup();
  for (int round = 0; round < 30; ++round) {
    PROCESS_INFORMATION child = start_sleeper(static_cast<DWORD>(round % 3) * 5, 0);
    HANDLE guard = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::thread handler([round] {
      Sleep(static_cast<DWORD>(round % 4));
      console_ctrl_handler(CTRL_C_EVENT);
    });
    wait_for_child(child.hProcess);
    handler.join();
    EXPECT_EQ(child_process, nullptr);
    EXPECT_EQ(WaitForSingleObject(child.hProcess, 0), WAIT_OBJECT_0);
    DWORD flags = 0;
    EXPECT_TRUE(GetHandleInformation(guard, &flags)) << "round " << round;
    CloseHandle(guard);
    CloseHandle(child.hProcess);
  }
}

}  // namespace
