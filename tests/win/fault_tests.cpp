// The fault table, end to end on real images under Wine: for each fault of
// the disk, the main DLL, the child and the markers, the exact report, the
// exit code, what stays on the disk, and that nothing else on the disk
// changed (the test's folder, temp area included, listed before and after).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "launcher/windows/attached/unpack.h"
#include "tests/support/test_blocks.h"
#include "tests/win/support/harness.h"

using namespace quarne;
using namespace quarne::test;

namespace {

using listing = std::vector<std::wstring>;

listing minus(const listing& a, const listing& b) {
  listing out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

std::string system_text(DWORD code) {
  char* text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                 code, 0x0409, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out = text != nullptr ? text : "(null)";
  LocalFree(text);
  return out;
}

bool is_target_name(const std::string& name) {
  // onefile_<digits>_<digits>
  if (name.rfind("onefile_", 0) != 0) return false;
  std::string rest = name.substr(8);
  size_t cut = rest.find('_');
  auto digits = [](const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; };
  return cut != std::string::npos && digits(rest.substr(0, cut)) && digits(rest.substr(cut + 1));
}

// Whether report is pattern with "{name}" standing for a target folder's name
// (the given one when not empty).
bool report_matches(const std::string& report, const std::string& pattern, const std::string& name) {
  size_t at = pattern.find("{name}");
  if (at == std::string::npos) return report == pattern;
  std::string prefix = pattern.substr(0, at), suffix = pattern.substr(at + 6);
  if (report.size() < prefix.size() + suffix.size() || report.rfind(prefix, 0) != 0 ||
      report.compare(report.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  std::string middle = report.substr(prefix.size(), report.size() - prefix.size() - suffix.size());
  return name.empty() ? is_target_name(middle) : middle == name;
}

class Faults : public scratch_test {
 protected:
  void SetUp() override {
    scratch_test::SetUp();
    image = dir + L"\\app.exe";
  }
  void pack(const std::vector<entry>& entries) { write_image(image, block_of(entries, {.level = 1})); }
  static entry probe() { return {u"main.dll", read_file(fixture_path(L"probe_main.dll"))}; }

  // What one run must do. "{name}" in a report stands for the target folder's name.
  struct expected {
    DWORD exit_code;
    std::string out, err;
    listing left;                 // what stays below the target folder; empty: no folder stays
    listing made_elsewhere = {};  // other paths below the test's folder that the run makes
  };

  // Runs the image with TMP and TEMP at run_temp (temp when empty) and
  // checks the run and the disk against what is expected.
  run_result run_and_check(const std::vector<std::wstring>& arguments, const expected& e, run_options options = {},
                           std::wstring run_temp = L"") {
    if (run_temp.empty()) run_temp = temp;
    options.arguments = arguments;
    options.temp_dir = run_temp;
    listing before = list_tree(dir);
    run_result r = run_image(image, options);
    listing after = list_tree(dir);

    EXPECT_EQ(r.exit_code, e.exit_code);
    std::vector<std::wstring> targets = is_directory(run_temp) ? target_dirs_in(run_temp) : std::vector<std::wstring>{};
    std::string name = targets.size() == 1 ? utf8(targets[0].substr(targets[0].rfind(L'\\') + 1)) : "";
    EXPECT_TRUE(report_matches(r.out, e.out, name)) << r.out;
    EXPECT_TRUE(report_matches(r.err, e.err, name)) << r.err;
    if (e.left.empty()) {
      EXPECT_TRUE(targets.empty()) << "no target folder stays";
    } else {
      EXPECT_EQ(targets.size(), 1u) << "one target folder stays";
      if (targets.size() == 1) {
        EXPECT_EQ(list_tree(targets[0]), e.left);
      }
    }
    // Nothing else changed: below the test's folder the run removed nothing
    // and added only the target folder it left and what it had to make.
    EXPECT_EQ(minus(before, after), listing{}) << "the run removed something";
    listing others;
    for (const auto& path : minus(after, before)) {
      bool in_target = targets.size() == 1 && (dir + L"\\" + path).rfind(targets[0] + L"\\", 0) == 0;
      if (!in_target) others.push_back(path);
    }
    EXPECT_EQ(others, e.made_elsewhere);
    return r;
  }

  std::wstring image;
};

// A folder below the Windows build tree, mounted by tests/win/support/fault_mounts
// for the fault tests' run when the machine allows it; empty otherwise.
std::wstring mounted(const std::wstring& name) {
  wchar_t folder[MAX_PATH * 4];
  GetFullPathNameW((program_dir() + L"\\..\\fault-mounts\\" + name).c_str(), MAX_PATH * 4, folder, nullptr);
  return exists(std::wstring(folder) + L"\\.mounted") ? folder : L"";
}

// ---- the disk ----

TEST_F(Faults, TempFolderIsAFile) {
  pack({probe()});
  std::wstring file = dir + L"\\temp-file";
  write_file(file, text_bytes("x"));
  run_and_check({}, {2, "", "Error, failed to open '" + utf8(file) + "\\{name}\\main.dll' for writing.\n", {}}, {}, file);
}

TEST_F(Faults, TempFolderOnAReadOnlyDisk) {
  std::wstring read_only = mounted(L"readonly");
  if (read_only.empty()) GTEST_SKIP() << "no read-only file system mounted (the CTest run mounts one where it may)";
  pack({probe()});
  listing before = list_tree(read_only);
  run_and_check({}, {2, "", "Error, failed to open '" + utf8(read_only) + "\\{name}\\main.dll' for writing.\n", {}}, {},
                read_only);
  EXPECT_EQ(list_tree(read_only), before);
}

TEST_F(Faults, TempFolderThatDoesNotExistIsMadeAndStays) {
  pack({probe()});
  run_and_check({L"--exit", L"4"}, {4, "", "", {}, {L"missing\\", L"missing\\temp\\"}}, {}, dir + L"\\missing\\temp");
}

TEST_F(Faults, FileInTheWayOfAFolder) {
  pack({probe(), {u"d", text_bytes("x")}, {u"d\\f", text_bytes("y")}});
  run_and_check({}, {2, "", "Error, failed to open '" + utf8(temp) + "\\{name}\\d\\f' for writing.\n",
                     {L"d", L"main.dll"}});
}

TEST_F(Faults, FolderInTheWayOfAFile) {
  pack({probe(), {u"d\\f", text_bytes("y")}, {u"d", text_bytes("x")}});
  run_and_check({}, {2, "", "Error, failed to open '" + utf8(temp) + "\\{name}\\d' for writing.\n",
                     {L"d\\", L"d\\f", L"main.dll"}});
}

TEST_F(Faults, DiskFullWhileWriting) {
  std::wstring small = mounted(L"small");
  if (small.empty()) GTEST_SKIP() << "no size-limited file system mounted (the CTest run mounts one where it may)";
  // A filler entry leaves room for two and a bit, or exactly two, of the
  // launcher's writes (write_chunk_size) of the last entry. A write that reaches the end
  // of the disk puts down what fits and reports success; a write that finds
  // the disk full fails with code 112: either way the report says the disk
  // is full and names the run's folder.
  ULARGE_INTEGER free_bytes = {};
  ASSERT_TRUE(GetDiskFreeSpaceExW(small.c_str(), &free_bytes, nullptr, nullptr));
  entry main = probe();
  std::uint64_t after_main = free_bytes.QuadPart - (main.content.size() + 4095) / 4096 * 4096;
  struct { const char* what; std::uint64_t room; } cases[] = {
      {"the disk fills in the middle of a write", 2 * write_chunk_size + 4096},
      {"the disk is full when a write begins", 2 * write_chunk_size},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pack({main, {u"filler.bin", bytes(after_main - c.room, 0)}, {u"last.bin", random_bytes(1 << 20, 1)}});
    listing before = list_tree(small);
    run_and_check({}, {2, "", "Error, the disk is full: couldn't unpack file to target folder '" + utf8(small) + "\\{name}'.\n",
                       {L"filler.bin", L"last.bin", L"main.dll"}},
                  {}, small);
    std::vector<std::wstring> targets = target_dirs_in(small);
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(read_file(targets[0] + L"\\last.bin").size(), c.room) << "the file stays as far as it was written";
    EXPECT_TRUE(read_file(targets[0] + L"\\main.dll") == main.content);
    remove_tree(targets[0]);
    EXPECT_EQ(list_tree(small), before);
  }
}

// A run that fails for lack of room leaves its folder (a fatal report leaves
// it); the next start removes it, and the folders of other ended runs, before
// it unpacks, so that it has the room again.
TEST_F(Faults, AStartAfterADiskFullFailureReclaimsTheSpace) {
  std::wstring small = mounted(L"small");
  if (small.empty()) GTEST_SKIP() << "no size-limited file system mounted (the CTest run mounts one where it may)";
  ULARGE_INTEGER free_before = {};
  ASSERT_TRUE(GetDiskFreeSpaceExW(small.c_str(), &free_before, nullptr, nullptr));
  listing before = list_tree(small);
  // Folders of ended runs (process id 1 names none), as failed runs leave them.
  for (int i = 0; i < 6; ++i)
    write_file(small + L"\\onefile_1_" + std::to_wstring(300 + i) + L"\\main.dll", bytes(256 * 1024, 1));
  run_options options;
  options.temp_dir = small;
  pack({probe(), {u"big.bin", random_bytes(free_before.QuadPart + (1 << 20), 2)}});
  run_result failed = run_image(image, options);
  EXPECT_EQ(failed.exit_code, 2u);
  // The planted folders go first (those the time bound leaves go while the
  // next application runs); the failed run's folder stays.
  std::vector<std::wstring> left;
  for (const std::wstring& folder : target_dirs_in(small))
    if (folder.find(L"\\onefile_1_") == std::wstring::npos) left.push_back(folder);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(failed.err, "Error, the disk is full: couldn't unpack file to target folder '" + utf8(left[0]) + "'.\n");
  EXPECT_EQ(failed.out, "");

  pack({probe()});
  run_result next = run_image(image, options);
  EXPECT_EQ(next.exit_code, 0u) << next.out << next.err;
  EXPECT_TRUE(target_dirs_in(small).empty());
  ULARGE_INTEGER free_after = {};
  ASSERT_TRUE(GetDiskFreeSpaceExW(small.c_str(), &free_after, nullptr, nullptr));
  EXPECT_EQ(free_after.QuadPart, free_before.QuadPart) << "all the room is back";
  EXPECT_EQ(list_tree(small), before);
}

// ---- the main DLL and the child ----

TEST_F(Faults, MainDllMissingADependency) {
  pack({{u"main.dll", read_file(fixture_path(L"needs_helper.dll"))}});
  run_and_check({}, {2, "", "Error, load DLL. ([Error 126] " + system_text(126) + ")\n", {}});
}

TEST_F(Faults, ChildCrashes) {
  pack({probe()});
  run_and_check({L"--crash"}, {static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION), "", "", {}});
}

// Starts the image, waits until its child runs the main DLL (a parent killed
// before that leaves a child that finds no live parent and takes the parent
// role itself), hands the parent's and the child's process ids to act, then
// lets the application end and waits for the run.
run_result run_while_the_child_runs(const std::wstring& image, const std::wstring& temp,
                                    const std::function<void(DWORD parent, DWORD child)>& act) {
  named_event running, release;
  run_options options;
  options.arguments = {L"--signal", running.name(), L"--wait", release.name()};
  options.temp_dir = temp;
  started_run run = start_image(image, options);
  std::wstring file_name = image.substr(image.rfind(L'\\') + 1);
  bool seen = running.wait();
  std::vector<DWORD> children = child_processes(run.process.dwProcessId, file_name);
  seen = seen && children.size() == 1;
  if (seen) act(run.process.dwProcessId, children[0]);
  release.set();
  run_result r = finish_run(run);
  EXPECT_TRUE(seen) << "the child was not seen running the main DLL";
  return r;
}

void terminate(DWORD id, UINT code) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
  ASSERT_NE(process, nullptr);
  TerminateProcess(process, code);
  WaitForSingleObject(process, INFINITE);
  CloseHandle(process);
}

TEST_F(Faults, ChildKilledFromOutside) {
  pack({probe()});
  listing before = list_tree(dir);
  run_result r = run_while_the_child_runs(image, temp, [](DWORD, DWORD child) { terminate(child, 9); });
  EXPECT_EQ(r.exit_code, 9u) << "the parent passes the child's code on";
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(list_tree(dir), before) << "the parent removed the target folder, nothing else changed";
}

TEST_F(Faults, ParentKilledFromOutsideTakesItsChildAlongAndTheNextRunRemovesItsFolder) {
  pack({probe()});
  listing before = list_tree(dir);
  bool child_ended = false;
  std::vector<std::wstring> left;
  run_result r = run_while_the_child_runs(image, temp, [&](DWORD parent, DWORD child) {
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, child);
    terminate(parent, 1);
    child_ended = process != nullptr && WaitForSingleObject(process, 60000) == WAIT_OBJECT_0;
    if (process != nullptr) TerminateProcess(process, 0), CloseHandle(process);  // ends it should the check fail
    left = target_dirs_in(temp);
  });
  EXPECT_EQ(r.exit_code, 1u);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(child_ended) << "the child ends with its parent";
  ASSERT_EQ(left.size(), 1u) << "a killed parent cannot clean up";
  EXPECT_EQ(list_tree(left[0]), listing{L"main.dll"});

  run_options options;
  options.temp_dir = temp;
  EXPECT_EQ(run_image(image, options).exit_code, 0u);
  EXPECT_EQ(list_tree(dir), before) << "the next run removed the killed run's folder, and its own";
}

TEST_F(Faults, ParentKilledWhileFramesUnpackAtOnceLeavesAFolderTheNextRunRemoves) {
  write_image(image, framed_block_of({{probe(), {u"one.bin", random_bytes(24 << 20, 1)}},
                                      {{u"two.bin", random_bytes(24 << 20, 2)}}},
                                     {.level = 1}));
  write_stream_layout(image, 1);
  listing before = list_tree(dir);
  run_options options;
  options.temp_dir = temp;
  started_run killed = start_image(image, options);
  wait_until([&] { return !target_dirs_in(temp).empty(); }, 60000);
  TerminateProcess(killed.process.hProcess, 9);
  finish_run(killed);
  ASSERT_EQ(target_dirs_in(temp).size(), 1u) << "a killed parent cannot clean up";

  EXPECT_EQ(run_image(image, options).exit_code, 0u);
  EXPECT_EQ(list_tree(dir), before) << "the next run removed the killed run's folder, and its own";
}

// ---- the markers ----

TEST_F(Faults, ParentMarkerNamesARecycledProcessId) {
  pack({probe()});
  // A live process of another program holds the id that a parent marker
  // names, and a folder of that id and start time is there (a time after the
  // process started, so that no sweep takes the folder for a dead run's).
  std::wstring line = L"sleeper 60000";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION other = {};
  ASSERT_TRUE(start_process(fixture_path(L"sleeper.exe").c_str(), line, false, 0, nullptr, nullptr, &startup, &other));
  CloseHandle(other.hThread);
  std::wstring id = std::to_wstring(other.dwProcessId);
  std::wstring time = std::to_wstring(filetime_now());
  std::wstring stale = temp + L"\\onefile_" + id + L"_" + time;
  write_file(stale + L"\\main.dll", text_bytes("an earlier run's"));

  run_options options;
  options.arguments = {L"--show", L"--exit", L"5"};
  options.temp_dir = temp;
  options.environment[L"QUARNE_ONEFILE_PARENT"] = id;
  options.environment[L"QUARNE_ONEFILE_START"] = time;
  listing before = list_tree(dir);
  run_result r = run_image(image, options);
  TerminateProcess(other.hProcess, 0);
  WaitForSingleObject(other.hProcess, INFINITE);
  CloseHandle(other.hProcess);
  EXPECT_EQ(r.exit_code, 5u);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(list_tree(dir), before) << "the run removed its own folder and nothing else";

  std::map<std::string, std::string> values = shown(r.out);
  EXPECT_NE(values["QUARNE_ONEFILE_PARENT"], utf8(id)) << "the start took the parent role with its own id";
  EXPECT_NE(values["QUARNE_ONEFILE_START"], utf8(time)) << "and a start time of its own";
  EXPECT_NE(values["folder"], utf8(stale));
  EXPECT_TRUE(read_file(stale + L"\\main.dll") == text_bytes("an earlier run's")) << "the other run's folder is left alone";
}

}  // namespace
