// What the launcher hands to the Windows API where only a real Windows shows
// the behaviour, checked natively on the fake system (shim/): the frame
// threads of a process whose affinity mask reads zero (several processor
// groups), the system's error texts on a system without US English, and the
// child's start: the caller's start-up settings and priority class, and the
// report of a start that needs elevation; a reused folder on a volume that
// keeps no permissions (Wine shows every volume with them); and the long
// form of every path handed to the file calls under a run's folder deeper
// than a plain path may go (Wine has no such limit).
// Prints one line per check; exits 1 when any fails.
#include <cstdio>
#include <string>
#include <vector>

#include "shim/fake_system.h"

#include "launcher/common/attached_reader.h"
#include "launcher/windows/attached/frames.h"
#include "launcher/windows/attached/reused_folder.h"
#include "launcher/windows/attached/unpack.h"
#include "launcher/windows/launch/cleanup.h"
#include "launcher/windows/launch/child_launch.h"
#include "launcher/windows/paths/folder_tree.h"
#include "launcher/windows/process/fatal_reports.h"
#include "launcher/windows/process/target_dir.h"
#include "launcher/common/bounded_text.h"
#include "format/settings_block.h"

extern "C" settings_block quarne_settings_block;

namespace {

int failures = 0;

void check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
  if (!ok) ++failures;
}

void ignore_entry(entry_slot&, uint32_t, uint32_t, uint64_t, void*) {}

// The group each started thread was placed on (-1: not placed), and whether
// every one was made suspended and let go, after unpacking this many frames.
struct thread_plan {
  std::vector<int> groups;
  bool suspended_and_resumed;
};

thread_plan plan_threads(std::uintptr_t mask, std::vector<DWORD> groups, uint32_t frames) {
  fake::reset();
  fake::set_processors(mask, std::move(groups));
  fake::set_recorded_threads(true);
  attached_frame_count = frames;  // the recorded threads never run: no frame is read
  unpack_frames(L"C:\\fuzz\\temp\\onefile_1_2", ignore_entry, nullptr);
  release_frame_slots();
  thread_plan plan{{}, true};
  for (const fake::thread_start& t : fake::thread_starts()) {
    plan.groups.push_back(t.group);
    plan.suspended_and_resumed = plan.suspended_and_resumed && t.suspended && t.resumed;
  }
  return plan;
}

std::vector<int> repeated(std::vector<std::pair<int, int>> runs) {
  std::vector<int> out;
  for (auto [value, count] : runs) out.insert(out.end(), static_cast<std::size_t>(count), value);
  return out;
}

void frame_threads() {
  const struct {
    const char* what;
    std::uintptr_t mask;
    std::vector<DWORD> groups;
    uint32_t frames;
    std::vector<int> placed;
    bool spread;
  } cases[] = {
      {"a zero mask counts every group's processors and spreads the threads", 0, {3, 5}, 64,
       repeated({{0, 3}, {1, 5}}), true},
      {"fewer frames than processors: the threads spaced over the groups", 0, {3, 5}, 4, {0, 0, 1, 1}, true},
      {"more processors than threads can be waited for: 64, half on each group", 0, {40, 40}, 256,
       repeated({{0, 32}, {1, 32}}), true},
      {"a non-zero mask: its processors, in the process's one group, not placed", 0b1011, {3, 5}, 64,
       repeated({{-1, 3}}), false},
  };
  for (const auto& c : cases) {
    const thread_plan plan = plan_threads(c.mask, c.groups, c.frames);
    check(plan.groups == c.placed && (!c.spread || plan.suspended_and_resumed), std::string("frame threads: ") + c.what);
  }
}

void run_report(void*) { fatal_error_with_code("Error, load DLL.", 5); }

void error_texts() {
  fake::reset();
  fake::set_no_english();
  const fake::outcome end = fake::run_guarded(run_report, nullptr);
  check(end.how == fake::ending::exited && end.code == 2 &&
            fake::standard_error() == "Error, load DLL. ([Error 5] Acc\xC3\xA8s refus\xC3\xA9.\r\n)\n",
        "error texts: without US English, the system's own language's text, as UTF-8");
  fake::reset();
  fake::run_guarded(run_report, nullptr);
  check(fake::standard_error() == "Error, load DLL. ([Error 5] Access denied.\r\n)\n",
        "error texts: US English where it is there");
}

void run_child_start(void*) { run_program_and_wait(); }

