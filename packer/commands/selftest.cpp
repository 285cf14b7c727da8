#include "packer/commands/selftest.h"

#include <algorithm>
#include <cwctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "format/reused_folder.h"
#include "packer/commands/build.h"
#include "packer/commands/selftest_payloads.h"
#include "packer/commands/selftest_protocol.h"
#include "packer/platform/windows_runs.h"
#include "packer/resources/product_settings.h"
#include "packer/text/path_text.h"
#include "packer/text/shown_text.h"
#include "packer/text/target_path_spec.h"
#include "packer/text/utf.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace quarne {

const bool selftest_available = true;

namespace {

// A run that has not ended by then hangs; it is ended and its checks fail.
constexpr std::chrono::milliseconds run_limit = 60s;

// The reused folder's spec: --cached's, with {TEMP} (the runs' own folder)
// for {CACHE_DIR}, so that nothing is written outside the private folder.
const std::string reused_spec = placeholder_text(path_placeholder::temp) +
                                std::string(cached_target_spec.substr(cached_target_spec.find('\\')));
constexpr const char* company = "Quarne";
constexpr const char* product = "Quarne Selftest";
// What the deep file holds, read back by the DLL main.
constexpr const char* deep_content = "read from a deep tree";
constexpr const wchar_t* title = L"Quarne selftest: the caller's title";
// Warm starts measured; the median is printed.
constexpr int warm_runs = 3;

std::string utf8(std::wstring_view text) { return utf16_to_utf8(std::u16string(text.begin(), text.end())); }

// The lines of the checks and their tally.
class check_lines {
 public:
  explicit check_lines(std::ostream& out) : out_(out) {}

  void check(bool ok, const std::string& what, const std::string& why) {
    if (ok) {
      ++passed_;
      out_ << "ok   " << what << "\n";
    } else {
      ++failed_;
      out_ << "FAIL " << what << ": " << why << "\n";
    }
    out_.flush();
  }

  void measure(const std::string& what, std::chrono::steady_clock::duration time) {
    out_ << "time " << what << ": " << std::chrono::duration_cast<std::chrono::milliseconds>(time).count()
         << " ms\n";
  }

  int summary() {
    out_ << passed_ << " passed, " << failed_ << " failed\n";
    return failed_;
  }

 private:
  std::ostream& out_;
  int passed_ = 0, failed_ = 0;
};

// What an application wrote about its run (packer/commands/selftest_protocol.h).
struct app_report {
  bool written = false;
  std::wstring command_line, module, show, title, plugin, read;
  std::vector<std::wstring> arguments;
};

app_report read_report(const fs::path& file) {
  app_report report;
  std::ifstream in(file, std::ios::binary);
  if (!in) return report;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
  report.written = true;
  for (std::size_t start = 0, end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1) {
    const std::wstring_view line = std::wstring_view(text).substr(start, end - start);
    const std::size_t equals = line.find(L'=');
    const std::wstring_view key = line.substr(0, equals);
    const std::wstring value(equals == std::wstring_view::npos ? L"" : line.substr(equals + 1));
    if (key == selftest::command_line_key) report.command_line = value;
    if (key == selftest::argument_key) report.arguments.push_back(value);
    if (key == selftest::module_key) report.module = value;
    if (key == selftest::show_key) report.show = value;
    if (key == selftest::title_key) report.title = value;
    if (key == selftest::plugin_key) report.plugin = value;
    if (key == selftest::read_key) report.read = value;
  }
  return report;
}

// The private folder everything happens in, removed with all it holds.
class workspace {
 public:
  workspace() {
    const fs::path temp = fs::temp_directory_path();
    for (int n = 1;; ++n)
      if (fs::create_directory(folder_ = temp / ("quarne-selftest-" + std::to_string(n)))) break;
  }
  ~workspace() { remove(); }
  workspace(const workspace&) = delete;
  workspace& operator=(const workspace&) = delete;
  const fs::path& folder() const { return folder_; }

