// The sweep of stale target folders, on real images under Wine: which folders
// in the temp folder a run removes while its child runs, and which it leaves.
// (That it never follows a link is a host test: links are made on Linux.)
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/test_blocks.h"
#include "tests/win/support/harness.h"

using namespace quarne;
using namespace quarne::test;

namespace {

class Sweep : public scratch_test {
 protected:
  void SetUp() override {
    scratch_test::SetUp();
    image = dir + L"\\app.exe";
    write_image(image, block_of({{u"main.dll", read_file(fixture_path(L"probe_main.dll"))}}, {.level = 1}));
  }
  // A folder in the temp folder holding one file, as a run leaves it.
  std::wstring plant(const std::wstring& name) {
    std::wstring folder = temp + L"\\" + name;
    write_file(folder + L"\\main.dll", text_bytes("left"));
    return folder;
  }
  run_result run(std::vector<std::wstring> arguments = {}) {
    run_options options;
    options.arguments = std::move(arguments);
    options.temp_dir = temp;
    return run_image(image, options);
  }
  std::wstring image;
};

long long own_creation_time() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  return filetime_count(created);
}

TEST_F(Sweep, OnlyFoldersNamedExactlyLikeATargetFolderAreLookedAt) {
  // Process id 1 names no process under Wine or Windows: a folder of that id is stale.
  std::wstring stale = plant(L"onefile_1_2");
  std::vector<std::wstring> kept;
  for (const wchar_t* name : {L"onefile_abc_1", L"onefile_1_2_3", L"onefile_1_", L"onefile__2", L"onefile_1",
                              L"ONEFILE_1_2x", L"xonefile_1_2", L"onefile_1_2.old", L"onefile_4294967296_2",
                              L"onefile_1_99999999999999999999", L"other"})
    kept.push_back(plant(name));
  write_file(temp + L"\\onefile_1_3", text_bytes("a file, not a folder"));

  ASSERT_EQ(run().exit_code, 0u);
  EXPECT_FALSE(exists(stale)) << "the stale folder is removed";
  for (const std::wstring& folder : kept) EXPECT_TRUE(exists(folder + L"\\main.dll")) << utf8(folder);
  EXPECT_TRUE(exists(temp + L"\\onefile_1_3"));
}

TEST_F(Sweep, ALiveProcessKeepsTheFoldersOfItsOwnRunOnly) {
  // This test program is a live process: a folder named with its id and a
  // time before it started belongs to an earlier process that had the id.
  std::wstring id = std::to_wstring(GetCurrentProcessId());
  long long started = own_creation_time();
  std::wstring earlier = plant(L"onefile_" + id + L"_" + std::to_wstring(started - 1));
  std::wstring same = plant(L"onefile_" + id + L"_" + std::to_wstring(started));
  std::wstring later = plant(L"onefile_" + id + L"_" + std::to_wstring(started + 10'000'000));
  // A stale name, but held open as a running child holds its folder.
  std::wstring held = plant(L"onefile_1_7");
  HANDLE hold = CreateFileW(held.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(hold, INVALID_HANDLE_VALUE);

  ASSERT_EQ(run().exit_code, 0u);
  CloseHandle(hold);
  EXPECT_FALSE(exists(earlier)) << "the id now belongs to a later process";
  EXPECT_TRUE(exists(same + L"\\main.dll")) << "started at the folder's time";
  EXPECT_TRUE(exists(later + L"\\main.dll")) << "started before the folder's time";
  EXPECT_TRUE(exists(held + L"\\main.dll")) << "a folder in use is never touched";
}

TEST_F(Sweep, ARunningInstancesFolderSurvivesAnotherStartsSweep) {
  named_event running, release;
  run_options options;
  options.arguments = {L"--signal", running.name(), L"--wait", release.name()};
  options.temp_dir = temp;
  started_run first = start_image(image, options);
  ASSERT_TRUE(running.wait());
  std::vector<std::wstring> folders = target_dirs_in(temp);
  ASSERT_EQ(folders.size(), 1u);

  EXPECT_EQ(run({L"--exit", L"4"}).exit_code, 4u);
  EXPECT_EQ(target_dirs_in(temp), folders);
  EXPECT_TRUE(exists(folders[0] + L"\\main.dll"));

  release.set();
  EXPECT_EQ(finish_run(first).exit_code, 0u);
  EXPECT_TRUE(target_dirs_in(temp).empty());
}

TEST_F(Sweep, AFolderOfManyFilesLosesAllButAHeldOneAndGoesOnceItIsFree) {
  // More files than one listing read holds, some read-only: the removal shares
  // them out between threads and must miss none nor take the folder early.
  std::wstring stale = plant(L"onefile_1_300");
  auto file_name = [&](int i) { return stale + L"\\a_name_long_enough_that_few_fit_in_one_listing_" + std::to_wstring(i); };
  for (int i = 0; i < 300; ++i) {
    write_file(file_name(i), text_bytes("x"));
    if (i % 7 == 0) SetFileAttributesW(file_name(i).c_str(), FILE_ATTRIBUTE_READONLY);
  }
  // Open without sharing its deletion: it cannot go while the handle is open.
  HANDLE hold = CreateFileW(file_name(150).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(hold, INVALID_HANDLE_VALUE);

  ASSERT_EQ(run().exit_code, 0u);
  CloseHandle(hold);
  EXPECT_EQ(list_tree(stale).size(), 1u) << "only the held file stays, with its folder";
  EXPECT_TRUE(exists(file_name(150)));
  ASSERT_EQ(run().exit_code, 0u);
  EXPECT_FALSE(exists(stale)) << "the next run takes the rest";
}

TEST_F(Sweep, DeepStaleFoldersGoAndEachRunRemovesABoundedNumber) {
  // Folders nest as deep as an entry's name lets them, and read-only files.
  std::wstring deep = plant(L"onefile_1_100");
  std::wstring path = deep;
  for (int level = 0; level < 300; ++level) path += L"\\d";
  CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr);
  for (size_t cut = deep.size() + 2; cut <= path.size(); cut += 2)
    CreateDirectoryW((L"\\\\?\\" + path.substr(0, cut)).c_str(), nullptr);
  std::wstring deepest_file = L"\\\\?\\" + path + L"\\f.txt";
  HANDLE file = CreateFileW(deepest_file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_READONLY, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  for (int i = 0; i < 11; ++i) plant(L"onefile_1_" + std::to_wstring(200 + i));

  // Before unpacking a run removes as many as go within a time bound (the
  // deep one may take all of it under Wine), and while the application
  // runs eight more at most.
  ASSERT_EQ(run().exit_code, 0u);
  EXPECT_LE(target_dirs_in(temp).size(), 12u - 8u);
  ASSERT_EQ(run().exit_code, 0u);
  EXPECT_TRUE(target_dirs_in(temp).empty()) << "the next run takes the rest, the deep one included";
}

}  // namespace
