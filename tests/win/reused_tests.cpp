// Reused extraction on real images under Wine: a target spec without {PID}
// and {TIME} names one folder that the first start writes, later starts
// check and use, a damaged one is repaired, and other builds' folders go
// once nothing runs from them. (A link in the target's place is a host
// test: links are made on Linux.)
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_blocks.h"
#include "tests/win/support/harness.h"

using namespace quarne;
using namespace quarne::test;

namespace {

// Nothing in this spec changes from start to start, so all starts of one image share a folder.
// Another image id gives another folder beside it, below the same app folder.
constexpr wchar_t spec[] = L"{TEMP}\\app\\{VERSION}-{IMAGE_ID}";
// Ids no other test program packs: their start locks are machine-wide.
constexpr wchar_t first_id[] = L"0123456789abcdef0123456789abcdef";
constexpr wchar_t second_id[] = L"fedcba9876543210fedcba9876543210";

// The tests watch a folder that outlives its runs. They compare its list of files and their write
// times before and after a start, which tells a folder that was used as it was from one that was
// written again with the same contents.
class Reused : public scratch_test {
 protected:
  void SetUp() override {
    scratch_test::SetUp();
    image = dir + L"\\app.exe";
    pack(image, first_id, "first");
    folder = temp + L"\\app\\22.0.0.0-" + first_id;
  }
  // An image of the probe and a data file, with the reused spec and this id.
  void pack(const std::wstring& path, const std::wstring& id, const std::string& data) {
    write_image(path, block_of({{u"main.dll", read_file(fixture_path(L"probe_main.dll"))},
                                {u"data\\note.txt", text_bytes(data)}},
                               {.level = 1}));
    write_image_settings(path, spec, id);
  }
  run_options options(std::vector<std::wstring> arguments) {
    run_options o;
    o.arguments = std::move(arguments);
    o.temp_dir = temp;
    return o;
  }
  run_result run(std::vector<std::wstring> arguments, const std::wstring& which = L"") {
    // An empty name stands for the fixture's own image.
    return run_image(which.empty() ? image : which, options(std::move(arguments)));
  }
  // Every file below the folder with its last-write time.
  std::map<std::wstring, unsigned long long> write_times(const std::wstring& root) {
    std::map<std::wstring, unsigned long long> times;
    for (const std::wstring& name : list_tree(root)) {
      WIN32_FILE_ATTRIBUTE_DATA data;
      // Names of folders end in a backslash and are skipped, as a folder's time also changes when
      // an entry in it is made or removed. A file whose attributes cannot be read is left out too.
      if (name.back() == L'\\' || !GetFileAttributesExW((root + L"\\" + name).c_str(), GetFileExInfoStandard, &data))
        continue;
      times[name] = static_cast<unsigned long long>(filetime_count(data.ftLastWriteTime));
    }
    return times;
  }
  std::vector<std::wstring> folders_beside() { return list_tree(temp + L"\\app"); }
  std::wstring image, folder;
};

TEST_F(Reused, FirstStartWritesTheFolderLaterStartsWriteNothingAndRunInOneProcess) {
  // With argv[0] these make eight arguments, one of them empty; as that one is dropped, argc is 7
  // below.
  started_run first = start_image(image, options({L"--show", L"two words", L"", L"--read", L"data\\note.txt", L"--exit", L"7"}));
  DWORD id = first.process.dwProcessId;
  run_result r = finish_run(first);
  ASSERT_EQ(r.exit_code, 7u) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  auto values = shown(r.out);
  EXPECT_EQ(values["argc"], "7") << "the empty argument is dropped, as for a child";
  EXPECT_EQ(values["argv[0]"], utf8(image)) << "argv[0] is the image's full path";
  EXPECT_EQ(values["argv[2]"], "two words");
  // The marker equals the id of the process that was started, so no second process stands between
  // the launcher and the application.
  EXPECT_EQ(values["QUARNE_ONEFILE_PARENT"], std::to_string(id)) << "the process runs the application itself";
  EXPECT_FALSE(values["QUARNE_ONEFILE_START"].empty());
  EXPECT_EQ(values["QUARNE_ONEFILE_START"].find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(values["QUARNE_ORIGINAL_ARGV0"], utf8(image));
  EXPECT_EQ(values["folder"], utf8(folder));
  EXPECT_NE(r.out.find("first"), std::string::npos) << "the data file is there";
  // The stamp is the one file here that does not come from the image.
  EXPECT_EQ(list_tree(folder), (std::vector<std::wstring>{L"data\\", L"data\\note.txt", L"main.dll", L"onefile.stamp"}));
  EXPECT_TRUE(child_processes(id, L"").empty());

  // Taken after the first run has ended, so any later change must come from the second.
  auto before = write_times(folder);
  r = run({L"--read", L"data\\note.txt", L"--exit", L"3"});
  EXPECT_EQ(r.exit_code, 3u) << r.err;
  EXPECT_EQ(r.out, "first");
  EXPECT_EQ(write_times(folder), before) << "a complete folder is used as it is";
  // The listing covers everything below app, so a staging folder or side file left behind would
  // show up as an extra name.
  EXPECT_EQ(folders_beside(), (std::vector<std::wstring>{std::wstring(L"22.0.0.0-") + first_id + L"\\",
                                                         std::wstring(L"22.0.0.0-") + first_id + L"\\data\\",
                                                         std::wstring(L"22.0.0.0-") + first_id + L"\\data\\note.txt",
                                                         std::wstring(L"22.0.0.0-") + first_id + L"\\main.dll",
                                                         std::wstring(L"22.0.0.0-") + first_id + L"\\onefile.stamp"}))
      << "nothing else beside it";
}

TEST_F(Reused, AMissingOrChangedFileIsRepairedBeforeTheApplicationStarts) {
  // The damage needs a complete folder to start from.
  ASSERT_EQ(run({}).exit_code, 0u);
  const std::wstring note = folder + L"\\data\\note.txt";
  // Each entry spoils one thing. "FIRST" has the same five bytes in length as "first", so a check
  // of sizes alone would miss it. A stamp that is gone or unreadable leaves nothing to compare the
  // files with, so those two cases allow any file to be written again.
  struct damage {
    const char* what;
    std::function<void()> make;
    const wchar_t* damaged;  // the one file that changes; nullptr: without a stamp, any may be written again
  } damages[] = {
      {"data file deleted", [&] { DeleteFileW(note.c_str()); }, L"data\\note.txt"},
      {"data file truncated", [&] { write_file(note, text_bytes("fir")); }, L"data\\note.txt"},
      {"data file rewritten with the same size", [&] { write_file(note, text_bytes("FIRST")); }, L"data\\note.txt"},
      {"main DLL deleted", [&] { DeleteFileW((folder + L"\\main.dll").c_str()); }, L"main.dll"},
      {"stamp deleted", [&] { DeleteFileW((folder + L"\\onefile.stamp").c_str()); }, nullptr},
      {"stamp damaged", [&] { write_file(folder + L"\\onefile.stamp", text_bytes("QUARNE-STAMP")); }, nullptr},
  };
  for (const damage& d : damages) {
    SCOPED_TRACE(d.what);
    // Read anew for each case, because the repair before it has changed some of the times.
    auto intact = write_times(folder);
    d.make();
    run_result r = run({L"--read", L"data\\note.txt"});
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(r.out, "first");
    EXPECT_EQ(list_tree(folder), (std::vector<std::wstring>{L"data\\", L"data\\note.txt", L"main.dll", L"onefile.stamp"}));
    auto repaired = write_times(folder);
    // Only files that the case did not touch are held to their old times. The stamp is left out,
    // since a repair may write it again.
    for (const auto& [name, time] : repaired)
      if (d.damaged != nullptr && name != d.damaged && name != L"onefile.stamp")
        EXPECT_EQ(time, intact[name]) << utf8(name) << ": an intact file is left alone";
    // A repair that left the stamp out of step with the files would write something again on this
    // start, and the times would differ.
    EXPECT_EQ(run({}).exit_code, 0u);
    EXPECT_EQ(write_times(folder), repaired) << "the repaired folder is complete";
  }
}

// A scanner opens a new file for a moment: the repair's rename over a file
// held open waits for it instead of failing the start.
TEST_F(Reused, ARepairWaitsForAFileHeldOpenForAMoment) {
  ASSERT_EQ(run({}).exit_code, 0u);
  const std::wstring note = folder + L"\\data\\note.txt";
  write_file(note, text_bytes("FIRST"));
  // The handle shares reading only and not deletion, so the launcher can still read the file while
  // a rename over it fails. It has to be open before the start, or the repair could be done first.
  HANDLE hold = CreateFileW(note.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(hold, INVALID_HANDLE_VALUE);
  // Not run(), which returns only at the end: the test has to act while the launcher waits.
  started_run start = start_image(image, options({L"--read", L"data\\note.txt"}));
  // The repaired copy is written beside it; its rename over the held file fails until the hold ends.
  const std::wstring side = note + L".onefile-new";
  bool written = wait_until([&] { return exists(side); });
  Sleep(300);  // time for several attempts: without retries the start would fail and remove the side file
  // A timeout of 0 only asks whether the process has ended. The answer is stored and checked
  // later, so that the handle is closed and the run finished whatever it is.
  bool waiting = WaitForSingleObject(start.process.hProcess, 0) == WAIT_TIMEOUT && exists(side);
  CloseHandle(hold);
  run_result r = finish_run(start);
  EXPECT_TRUE(written);
  EXPECT_TRUE(waiting) << "the start waits while the file is held";
  EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
  EXPECT_EQ(r.out, "first");
  // The rename has moved the side file into place, so none is left over.
  EXPECT_FALSE(exists(side));
}

TEST_F(Reused, FramesWriteAndRepairTheFolderAsOneFrameDoes) {
  // Three frames: the main DLL and the note, then a.bin alone, then b\c.bin and z.txt. The entries
  // thus spread over frames with one and with two files, one of them in a subfolder.
  write_image(image, framed_block_of({{{u"main.dll", read_file(fixture_path(L"probe_main.dll"))},
                                       {u"data\\note.txt", text_bytes("first")}},
                                      {{u"a.bin", random_bytes(300000, 1)}},
                                      {{u"b\\c.bin", random_bytes(200000, 2)}, {u"z.txt", text_bytes("z")}}},
                                     {.level = 1}));
  write_image_settings(image, spec, first_id);
  write_stream_layout(image, 1);
  const std::vector<std::wstring> tree = {L"a.bin", L"b\\", L"b\\c.bin", L"data\\", L"data\\note.txt",
                                          L"main.dll", L"onefile.stamp", L"z.txt"};
  run_result r = run({L"--read", L"data\\note.txt"});
  ASSERT_EQ(r.exit_code, 0u) << r.out << r.err;
  EXPECT_EQ(r.out, "first");
  EXPECT_EQ(list_tree(folder), tree);
  auto written = write_times(folder);
  EXPECT_EQ(run({}).exit_code, 0u);
  EXPECT_EQ(write_times(folder), written) << "the stamp lists every frame's entries: nothing is written again";

  // The damage hits the first and the third frame and spares the second. In both damaged frames
  // another file is intact, so the repair has to choose by file and not by frame.
  DeleteFileW((folder + L"\\data\\note.txt").c_str());
  write_file(folder + L"\\b\\c.bin", text_bytes("short"));
  r = run({L"--read", L"b\\c.bin"});
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  // The damaged file held 5 bytes, so the full size shows that it was repaired before the
  // application read it.
  EXPECT_EQ(r.out.size(), 200000u);
  EXPECT_EQ(list_tree(folder), tree);
  auto repaired = write_times(folder);
  // a.bin stands for a frame without damage, z.txt for an intact file in the same frame as a
  // damaged one.
  EXPECT_EQ(repaired[L"a.bin"], written[L"a.bin"]) << "an intact file is left alone";
  EXPECT_EQ(repaired[L"z.txt"], written[L"z.txt"]);
  EXPECT_EQ(run({}).exit_code, 0u);
  EXPECT_EQ(write_times(folder), repaired) << "the repaired folder is complete";
}

TEST_F(Reused, TwentyFirstStartsAtOnceLeaveOneFolder) {
  std::vector<started_run> runs;
  // All are started before the first is waited for, so that they compete for the folder. Each has
  // its own exit code, which would show one run's result being given for another's.
  for (int i = 0; i < 20; ++i) runs.push_back(start_image(image, options({L"--read", L"data\\note.txt", L"--exit", std::to_wstring(i)})));
  for (int i = 0; i < 20; ++i) {
    run_result r = finish_run(runs[i]);
    EXPECT_EQ(r.exit_code, static_cast<DWORD>(i)) << r.err;
    EXPECT_EQ(r.out, "first");
  }
  std::vector<std::wstring> top;
  for (const std::wstring& name : folders_beside())
    if (name.find(L'\\') == name.size() - 1) top.push_back(name);
  EXPECT_EQ(top, std::vector<std::wstring>{std::wstring(L"22.0.0.0-") + first_id + L"\\"})
      << "one folder, no staging folder";
}

TEST_F(Reused, AStartKilledWhileWritingLeavesAStagingFolderThatTheNextStartRemoves) {
  // A big entry keeps the first start writing; it is killed as soon as its
  // staging folder shows, or whenever it is caught.
  write_image(image, block_of({{u"main.dll", read_file(fixture_path(L"probe_main.dll"))},
                               {u"big.bin", random_bytes(32 * 1024 * 1024, 5)}},
                              {.level = 1}));
  write_image_settings(image, spec, first_id);
  started_run killed = start_image(image, options({L"--exit", L"1"}));
  // The result is not checked, because the rest holds at whatever point the kill comes: the next
  // start must leave one complete folder either way.
  wait_until([&] { return is_directory(temp + L"\\app") && !folders_beside().empty(); }, 60000);
  TerminateProcess(killed.process.hProcess, 9);
  finish_run(killed);

  run_result r = run({L"--exit", L"5"});
  EXPECT_EQ(r.exit_code, 5u) << r.err;
  std::vector<std::wstring> top;
  for (const std::wstring& name : folders_beside())
    if (name.find(L'\\') == name.size() - 1) top.push_back(name);
  EXPECT_EQ(top, std::vector<std::wstring>{std::wstring(L"22.0.0.0-") + first_id + L"\\"});
  // The big entry shows that the next start wrote the whole folder and did not take over a
  // half-written one.
  EXPECT_TRUE(exists(folder + L"\\big.bin"));

  // A staging folder of a start that died earlier is removed the same way.
  std::wstring dead = folder + L".staging_1_2";
  // The target is complete by now, so this covers a start that has nothing to write and must still
  // clear the staging folder away.
  write_file(dead + L"\\main.dll", text_bytes("half"));
  EXPECT_EQ(run({}).exit_code, 0u);
  EXPECT_FALSE(exists(dead));
}

TEST_F(Reused, AnotherBuildGetsItsOwnFolderAndTheOldOneGoesOnceNothingRunsFromIt) {
  named_event running, release;
  // Keeps an instance running from the first folder until release is set.
  started_run old = start_image(image, options({L"--signal", running.name(), L"--wait", release.name()}));
  ASSERT_TRUE(running.wait());

  std::wstring next = dir + L"\\next.exe";
  // The same product and version with another id, so its folder is a sibling of the first.
  pack(next, second_id, "second");
  std::wstring next_folder = temp + L"\\app\\22.0.0.0-" + second_id;
  run_result r = run({L"--read", L"data\\note.txt"}, next);
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_EQ(r.out, "second");
  // The other build's start has already ended here, so it had its chance to remove the folder and
  // left it.
  EXPECT_TRUE(exists(folder + L"\\main.dll")) << "kept while an instance runs from it";

  release.set();
  // The old instance must have ended before the next start, which then finds the folder unused.
  EXPECT_EQ(finish_run(old).exit_code, 0u);
  EXPECT_EQ(run({}, next).exit_code, 0u);
  EXPECT_FALSE(exists(folder)) << "removed by a later start once its last instance ended";
  EXPECT_TRUE(exists(next_folder + L"\\main.dll"));

  // Another product's folder beside it is never touched.
  std::wstring other = dir + L"\\other.exe";
  write_image(other, block_of({{u"main.dll", read_file(fixture_path(L"probe_main.dll"))}}, {.level = 1}));
  // The spec and id are those of the first image, so this run writes the very folder that was just
  // removed. Only the product name differs, and that alone must keep the following start of
  // next.exe from removing it, although nothing runs from it.
  write_image_settings(other, spec, first_id, L"Another Product");
  EXPECT_EQ(run({}, other).exit_code, 0u);
  EXPECT_EQ(run({}, next).exit_code, 0u);
  EXPECT_TRUE(exists(folder + L"\\main.dll"));
}

TEST_F(Reused, AFileInTheTargetsPlaceIsReported) {
  // The file stands exactly where the folder would go, and it is there before the first start.
  write_file(temp + L"\\app\\22.0.0.0-" + first_id, text_bytes("a file"));
  run_result r = run({});
  EXPECT_EQ(r.exit_code, 2u);
  // The application never ran: the output is empty, and the exit code 2 comes from the launcher.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error, target folder '" + utf8(folder) + "' is a link or not a folder.\n");
}

}  // namespace