  // True when the folder is gone. A scanner may hold a file just written
  // for a moment: removal is tried for up to 2 s.
  bool remove() const {
    for (int attempt = 1; !remove_tree(folder_); ++attempt) {
      if (attempt == 20) return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }

 private:
  fs::path folder_;
};

void write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error(shown_path(path) + ": cannot be written");
}

void write_payload(const fs::path& folder, const selftest::payload& payload) {
  write_file(folder / payload.file_name, payload.bytes);
}

// Packs app into image through build's own code path, as `quarne-pack build`
// would with the launcher given.
void pack(const fs::path& app, std::string_view main, const fs::path& image, const fs::path& launcher,
          std::string_view target) {
  build_request request;
  request.app_dir = app;
  request.main_path = main;
  request.output = image;
  request.launcher = launcher;
  request.settings.company = company;
  request.settings.product = product;
  request.settings.target = std::string(target);
  request.settings.internal_name = internal_name_of(image);
  request.given.company = request.given.product = true;
  check_settings(request.settings);
  build_package(request);
}

// An entry name, "\" between folders, long enough that its path under a run's
// folder in runs ("<runs>\onefile_<PID>_<TIME>", at least 29 units more)
// passes 260 units while its copy in the application folder may stay short
// of that.
std::string deep_entry(const fs::path& runs) {
  const std::size_t shortest_target = runs.wstring().size() + 29;
  const std::size_t wanted = shortest_target < 230 ? 270 - shortest_target : 40;
  std::string entry = "deep";
  for (int level = 1; entry.size() + 18 < wanted; ++level)
    entry += "\\level-" + std::to_string(level) + std::string(std::min<std::size_t>(24, wanted - entry.size()), 'd');
  return entry + "\\selftest-read.txt";
}

// A path an application reported, in plain form: without the long form's
// prefix, which the system may hand back for a module loaded through it.
std::wstring plain_form(const std::wstring& path) {
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\" + path.substr(7);
  if (path.starts_with(L"\\\\?\\")) return path.substr(4);
  return path;
}

// Two paths of the same file as the system names them: equal but for the
// long form's prefix and letter case.
bool same_path(const std::wstring& a, const std::wstring& b) {
  const std::wstring x = plain_form(a), y = plain_form(b);
  return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                    [](wchar_t c, wchar_t d) { return std::towupper(c) == std::towupper(d); });
}

struct run_result {
  std::string start_error;  // why the image could not be started, or empty
  program_end end;
  app_report report;
  fs::path target;  // the folder the main ran from
};

// One start of an image, with TMP and TEMP at runs and the report file new.
class image_runner {
 public:
  image_runner(fs::path runs, fs::path reports) : runs_(std::move(runs)), reports_(std::move(reports)) {}

  run_result run(const fs::path& image, const std::wstring& arguments, std::uint32_t exit_code,
                 const std::wstring& read = L"", std::optional<std::uint16_t> show = std::nullopt,
                 const std::wstring& start_title = L"") {
    const fs::path report = reports_ / ("report-" + std::to_string(++count_) + ".txt");
    program_start start;
    start.program = image;
    start.command_line = L"\"" + image.wstring() + L"\"" + arguments;
    start.variables = {{L"TMP", runs_.wstring()},
                       {L"TEMP", runs_.wstring()},
                       {selftest::report_variable, report.wstring()},
                       {selftest::exit_code_variable, std::to_wstring(exit_code)},
                       {selftest::read_file_variable, read}};
    start.show = show;
    start.title = start_title;
    run_result result;
    try {
      result.end = run_program(start, run_limit);
    } catch (const std::system_error& e) {
      result.start_error = e.what();
      return result;
    }
    result.report = read_report(report);
    result.target = fs::path(plain_form(result.report.module)).parent_path();
    return result;
  }

 private:
  fs::path runs_, reports_;
  int count_ = 0;
};

