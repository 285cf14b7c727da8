// Many runs on real images under Wine: runs of one image at once, packaged
// applications started from inside one another, and a soak of a few hundred
// runs of every kind of ending that counts the target folders left behind.
// SOAK_RUNS sets the soak's number of runs (200 by default).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_blocks.h"
#include "tests/win/support/harness.h"

using namespace quarne;
using namespace quarne::test;

namespace {

entry probe() { return {u"main.dll", read_file(fixture_path(L"probe_main.dll"))}; }

// The processes below parent, at any depth.
std::vector<DWORD> descendants(DWORD parent) {
  std::vector<DWORD> out = child_processes(parent, L"");
  for (size_t i = 0; i < out.size(); ++i)
    for (DWORD id : child_processes(out[i], L"")) out.push_back(id);
  return out;
}

using Many = scratch_test;

TEST_F(Many, TwentyRunsOfOneImageAtOnce) {
  std::wstring image = dir + L"\\app.exe";
  write_image(image, block_of({probe()}, {.level = 1}));
  std::vector<started_run> runs;
  for (int i = 0; i < 20; ++i) {
    run_options options;
    options.arguments = {L"--show", L"--sleep", L"300", L"--exit", std::to_wstring(i)};
    options.temp_dir = temp;
    runs.push_back(start_image(image, options));
  }
  std::set<std::string> folders;
  for (int i = 0; i < 20; ++i) {
    DWORD parent = runs[i].process.dwProcessId;
    run_result r = finish_run(runs[i]);
    SCOPED_TRACE("run " + std::to_string(i));
    EXPECT_EQ(r.exit_code, static_cast<DWORD>(i));
    EXPECT_EQ(r.err, "");
    auto values = shown(r.out);
    EXPECT_EQ(values["argv[5]"], std::to_string(i)) << "each child got its own run's arguments";
    EXPECT_EQ(values["QUARNE_ONEFILE_PARENT"], std::to_string(parent));
    EXPECT_EQ(values["folder"], utf8(temp) + "\\onefile_" + std::to_string(parent) + "_" + values["QUARNE_ONEFILE_START"]);
    folders.insert(values["folder"]);
  }
  EXPECT_EQ(folders.size(), 20u) << "every run has a target folder of its own";
  EXPECT_TRUE(target_dirs_in(temp).empty()) << "and every one is removed";
}

TEST_F(Many, PackagedApplicationStartingAnotherOne) {
  // The outer application's main DLL starts the inner image and waits for it.
  // The inner start sees the outer child's markers; they name the outer
  // parent, which runs another image, so the inner start is a parent too.
  std::wstring outer = dir + L"\\outer.exe", inner = dir + L"\\inner.exe";
  write_image(outer, block_of({probe()}, {.level = 1}));
  write_image(inner, block_of({probe()}, {.level = 1}));
  run_options options;
  options.arguments = {L"--show", L"--exit", L"5", L"--run", inner, L"--show", L"--exit", L"9"};
  options.temp_dir = temp;
  started_run run = start_image(outer, options);
  DWORD outer_parent = run.process.dwProcessId;
  run_result r = finish_run(run);

  EXPECT_EQ(r.exit_code, 5u) << "the outer application's own code";
  EXPECT_NE(r.out.find("inner exit=9\n"), std::string::npos) << "the inner application's code, seen by the outer one";
  EXPECT_EQ(r.err, "");
  std::vector<std::map<std::string, std::string>> blocks(2);
  int block = -1;
  for (const auto& [name, value] : shown_lines(r.out)) {
    if (name == "argc") ++block;
    if (block >= 0 && block < 2) blocks[block][name] = value;
  }
  ASSERT_EQ(block, 1) << "both applications showed what they see";
  const auto& outer_seen = blocks[0];
  const auto& inner_seen = blocks[1];
  EXPECT_EQ(outer_seen.at("QUARNE_ONEFILE_PARENT"), std::to_string(outer_parent));
  EXPECT_NE(inner_seen.at("QUARNE_ONEFILE_PARENT"), outer_seen.at("QUARNE_ONEFILE_PARENT")) << "the inner start took the parent role";
  EXPECT_NE(inner_seen.at("QUARNE_ONEFILE_START"), outer_seen.at("QUARNE_ONEFILE_START"));
  EXPECT_EQ(inner_seen.at("argv[0]"), utf8(inner));
  EXPECT_NE(inner_seen.at("folder"), outer_seen.at("folder"));
  EXPECT_TRUE(target_dirs_in(temp).empty()) << "both folders are removed";
}

// ---- the soak ----

int soak_runs() {
  const char* text = std::getenv("SOAK_RUNS");
  int runs = text != nullptr ? std::atoi(text) : 0;
  return runs > 0 ? runs : 200;
}

TEST_F(Many, SoakLeavesFoldersOnlyWhereAFatalReportOrAKillDoesAndTheNextRunRemovesThem) {
  // Images: the probe; a main DLL without run_code (the child's fatal report);
  // an entry whose folder is a file (the parent's fatal report).
  std::wstring app = dir + L"\\app.exe", no_entry = dir + L"\\no-entry.exe", broken = dir + L"\\broken.exe";
  write_image(app, block_of({probe()}, {.level = 1}));
  write_image(no_entry, block_of({{u"main.dll", read_file(fixture_path(L"no_entry.dll"))}}, {.level = 1}));
  write_image(broken, block_of({probe(), {u"d", text_bytes("x")}, {u"d\\f", text_bytes("y")}}, {.level = 1}));

  enum kind { ends, child_report, child_crash, parent_report, killed, kinds };
  const char* names[kinds] = {"normal end", "fatal report in the child", "child crash", "fatal report in the parent",
                              "parent killed from outside"};
  int count[kinds] = {}, folders_left[kinds] = {}, left_after_next_run = 0;
  int ended_before_the_kill = 0, killed_before_its_folder = 0, killed_with_its_folder = 0, children_left_suspended = 0;
  std::mt19937 random(20240611);
  int runs = soak_runs();
  for (int i = 0; i < runs; ++i) {
    unsigned pick = random() % 20;
    kind k = pick < 9 ? ends : pick < 11 ? child_report : pick < 13 ? child_crash : pick < 15 ? parent_report : killed;
    std::wstring run_temp = dir + L"\\run-" + std::to_wstring(i);
    CreateDirectoryW(run_temp.c_str(), nullptr);
    run_options options;
    options.temp_dir = run_temp;
    unsigned code = random() % 4;
    std::wstring image = app;
    if (k == ends) options.arguments = {L"--exit", std::to_wstring(code)};
    if (k == child_report) image = no_entry;
    if (k == child_crash) options.arguments = {L"--crash"};
    if (k == parent_report) image = broken;
    if (k == killed) options.arguments = {L"--sleep", std::to_wstring(random() % 200)};

    started_run run = start_image(image, options);
    if (k == killed) {
      // At a random moment: while unpacking, while the child starts or runs,
      // or after the end. A killed parent's child ends with it, but one whose
      // parent is killed while making it stays suspended outside the job
      // (under Wine, making a process lasts until its start-up is done):
      // after 10 s the soak ends it, and counts it.
      DWORD parent = run.process.dwProcessId;
      Sleep(random() % 400);
      TerminateProcess(run.process.hProcess, 77);
      WaitForSingleObject(run.process.hProcess, INFINITE);
      wait_until([&] { return descendants(parent).empty(); }, 10000);
      for (DWORD id : descendants(parent)) {
        HANDLE stuck = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
        if (stuck == nullptr) continue;
        TerminateProcess(stuck, 0);
        WaitForSingleObject(stuck, INFINITE);
        CloseHandle(stuck);
        ++children_left_suspended;
      }
    }
    run_result r = finish_run(run);
    size_t left = target_dirs_in(run_temp).size();
    SCOPED_TRACE(std::string("run ") + std::to_string(i) + ": " + names[k]);
    switch (k) {
      case ends: EXPECT_EQ(r.exit_code, code); break;
      case child_report:
        EXPECT_EQ(r.exit_code, 2u);
        EXPECT_EQ(r.out, "Error, DLL entry point not found.\n");
        break;
      case child_crash: EXPECT_EQ(r.exit_code, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION)); break;
      case parent_report:
        EXPECT_EQ(r.exit_code, 2u);
        EXPECT_EQ(r.err.rfind("Error, failed to open '", 0), 0u) << r.err;
        break;
      default: break;
    }
    if (k == parent_report) EXPECT_EQ(left, 1u) << "a fatal report in the parent leaves its folder";
    else if (k == killed) EXPECT_LE(left, 1u) << "a killed parent leaves at most its own folder";
    else EXPECT_EQ(left, 0u);
    ++count[k];
    folders_left[k] += static_cast<int>(left);
    if (left > 0) {
      // The next run of any packaged application removes what a run left.
      run_options next;
      next.temp_dir = run_temp;
      run_result after = run_image(app, next);
      EXPECT_EQ(after.exit_code, 0u) << after.out << after.err;
      size_t still = target_dirs_in(run_temp).size();
      EXPECT_EQ(still, 0u) << "left after the next run";
      left_after_next_run += static_cast<int>(still);
    }
    if (k == killed) {
      if (r.exit_code != 77) ++ended_before_the_kill;
      else if (left == 0) ++killed_before_its_folder;
      else ++killed_with_its_folder;
    }
    remove_tree(run_temp);
  }
  std::ostringstream summary;
  summary << "soak: " << runs << " runs;";
  for (int k = 0; k < kinds; ++k) summary << " " << names[k] << ": " << count[k] << " (" << folders_left[k] << " folders left);";
  summary << " folders left after the next run: " << left_after_next_run << ";";
  summary << " of the killed: " << ended_before_the_kill << " had ended, " << killed_before_its_folder
          << " killed before making a folder, " << killed_with_its_folder << " killed with their folder made; "
          << children_left_suspended << " children left suspended by a parent killed while making them, ended by the soak";
  std::printf("%s\n", summary.str().c_str());
  RecordProperty("summary", summary.str());
}

}  // namespace