void child_start() {
  const std::u16string title = u"C:\\Users\\u\\Desktop\\App.lnk";
  const struct {
    const char* what;
    DWORD priority;
    DWORD error;
    std::string report;
  } cases[] = {
      {"above normal, a start that fails", 0x8000, 2, "Error, couldn't launch child ([Error 2] (null))\n"},
      {"high, a start that needs elevation", 0x80, 740,
       "Error, couldn't launch child: it must be run as administrator ([Error 740] (null))\n"},
  };
  for (const auto& c : cases) {
    fake::reset();
    fake::set_caller(7, title, c.priority);  // SW_SHOWMINNOACTIVE
    fake::set_creation_error(c.error);
    const fake::outcome end = fake::run_guarded(run_child_start, nullptr);
    const auto& made = fake::process_creations();
    bool ok = end.how == fake::ending::exited && end.code == 2 && fake::standard_error() == c.report && !made.empty();
    for (const fake::process_creation& p : made) {
      ok = ok && (p.flags & c.priority) == c.priority && (p.flags & NORMAL_PRIORITY_CLASS) == 0 &&
           p.startup.wShowWindow == 7 && p.title == title &&
           (p.startup.dwFlags & (STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES)) ==
               (STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES) &&
           p.startup.hStdOutput == GetStdHandle(STD_OUTPUT_HANDLE) && p.startup.lpReserved2 == nullptr;
    }
    check(ok, std::string("child start: the caller's settings and priority class, ") + c.what);
  }
}

struct folder_check {
  const wchar_t* path;
  void* held;
};

void run_folder_check(void* context) {
  auto& c = *static_cast<folder_check*>(context);
  refuse_a_folder_not_users_own(c.path, c.held);
}

// A volume without permissions shows no owner (here: every folder reads as
// another user's): such a reused folder is taken on the image's own volume
// only, compared by serial number.
void volumes_without_permissions() {
  struct volume {
    char16_t drive;
    DWORD serial;
    bool keeps_permissions;
  };
  const struct {
    const char* what;
    std::u16string image, folder;
    std::vector<volume> volumes;
    std::string report;  // empty: taken
  } cases[] = {
      {"a volume that keeps them: the owner check holds", u"C:\\fuzz\\app.exe", u"C:\\fuzz\\cache", {},
       "Error, target folder 'C:\\fuzz\\cache' belongs to another user.\n"},
      {"none kept, the image on the same volume: taken", u"D:\\app.exe", u"D:\\apps\\cache", {{u'D', 0x1234, false}}, ""},
      {"none kept, the image on a volume that keeps them", u"C:\\fuzz\\app.exe", u"E:\\cache", {{u'E', 0x1234, false}},
       "Error, target folder 'E:\\cache' keeps no permissions and is not on the application's volume.\n"},
      {"none kept on either, two volumes", u"D:\\app.exe", u"E:\\cache", {{u'D', 7, false}, {u'E', 8, false}},
       "Error, target folder 'E:\\cache' keeps no permissions and is not on the application's volume.\n"},
  };
  for (const auto& c : cases) {
    fake::reset();
    fake::set_folders_foreign(true);
    for (const volume& v : c.volumes) fake::set_volume(v.drive, v.serial, v.keeps_permissions);
    fake::set_module_path(c.image);
    fake::make_file(c.image);
    for (std::size_t at = c.folder.find(u'\\', 3); at != std::u16string::npos; at = c.folder.find(u'\\', at + 1))
      CreateDirectoryW(fake::wide(c.folder.substr(0, at)), nullptr);
    CreateDirectoryW(fake::wide(c.folder), nullptr);
    folder_check check_of{fake::wide(c.folder), hold_folder(fake::wide(c.folder))};
    const fake::outcome end = fake::run_guarded(run_folder_check, &check_of);
    bool ok = check_of.held != nullptr &&
              (c.report.empty() ? end.how == fake::ending::returned
                                : end.how == fake::ending::exited && end.code == 2 && fake::standard_error() == c.report);
    check(ok, std::string("reused folder, volume without permissions: ") + c.what);
  }
}

// An entry stream: each name, its zero unit, its size and content; then the terminator.
std::vector<unsigned char> entry_stream(const std::vector<std::pair<std::u16string, std::string>>& entries) {
  std::vector<unsigned char> out;
  auto unit = [&](char16_t c) { out.insert(out.end(), {static_cast<unsigned char>(c), static_cast<unsigned char>(c >> 8)}); };
  for (const auto& [name, content] : entries) {
    for (char16_t c : name) unit(c);
    unit(0);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(content.size() >> (8 * i)));
    out.insert(out.end(), content.begin(), content.end());
  }
  unit(0);
  return out;
}