// Why a run's checks cannot look at its report, or an empty text.
std::string unreported(const run_result& run) {
  if (!run.start_error.empty()) return run.start_error;
  if (!run.end.in_time)
    return "the image did not end within " + std::to_string(run_limit.count() / 1000) + " s and was ended";
  if (!run.report.written) return "the application did not run (the image ended with code " +
                                  std::to_string(run.end.exit_code) + ")";
  return "";
}

std::string in_quotes(std::wstring_view text) { return "'" + utf8(text) + "'"; }

// The first argument that differs, for the report of a failed check.
std::string argument_difference(const std::vector<std::wstring>& got, const std::vector<std::wstring>& expected) {
  for (std::size_t i = 0; i < std::max(got.size(), expected.size()); ++i) {
    if (i >= got.size()) return "argument " + std::to_string(i) + " " + in_quotes(expected[i]) + " is missing";
    if (i >= expected.size()) return "an argument " + in_quotes(got[i]) + " too many";
    if (i == 0 ? !same_path(got[i], expected[i]) : got[i] != expected[i])
      return "argument " + std::to_string(i) + " is " + in_quotes(got[i]) + ", not " + in_quotes(expected[i]);
  }
  return "";
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code error;
  return fs::equivalent(a, b, error);
}

// A main ran from a folder of its own in runs, which is gone after the run.
void check_run_folder(check_lines& lines, const std::string& what, const run_result& run, const fs::path& runs) {
  std::string why = unreported(run);
  if (why.empty() && (!same_folder(run.target.parent_path(), runs) ||
                      !utf8_of(run.target.filename()).starts_with("onefile_")))
    why = "it ran from " + in_quotes(run.target.wstring()) + ", not a folder of its own in " + in_quotes(runs.wstring());
  if (why.empty() && path_exists(run.target)) why = in_quotes(run.target.wstring()) + " is still there after the run";
  lines.check(why.empty(), what, why);
}

void check_exit_code(check_lines& lines, const std::string& what, const run_result& run, std::uint32_t expected) {
  std::string why;
  if (!run.start_error.empty() || !run.end.in_time) why = unreported(run);
  else if (run.end.exit_code != expected)
    why = "the image ended with " + std::to_string(run.end.exit_code) + ", not " + std::to_string(expected);
  lines.check(why.empty(), what, why);
}

void check_start_up(check_lines& lines, const std::string& what, const run_result& run) {
  std::string why = unreported(run);
  const std::wstring show = std::to_wstring(show_minimized_inactive);
  if (why.empty() && run.report.show != show)
    why = "the show state is " + (run.report.show.empty() ? std::string("none") : utf8(run.report.show)) +
          ", not " + utf8(show);
  if (why.empty() && run.report.title != title)
    why = "the title is " + in_quotes(run.report.title) + ", not " + in_quotes(title);
  lines.check(why.empty(), what, why);
}

void check_command_line(check_lines& lines, const std::string& what, const run_result& run,
                        const std::wstring& expected) {
  std::string why = unreported(run);
  if (why.empty() && run.report.command_line != expected)
    why = "it got " + in_quotes(run.report.command_line) + ", not " + in_quotes(expected);
  lines.check(why.empty(), what, why);
}

