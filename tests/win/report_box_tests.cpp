// A GUI image started as Explorer starts it, with no standard handle: its
// fatal report is shown in a message box, on the run's virtual display.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/support/test_blocks.h"
#include "tests/win/support/harness.h"

using namespace quarne;
using namespace quarne::test;

namespace {

// Whether this program runs on the run's virtual display (support/run_on_display
// gives it DISPLAY, which the programs it starts inherit).
bool on_a_display() { return GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) != 0; }

class ReportBox : public scratch_test {};

// The parent's own report and its child's (the child shows it; the parent
// passes its code on): each run waits for its box and ends with the
// report's exit code once the box is closed.
TEST_F(ReportBox, WithoutStandardHandlesAReportIsShownInABoxAndTheRunEndsWhenItIsClosed) {
  if (!on_a_display()) GTEST_SKIP() << "no virtual display for this run (Xvfb missing)";
  const std::wstring image = dir + L"\\app.exe";
  struct { const char* what; bytes block; std::wstring text; } cases[] = {
      {"the parent's report", {}, L"Error, couldn't find attached data header."},
      {"the child's report", block_of({{u"main.dll", read_file(fixture_path(L"no_entry.dll"))}}, {.level = 1}),
       L"Error, DLL entry point not found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_image(image, c.block, !c.block.empty());
    run_options options;
    options.temp_dir = temp;
    std::wstring environment = environment_block(options);
    std::wstring command_line = L"\"" + image + L"\"";
    // Null standard handles, nothing inherited: what a start from Explorer gives.
    STARTUPINFOW startup = {sizeof startup};
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessW(image.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                               CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup, &process));
    HWND box = nullptr;
    EXPECT_TRUE(wait_until([&] {
      return (box = FindWindowW(L"#32770", L"app.exe")) != nullptr ||
             WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0;
    }));
    if (box != nullptr) {
      wchar_t text[512] = {};
      GetDlgItemTextW(box, 0xFFFF, text, 512);  // the box's message
      EXPECT_EQ(std::wstring(text), c.text);
      EXPECT_EQ(WaitForSingleObject(process.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the run waits for the box";
      PostMessageW(box, WM_COMMAND, IDOK, 0);
    } else {
      ADD_FAILURE() << "the run ended without a box";
    }
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    EXPECT_EQ(code, 2u);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    for (const std::wstring& target : target_dirs_in(temp)) remove_tree(target);
  }
}

}  // namespace