void unpack_and_clean_up(void* block) {
  auto& bytes = *static_cast<std::vector<unsigned char>*>(block);
  open_attached_reader(bytes.data(), bytes.size());
  unpack_attached_data(launch_role::parent);
  arm_cleanup();
  cleanup_target();
}

// A run's folder past 260 units, and entries deeper still: every path the
// unpacking and the cleanup hand to the file calls there is in long form,
// and the files land where the plain paths say.
void long_paths() {
  fake::reset();
  quarne_settings_block.stream_layout = stream_layout_one_frame;
  std::u16string target = u"C:\\fuzz\\temp";
  for (int i = 0; i < 3; ++i) target += u"\\" + std::u16string(100, static_cast<char16_t>(u'a' + i));
  target += u"\\onefile_4242_1";
  const std::u16string deep = u"lib\\" + std::u16string(120, u'x') + u"\\" + std::u16string(120, u'y') + u"\\data.txt";
  const std::vector<unsigned char> stream = entry_stream({{u"main.dll", "main"}, {deep, "deep"}});
  std::vector<unsigned char> block = fake::stored_block(stream.data(), stream.size());
  wide_copy(target_dir, fake::wide(target));
  const fake::outcome end = fake::run_guarded(unpack_and_clean_up, &block);
  std::size_t below = 0, plain = 0;
  for (const std::u16string& path : fake::file_api_paths()) {
    bool long_form = path.rfind(u"\\\\?\\", 0) == 0;
    if (!fake::lies_below(long_form ? path.substr(4) : path, u"C:\\fuzz\\temp")) continue;
    ++below;
    if (!long_form) ++plain;
  }
  const auto& files = fake::created_files();
  check(end.how == fake::ending::returned && below > 0 && plain == 0 && files.size() == 2 &&
            files[1].path == target + u"\\" + deep && fake::is_directory(target + u"\\lib\\" + std::u16string(120, u'x')),
        "long paths: every path under a deep run's folder goes to the file calls in long form");
}

// On NTFS a name can be another file's short name, which opens that file;
// Wine has none, so the fake system gives one. An entry named like an
// earlier entry's short name ends the run naming both and empties nothing;
// the same name again, in any case, is a repeated entry and overwrites.
void short_names() {
  const struct {
    const char* what;
    std::u16string second;
    bool refused;
  } cases[] = {
      {"an earlier entry's short name: refused, naming both", u"data\\ABCDEF~1.TXT", true},
      {"the same name in another case: overwritten", u"DATA\\abcdefghij.txt", false},
  };
  int run = 0;
  for (const auto& c : cases) {
    fake::reset();
    quarne_settings_block.stream_layout = stream_layout_one_frame;
    // A folder of its own each: the launcher remembers the folders it made.
    const std::u16string target = u"C:\\fuzz\\temp\\onefile_4343_" + std::u16string(1, static_cast<char16_t>(u'1' + run++));
    fake::set_short_name(target + u"\\data\\ABCDEF~1.TXT", target + u"\\data\\ABCDEFGHIJ.TXT");
    const std::vector<unsigned char> stream =
        entry_stream({{u"main.dll", "main"}, {u"data\\ABCDEFGHIJ.TXT", "first"}, {c.second, "second"}});
    std::vector<unsigned char> block = fake::stored_block(stream.data(), stream.size());
    wide_copy(target_dir, fake::wide(target));
    const fake::outcome end = fake::run_guarded(unpack_and_clean_up, &block);
    const auto& files = fake::created_files();
    const bool ok =
        c.refused ? end.how == fake::ending::exited && end.code == 2 && files.size() == 2 &&
                        fake::standard_error() == "Error, entry 'data\\ABCDEF~1.TXT' finds the existing file "
                                                  "'ABCDEFGHIJ.TXT' in its folder; nothing is overwritten.\n"
                  : end.how == fake::ending::returned && files.size() == 3 && files[2].size == 6;
    if (!ok) std::printf("  %u, %zu files, %s", end.code, files.size(), fake::standard_error().c_str());
    check(ok, std::string("short names: ") + c.what);
  }
}

}  // namespace

int main() {
  frame_threads();
  error_texts();
  child_start();
  volumes_without_permissions();
  long_paths();
  short_names();
  std::printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