std::chrono::steady_clock::duration median(std::vector<std::chrono::steady_clock::duration> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Names in folder other than the one allowed, as a short list.
std::string others_in(const fs::path& folder, const fs::path& allowed) {
  std::string others;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
    if (entry.path().filename() != allowed) others += (others.empty() ? "" : ", ") + in_quotes(entry.path().wstring());
  return others;
}

// Every check, in the private folder.
void run_checks(check_lines& lines, const fs::path& folder, const fs::path& launcher) {
  const fs::path apps = folder / "a", images = folder / "images", runs = folder / "temp", reports = folder / "reports";
  for (const fs::path& folder : {images, runs, reports}) fs::create_directories(folder);

  // The applications, packed with this machine's launcher.
  const std::string deep = deep_entry(runs);
  const fs::path dll_image = images / "dll.exe", reused_image = images / "reused.exe",
                 console_image = images / "console.exe", gui_image = images / "gui.exe";
  try {
    write_payload(apps / "dll", selftest::dll_main);
    write_payload(apps / "dll", selftest::plugin);
    const std::string_view content = deep_content;
    write_file(apps / "dll" / path_from_utf8(deep),
               std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    write_payload(apps / "console", selftest::console_program);
    write_payload(apps / "gui", selftest::gui_program);
    // The plug-in's name beside the image: a DLL main that loads it by its
    // bare name must get its own.
    write_payload(images, selftest::plugin);
    pack(apps / "dll", selftest::dll_main.file_name, dll_image, launcher, fresh_target_spec);
    pack(apps / "dll", selftest::dll_main.file_name, reused_image, launcher, reused_spec);
    pack(apps / "console", selftest::console_program.file_name, console_image, launcher, fresh_target_spec);
    pack(apps / "gui", selftest::gui_program.file_name, gui_image, launcher, fresh_target_spec);
    lines.check(true, "packs a DLL main, a console program and a GUI program with " + shown_path(launcher), "");
  } catch (const std::exception& e) {
    lines.check(false, "packs a DLL main, a console program and a GUI program with " + shown_path(launcher), e.what());
    return;
  }
  image_runner runner(runs, reports);

  // A DLL main, started with arguments that the command line's rules make
  // hard, the start-up settings of a shortcut set to "Minimized", and the
  // plug-in's name planted beside the image.
  const std::wstring dll_arguments =
      L" plain \"two words\" \"\" \"quote\\\"inside\" back\\slash \"trailing\\\\\" \"tab\there\" \u00fcn\u00efc\u00f8d\u00e9";
  const std::vector<std::wstring> dll_argv = {dll_image.wstring(), L"plain", L"two words", L"quote\"inside",
                                              L"back\\slash", L"trailing\\", L"tab\there",
                                              L"\u00fcn\u00efc\u00f8d\u00e9"};
  const std::uint32_t dll_code = 1234567;
  const run_result dll = runner.run(dll_image, dll_arguments, dll_code, std::wstring(deep.begin(), deep.end()), show_minimized_inactive,
                                    title);
  std::string why = unreported(dll);
  if (why.empty()) why = argument_difference(dll.report.arguments, dll_argv);
  lines.check(why.empty(), "a DLL main gets its arguments byte for byte (argv[0] the image, empty ones dropped)", why);
  check_exit_code(lines, "a DLL main's exit code is the image's", dll, dll_code);
  check_run_folder(lines, "a DLL main runs from a folder of its own in the temp folder, removed after the run", dll,
                   runs);
  check_start_up(lines, "a DLL main gets the caller's start-up settings (show state, title)", dll);
  why = unreported(dll);
  if (why.empty() && dll.report.plugin.empty()) why = "the plug-in did not load at all";
  if (why.empty() && !same_path(fs::path(dll.report.plugin).parent_path().wstring(), dll.target.wstring()))
    why = "it was loaded from " + in_quotes(dll.report.plugin);
  lines.check(why.empty(), "a DLL planted beside the image is not loaded (the packed one is)", why);
  const std::size_t depth = dll.target.wstring().size() + 1 + deep.size();
  why = unreported(dll);
  if (why.empty() && utf8(dll.report.read) != deep_content)
    why = "the main read " + in_quotes(dll.report.read) + " from its deepest file";
  if (why.empty() && path_exists(dll.target)) why = in_quotes(dll.target.wstring()) + " is still there after the run";
  lines.check(why.empty(), "a tree " + std::to_string(depth) + " characters deep unpacks, runs and is removed", why);

  // Programs get the command line as it was given, to the byte.
  const std::wstring program_arguments = L"  \"two words\" \"\" \"quote\\\"inside\"\tback\\slash\\ \u00fcn\u00efc\u00f8d\u00e9  ";
  const std::uint32_t console_code = 3000000000u, gui_code = 42;
  const run_result console = runner.run(console_image, program_arguments, console_code);
  check_command_line(lines, "a console program gets its command line byte for byte", console,
                     L"\"" + console_image.wstring() + L"\"" + program_arguments);
  check_exit_code(lines, "a console program's exit code is the image's", console, console_code);
  check_run_folder(lines, "a console program runs from a folder of its own, removed after the run", console, runs);
  const run_result gui = runner.run(gui_image, program_arguments, gui_code, L"", show_minimized_inactive, title);
  check_command_line(lines, "a GUI program gets its command line byte for byte", gui,
                     L"\"" + gui_image.wstring() + L"\"" + program_arguments);
  check_exit_code(lines, "a GUI program's exit code is the image's", gui, gui_code);
  check_start_up(lines, "a GUI program gets the caller's start-up settings (show state, title)", gui);

  // A reused folder: the first start unpacks it, later ones take it as it is.
  const run_result first = runner.run(reused_image, L"", 0);
  const fs::path reused = first.target, stamp = reused / reused_stamp_name;
  why = unreported(first);
  if (why.empty() && !same_folder(reused.parent_path().parent_path().parent_path(), runs))
    why = "it ran from " + in_quotes(reused.wstring()) + ", not a folder in " + in_quotes(runs.wstring());
  if (why.empty() && !path_exists(stamp)) why = in_quotes(stamp.wstring()) + " is not there after the run";
  lines.check(why.empty(), "the first start unpacks the reused folder, which stays", why);
  std::error_code error;
  const fs::file_time_type stamped = fs::last_write_time(stamp, error);
  std::vector<std::chrono::steady_clock::duration> warm_times;
  why = "";
  for (int i = 0; i < warm_runs; ++i) {
    const run_result warm = runner.run(reused_image, L"", 0);
    warm_times.push_back(warm.end.elapsed);
    if (!why.empty()) continue;
    why = unreported(warm);
    if (why.empty() && warm.target != reused) why = "it ran from " + in_quotes(warm.target.wstring());
    if (why.empty() && (!path_exists(stamp) || fs::last_write_time(stamp, error) != stamped))
      why = "the folder was written again";
  }
  lines.check(why.empty(), "later starts run from the reused folder as it is", why);

  // Starts with a folder of their own, for their time.
  std::vector<std::chrono::steady_clock::duration> fresh_times = {dll.end.elapsed};
  for (int i = 1; i < warm_runs; ++i) fresh_times.push_back(runner.run(dll_image, L"", 0).end.elapsed);

  // What the runs leave in the temp folder: the reused folder alone.
  const fs::path company_folder = runs / company, product_folder = company_folder / product;
  std::string left = others_in(runs, company);
  if (left.empty()) left = others_in(company_folder, product);
  if (left.empty()) left = others_in(product_folder, reused.filename());
  lines.check(left.empty(), "nothing is left behind in the temp folder but the reused folder", "left: " + left);

  // Times, never checked: machines differ.
  lines.measure("start with a folder of its own (unpack, run, remove; median of " + std::to_string(warm_runs) + ")",
                median(fresh_times));
  lines.measure("cold start of a reused folder (first start, unpacks)", first.end.elapsed);
  lines.measure("warm start of a reused folder (median of " + std::to_string(warm_runs) + ")", median(warm_times));
}

}  // namespace

int run_selftest(const fs::path& launcher, std::ostream& out) {
  check_lines lines(out);
  const workspace space;
  run_checks(lines, space.folder(), launcher);
  if (!space.remove()) out << "note: the selftest's folder " << shown_path(space.folder()) << " could not be removed\n";
  return lines.summary();
}

}  // namespace quarne
