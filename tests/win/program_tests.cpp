// A program as the main entry, on real images under Wine: the launcher
// unpacks, starts the program itself with its own command line unchanged,
// hands back the program's exit code and removes the folder; a reused folder
// starts it from there.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/test_blocks.h"
#include "tests/win/support/harness.h"

using namespace quarne;
using namespace quarne::test;

namespace {

constexpr wchar_t program_entry[] = L"bin\\tool.exe";

// This program's own image id: the start lock that goes with it is machine-wide.
constexpr wchar_t program_id[] = L"9a0b9a0b9a0b9a0b9a0b9a0b9a0b9a0b";

class Program : public scratch_test {
 protected:
  void SetUp() override {
    scratch_test::SetUp();
    image = dir + L"\\app.exe";
    pack(image);
  }
  void pack(const std::wstring& path, const std::wstring& reused_spec = L"") {
    write_image(path, block_of({{u"bin\\tool.exe", read_file(fixture_path(L"program_probe.exe"))},
                                {u"bin\\data\\note.txt", text_bytes("note")}},
                               {.level = 1}));
    if (!reused_spec.empty()) write_image_settings(path, reused_spec, program_id);
    write_program_main(path, IMAGE_SUBSYSTEM_WINDOWS_CUI);
  }
  run_options options(std::vector<std::wstring> arguments) {
    run_options o;
    o.arguments = std::move(arguments);
    o.temp_dir = temp;
    return o;
  }
  run_result run(std::vector<std::wstring> arguments) { return run_image(image, options(std::move(arguments))); }
  std::wstring image;
};

TEST_F(Program, GetsTheCommandLineByteForByteAndTheRunsVariables) {
  // Each line after the image's path, exactly as the caller wrote it.
  const std::vector<std::wstring> tails = {
      L" --raw",
      L" --raw \"\" \"\" ",                                // empty arguments
      L" --raw \"a \\\"quoted\\\" word\" \\\\\\\"x",       // quotes, backslashes before quotes
      L"\t--raw\targ\twith\ttabs\t\t",                     // tabs, trailing tabs
      L" --raw trailing   ",                               // trailing blanks
      L" --raw \"unterminated quote ",                     // an unterminated quote
      L" --raw \u00e9t\u00e9 \U0001F600 \u4e2d\u6587",     // non-ASCII, outside the BMP
  };
  // The caller's first token as a bare name, as a quoted path and as a plain path: it must reach
  // the program as written, not replaced by the image's path or quoted anew.
  for (const std::wstring& first : std::vector<std::wstring>{L"app.exe", L"\"" + image + L"\"", image}) {
    for (const std::wstring& tail : tails) {
      const std::wstring line = first + tail;
      run_options o = options({});
      o.command_line = line;
      o.current_dir = dir;
      run_result r = run_image(image, o);
      SCOPED_TRACE(utf8(line));
      ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
      auto values = shown(r.out);
      EXPECT_EQ(values["command_line"], utf8(line));
      // "\bin\tool.exe" has 13 characters. A shorter value has to end the test here, because the
      // subtraction below would wrap around.
      ASSERT_EQ(values["module"].size() > 13, true) << r.out;
      EXPECT_EQ(values["module"].substr(values["module"].size() - 13), "\\bin\\tool.exe");
      EXPECT_TRUE(target_dirs_in(temp).empty()) << "the folder is removed after the run";
    }
  }

  // Started and finished in two steps, because the launcher's process id is needed to check the
  // parent marker and the folder's name.
  started_run started = start_image(image, options({L"--show", L"two words"}));
  DWORD launcher = started.process.dwProcessId;
  run_result r = finish_run(started);
  auto values = shown(r.out);
  EXPECT_EQ(values["argv[0]"], utf8(image)) << "the first token is the caller's";
  EXPECT_EQ(values["argv[2]"], "two words");
  // The program is a process of its own here, so the marker names the launcher and not the
  // program.
  EXPECT_EQ(values["QUARNE_ONEFILE_PARENT"], std::to_string(launcher));
  EXPECT_FALSE(values["QUARNE_ONEFILE_START"].empty());
  EXPECT_EQ(values["QUARNE_ONEFILE_DIRECTORY"].empty(), false);
  EXPECT_EQ(values["QUARNE_ORIGINAL_ARGV0"], utf8(image));
  // rfind with position 0 looks only at the start, so this is a prefix test; what follows the id
  // differs from run to run.
  EXPECT_EQ(values["folder"].rfind(utf8(temp) + "\\onefile_" + std::to_string(launcher) + "_", 0), 0u) << r.out;
}

TEST_F(Program, ItsExitCodeIsTheLaunchersAlsoForACrash) {
  // Exit codes are unsigned, so -1 arrives as 0xFFFFFFFF. A crash ends the program with its
  // exception code, here 0xC0000005 for an access violation, and the launcher must pass that on
  // like any other code.
  const struct {
    std::vector<std::wstring> arguments;
    DWORD exit_code;
  } cases[] = {{{}, 0}, {{L"--exit", L"7"}, 7}, {{L"--exit", L"-1"}, 0xFFFFFFFF}, {{L"--crash"}, 0xC0000005}};
  for (const auto& c : cases) {
    run_result r = run(c.arguments);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    // The launcher adds no message of its own, not even after the crash.
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(target_dirs_in(temp).empty());
  }
}

TEST_F(Program, GetsTheCallersStandardHandles) {
  bytes input;
  // 7 is odd, so 256 steps in a row go through all 256 values: 0, 7, 14 and so on up to 252, then
  // 259 % 256 = 3. At 70000 bytes the input is also larger than 64 KiB, so one read of that size
  // does not take it all.
  for (int i = 0; i < 70000; ++i) input.push_back(static_cast<std::uint8_t>(i * 7 % 256));  // every byte, \r\n and ^Z too
  const std::wstring input_file = dir + L"\\input.bin";
  write_file(input_file, input);
  run_options o = options({L"--cat"});
  o.stdin_file = input_file;
  run_result r = run_image(image, o);
  ASSERT_EQ(r.exit_code, 0u) << r.err;
  // The string is built from the range, as the input contains zero bytes that would end a C
  // string.
  EXPECT_EQ(r.out, std::string(input.begin(), input.end()));
}

TEST_F(Program, BothKindsOfMainGetTheCallersStartUpSettings) {
  // A shortcut set to "Minimized" with its title: the application sees what
  // the caller gave the launcher, whichever process it runs in. A caller
  // without settings gives none.
  const std::wstring dll_image = dir + L"\\dll_app.exe";
  write_image(dll_image, block_of({{u"main.dll", read_file(fixture_path(L"probe_main.dll"))}}, {.level = 1}));
  // The third image is a program again, but started from a reused folder, so that the settings are
  // checked on that path too.
  pack(dir + L"\\cached_app.exe", L"{TEMP}\\app\\{IMAGE_ID}");
  for (const std::wstring& packed : {image, dll_image, dir + L"\\cached_app.exe"}) {
    SCOPED_TRACE(utf8(packed));
    run_options o = options({L"--startup"});
    o.show_window = SW_SHOWMINNOACTIVE;
    o.title = L"C:\\Users\\someone\\Desktop\\T\u00eftle.lnk";
    o.startup_flags = STARTF_TITLEISLINKNAME;
    run_result r = run_image(packed, o);
    ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
    auto values = shown(r.out);
    const DWORD flags = std::stoul(values["startup_flags"]);
    // The options name only the link flag. The other two are expected as well, since the run also
    // sets show_window and has its output captured.
    EXPECT_EQ(flags & (STARTF_USESHOWWINDOW | STARTF_TITLEISLINKNAME | STARTF_USESTDHANDLES),
              DWORD{STARTF_USESHOWWINDOW | STARTF_TITLEISLINKNAME | STARTF_USESTDHANDLES});
    EXPECT_EQ(values["show_window"], std::to_string(SW_SHOWMINNOACTIVE));
    EXPECT_EQ(values["title"], utf8(o.title));

    // STARTF_USESTDHANDLES is left out of this check, because the output is still captured in a
    // run without settings.
    r = run_image(packed, options({L"--startup"}));
    values = shown(r.out);
    EXPECT_EQ(std::stoul(values["startup_flags"]) & (STARTF_USESHOWWINDOW | STARTF_TITLEISLINKNAME), 0u) << r.out;
  }
  EXPECT_TRUE(target_dirs_in(temp).empty());
  // The reused folder outlives its runs and does not count among the target folders checked above,
  // so the test removes it itself.
  remove_tree(temp + L"\\app");
}

TEST_F(Program, StartingItsOwnImageAgainMakesAFreshRun) {
  // The program starts the image it was packed in (inheriting the markers of
  // its own run), which must not take itself for a child.
  run_result r = run({L"--run", image, L"--raw", L"--exit", L"5"});
  ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
  EXPECT_NE(r.out.find("inner exit=5"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\\bin\\tool.exe\n"), std::string::npos) << "the inner run's program ran" << r.out;
  EXPECT_TRUE(target_dirs_in(temp).empty());
}

TEST_F(Program, AKilledRunEndsTheProgramAndTheNextRunRemovesItsFolder) {
  // The first event tells that the program is up; the second is never set, so the program would
  // wait on and can end only with its launcher.
  named_event running, never;
  started_run killed = start_image(image, options({L"--signal", running.name(), L"--wait", never.name()}));
  ASSERT_TRUE(running.wait());
  // Without a folder at this point the last check of the test would prove nothing.
  ASSERT_EQ(target_dirs_in(temp).size(), 1u);
  // A terminated process runs no code of its own any more, so the launcher cannot remove its
  // folder.
  TerminateProcess(killed.process.hProcess, 9);
  EXPECT_EQ(finish_run(killed).exit_code, 9u);
  // The program's end is not tied to the moment the launcher's is seen, hence the wait.
  EXPECT_TRUE(wait_until([&] { return child_processes(killed.process.dwProcessId, L"tool.exe").empty(); }))
      << "the program ends with its launcher";

  EXPECT_EQ(run({L"--exit", L"3"}).exit_code, 3u);
  EXPECT_TRUE(target_dirs_in(temp).empty()) << "the next run sweeps the killed run's folder";
}

TEST_F(Program, AReusedFolderIsWrittenOnceAndStartsTheProgramFromIt) {
  pack(image, L"{TEMP}\\app\\{IMAGE_ID}");
  const std::wstring folder = temp + L"\\app\\" + program_id;
  for (const wchar_t* start : {L"first", L"warm"}) {
    SCOPED_TRACE(utf8(start));
    run_options o = options({});
    o.command_line = L"app \"a b\"  \"\" --raw --show --read data\\note.txt --exit 6 ";
    started_run started = start_image(image, o);
    DWORD launcher = started.process.dwProcessId;
    run_result r = finish_run(started);
    ASSERT_EQ(r.exit_code, 6u) << r.out << r.err;
    auto values = shown(r.out);
    EXPECT_EQ(values["command_line"], utf8(*o.command_line));
    EXPECT_EQ(values["module"], utf8(folder + L"\\bin\\tool.exe"));
    EXPECT_EQ(values["QUARNE_ONEFILE_PARENT"], std::to_string(launcher));
    EXPECT_EQ(values["QUARNE_ORIGINAL_ARGV0"], "app");
    EXPECT_NE(r.out.find("note"), std::string::npos);
    EXPECT_TRUE(exists(folder + L"\\bin\\tool.exe")) << "the folder stays";
  }
  remove_tree(temp + L"\\app");
}

TEST_F(Program, APluginLoadedByBareNameComesFromItsOwnFolderNeverFromBesideTheImage) {
  // A program's own folder is its application folder: nothing of the
  // image's folder (a planted helper.dll beside the .exe and in the current
  // directory) reaches its search.
  write_image(image, block_of({{u"bin\\tool.exe", read_file(fixture_path(L"program_probe.exe"))},
                               {u"bin\\helper.dll", read_file(fixture_path(L"helper.dll"))}},
                              {.level = 1}));
  // Needed again, because write_image has just replaced the image that SetUp had given its program
  // entry.
  write_program_main(image, IMAGE_SUBSYSTEM_WINDOWS_CUI);
  CopyFileW(fixture_path(L"planted\\helper.dll").c_str(), (dir + L"\\helper.dll").c_str(), FALSE);
  run_options o = options({L"--load", L"helper.dll"});
  // With this, the planted DLL lies in the current directory as well as beside the image, so one
  // copy covers both places of the search.
  o.current_dir = dir;
  run_result r = run_image(image, o);
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_EQ(r.out, "answer=42\n") << "42 comes from the packaged helper, 666 from the planted one";
}

}  // namespace
