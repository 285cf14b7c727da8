// Test harness on the Windows side: launcher images carrying a chosen block,
// real processes with captured output, and scratch folders.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "packer/stream/block_encoder.h"
#include "tests/win/support/start_process.h"

namespace quarne::test {

// A folder next to the test program, the built launcher image and fixtures.
std::wstring program_dir();
std::wstring launcher_image();
std::wstring fixture_path(const std::wstring& file_name);  // e.g. L"probe_main.dll"

// The id of the test program's process; a death test's process, started
// from the program, has the program's id here too.
DWORD test_program_id();

// A fresh empty folder for one test, in this test program's own folder of the
// temp folder, which is removed with everything in it when the program ends
// (a death test's process, started from it, shares it).
std::wstring scratch_dir(const std::wstring& tag);

// A test with a fresh scratch folder named after it (dir) and an empty folder
// "temp" in it (temp), for runs that point TMP and TEMP there; the test's
// folder is removed after the test.
class scratch_test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::wstring dir, temp;
};

// Waits until done() holds, looking again every few milliseconds, for at most
// timeout_ms; returns whether it held. For events another process makes
// visible (a file, a process); the bound holds on a loaded machine.
bool wait_until(const std::function<bool()>& done, DWORD timeout_ms = 120000);

// A named event, for handshakes with the probe DLL's --signal and --wait.
class named_event {
 public:
  named_event();  // a fresh, unique name
  ~named_event();
  named_event(const named_event&) = delete;
  named_event& operator=(const named_event&) = delete;
  const std::wstring& name() const { return name_; }
  bool wait(DWORD timeout_ms = 120000) const;
  void set() const;

 private:
  std::wstring name_;
  HANDLE handle_ = nullptr;
};

// Copies the launcher image to path and writes block as RT_RCDATA 27 (no
// resource at all when block is empty and with_resource is false).
void write_image(const std::wstring& path, const bytes& block, bool with_resource = true);

// Writes a target folder's path spec, an image id and a product name into
// the settings block of the image at path, as the packer does.
void write_image_settings(const std::wstring& path, const std::wstring& target_spec, const std::wstring& image_id,
                          const std::wstring& product = L"Quarne Onefile Application");

// Marks the image at path as one whose first entry is a program, and sets
// its subsystem (IMAGE_SUBSYSTEM_WINDOWS_GUI or _CUI), as the packer does.
void write_program_main(const std::wstring& path, WORD subsystem);
// Writes how the attached block stores the entry stream into the settings
// block of the image at path (format/settings_block.h's stream_layout).
void write_stream_layout(const std::wstring& path, std::uint32_t layout);

// A FILETIME as one count of 100 ns units since 1601, as start markers and
// the names of target folders write it; and the current time so.
long long filetime_count(const FILETIME& time);
long long filetime_now();

// The UTF-8 form of a wide string, as the reports print paths.
std::string utf8(const std::wstring& wide);
std::wstring widen(const std::string& ascii);

bytes read_file(const std::wstring& path);
void write_file(const std::wstring& path, const bytes& content);
bool exists(const std::wstring& path);
bool is_directory(const std::wstring& path);
// Relative paths of every file and folder below root ("a\\b"), sorted; folders end in "\\".
std::vector<std::wstring> list_tree(const std::wstring& root);
void remove_tree(const std::wstring& path);

struct run_options {
  std::vector<std::wstring> arguments;            // after argv[0]
  std::optional<std::wstring> command_line;       // the whole command line instead
  std::map<std::wstring, std::optional<std::wstring>> environment;  // set, or remove with nullopt
  std::wstring temp_dir;                          // TMP and TEMP for the run, when not empty
  std::wstring current_dir;
  std::wstring stdin_file;                        // standard input from this file (NUL when empty)
  DWORD timeout_ms = 120000;
  bool suspended = false;                          // started suspended: resume_run lets it go
  std::optional<WORD> show_window;                 // start-up show state (STARTF_USESHOWWINDOW)
  std::wstring title;                              // start-up title, when not empty
  DWORD startup_flags = 0;                         // more start-up flags, e.g. STARTF_TITLEISLINKNAME
};

struct run_result {
  DWORD exit_code = 0;
  std::string out;
  std::string err;
};

// This process's environment with the run's TMP, TEMP and variables applied,
// as a block for CreateProcessW with CREATE_UNICODE_ENVIRONMENT.
std::wstring environment_block(const run_options& options);

// Starts image with captured standard output and error, waits, returns both.
run_result run_image(const std::wstring& image, const run_options& options = {});

// A run that start_image began and finish_run waits for: so that many runs
// can be under way at once.
struct started_run {
  PROCESS_INFORMATION process{};
  DWORD timeout_ms = 0;
  std::unique_ptr<run_result> result;  // its output, read as it comes
  HANDLE out_pipe = nullptr, err_pipe = nullptr;
  std::thread out_reader, err_reader;
};
started_run start_image(const std::wstring& image, const run_options& options = {});
void resume_run(started_run& run);
run_result finish_run(started_run& run);

// The processes whose parent has this id and whose image has this file name
// (any name when empty: a process still starting may have none yet).
std::vector<DWORD> child_processes(DWORD parent, const std::wstring& file_name);
// Whether the process has loaded a module of this file name.
bool has_module(DWORD process, const std::wstring& file_name);

// The "NAME=value" lines that the probe DLL prints with --show, in order,
// and the same as a map (the first value of each name).
std::vector<std::pair<std::string, std::string>> shown_lines(const std::string& out);
std::map<std::string, std::string> shown(const std::string& out);

// Joins arguments into a command line by the platform's quoting rules.
std::wstring quote_command_line(const std::vector<std::wstring>& arguments);

// The folders whose name starts with "onefile_" in temp_dir.
std::vector<std::wstring> target_dirs_in(const std::wstring& temp_dir);

}  // namespace quarne::test
