// Test harness on the Windows side: launcher images carrying a chosen block,
// real processes with captured output, and scratch folders.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "packer/attached_format.h"

namespace quarne::test {

// A folder next to the test program, the built launcher image and fixtures.
std::wstring program_dir();
std::wstring launcher_image();
std::wstring fixture_path(const std::wstring& file_name);  // e.g. L"probe_main.dll"

// A fresh empty folder for one test, removed by the next run of the same test.
std::wstring scratch_dir(const std::wstring& tag);

// Copies the launcher image to path and writes block as RT_RCDATA 27 (no
// resource at all when block is empty and with_resource is false).
void write_image(const std::wstring& path, const bytes& block, bool with_resource = true);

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
  DWORD timeout_ms = 120000;
};

struct run_result {
  DWORD exit_code = 0;
  std::string out;
  std::string err;
};

// Starts image with captured standard output and error, waits, returns both.
run_result run_image(const std::wstring& image, const run_options& options = {});

// Joins arguments into a command line by the platform's quoting rules.
std::wstring quote_command_line(const std::vector<std::wstring>& arguments);

// The folders whose name starts with "onefile_" in temp_dir.
std::vector<std::wstring> target_dirs_in(const std::wstring& temp_dir);

}  // namespace quarne::test
