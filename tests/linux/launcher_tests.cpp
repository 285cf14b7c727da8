// The Linux launcher on real images: arguments and variables the program
// sees, exit codes and signals passed on, the run's folder made new, written
// through handles and removed, and the folders of killed runs swept.
// Programs are shell scripts; every wait is on a pipe, never a sleep.
//
// The same tests run on each Linux launcher (tests/linux/CMakeLists.txt):
// the x86-64 one natively, the aarch64 one under qemu-user through
// binfmt_misc (QUARNE_LAUNCHER_ARCH), where the launcher is emulated and the
// shell scripts it starts run natively. Where binfmt_misc cannot start
// aarch64 programs, the aarch64 tests are skipped and say why.
//
// Images are made by quarne-pack (with the quarne-launcher-linux beside it)
// from a folder written here. Only images the packer refuses to make, a link
// entry followed by an entry below it and damaged images, are written by the
// tests' own writer (tests/linux/linux_image.cpp).
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <poll.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "format/attached_data.h"
#include "format/reused_folder.h"
#include "tests/linux/linux_image.h"

namespace fs = std::filesystem;
using namespace quarne;
using namespace quarne::test;

namespace {

bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), {});
}

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out.append(buffer, static_cast<size_t>(got));
  }
  return out;
}

// Reads one line (without its "\n") from fd, byte by byte; what came when
// nothing more comes for 30 s (a line that never comes fails the test, not
// its time-out).
std::string read_line(int fd) {
  std::string line;
  char c;
  for (pollfd ready = {fd, POLLIN, 0}; poll(&ready, 1, 30000) == 1 && read(fd, &c, 1) == 1 && c != '\n';) line += c;
  return line;
}

// A launcher started with its standard output and error on pipes.
struct started_launcher {
  pid_t pid;
  int out;
  int err;
};

struct finished {
  int status;
  std::string out, err;
  bool exited(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
};

// The machine the launcher under test is for, as --arch and `list` name it.
#ifdef QUARNE_LAUNCHER_ARCH
constexpr const char* launcher_arch = QUARNE_LAUNCHER_ARCH;
#else
constexpr const char* launcher_arch = "x86-64";
#endif
constexpr bool emulated = std::string_view(launcher_arch) != "x86-64";

// Why this machine cannot run aarch64 programs, or empty when it can: the
// kernel starts them through binfmt_misc's qemu-aarch64 entry, which
// scripts/setup registers where the machine lets it.
std::string emulation_missing() {
  std::ifstream entry("/proc/sys/fs/binfmt_misc/qemu-aarch64");
  std::string state;
  if (!(entry >> state))
    return "binfmt_misc has no qemu-aarch64 entry here (not mounted or not registered; scripts/setup does both "
           "where the machine allows it), so aarch64 images cannot run";
  if (state != "enabled") return "binfmt_misc's qemu-aarch64 entry is " + state + ", so aarch64 images cannot run";
  return "";
}

class LinuxLauncher : public ::testing::Test {
 protected:
  void SetUp() override {
    if (emulated)
      if (const std::string missing = emulation_missing(); !missing.empty()) GTEST_SKIP() << missing;
    scratch = fs::path(QUARNE_SCRATCH_ROOT) / ("linux_launcher." + std::to_string(getpid()) + "." +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(scratch);
    temp = scratch / "temp";
    fs::create_directories(temp);
    launcher = read_file(QUARNE_LINUX_LAUNCHER);
    ASSERT_FALSE(launcher.empty());
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(scratch, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(scratch, ignored);
  }

  // An image the packer cannot make, written by the tests' writer.
  fs::path write_image(const std::vector<linux_entry>& entries, const linux_image_options& options = {},
                       const std::string& name = "app") {
    return save_image(linux_image(launcher, entries, options), name);
  }

  fs::path save_image(const bytes& image, const std::string& name) {
    fs::path path = scratch / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  // The folder name.d holding entries (the first is the main), packed into
  // the image name by quarne-pack with these options.
  fs::path pack_image(const std::vector<linux_entry>& entries, const std::vector<std::string>& options = {},
                      const std::string& name = "app") {
    return pack_folder(write_folder(entries, name), entries.front().name, options, name);
  }

  fs::path write_folder(const std::vector<linux_entry>& entries, const std::string& name) {
    fs::path folder = scratch / (name + ".d");
    for (const linux_entry& entry : entries) {
      fs::path path = folder / entry.name;
      fs::create_directories(path.parent_path());
      if (entry.flags & entry_flag_link) {
        fs::create_symlink(std::string(entry.content.begin(), entry.content.end()), path);
        continue;
      }
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(entry.content.data()), entry.content.size());
      fs::permissions(path, (entry.flags & entry_flag_executable) ? fs::perms(0755) : fs::perms(0644));
    }
    return folder;
  }

  // What `quarne-pack list` says of image.
  std::string list(const fs::path& image) {
    finished listed = run(QUARNE_PACK, {"quarne-pack", "list", image.string()});
    EXPECT_TRUE(listed.exited(0)) << listed.err;
    return listed.out;
  }

  std::string image_id_of(const fs::path& image) {
    const std::string listing = list(image), label = "image id:";
    std::size_t at = listing.find_first_not_of(' ', listing.find(label) + label.size());
    return listing.substr(at, listing.find('\n', at) - at);
  }

  fs::path pack_folder(const fs::path& folder, const std::string& main, const std::vector<std::string>& options,
                       const std::string& name) {
    fs::path image = scratch / name;
    std::vector<std::string> arguments = {"quarne-pack", "build", folder.string(), "--main", main,
                                          "-o", image.string(), "-q"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    if (emulated) arguments.insert(arguments.end(), {"--arch", launcher_arch});  // a "#!" main is for x86-64 otherwise
    if (std::find(options.begin(), options.end(), "--level") == options.end()) {
      arguments.push_back("--level");
      arguments.push_back("3");
    }
    finished packed = run(QUARNE_PACK, arguments);
    EXPECT_TRUE(packed.exited(0)) << packed.err;
    return image;
  }

  // Starts image with these arguments (argv[0] first) and TMPDIR at temp;
  // before_exec runs in the new process just before the launcher replaces it.
  started_launcher start(const fs::path& image, const std::vector<std::string>& arguments,
                         const std::function<void()>& before_exec = {}) {
    int out[2], err[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::string temp_variable = "TMPDIR=" + temp.string();
    pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      putenv(temp_variable.data());
      unsetenv("QUARNE_ONEFILE_PARENT");
      if (before_exec) before_exec();
      execv(image.c_str(), argv.data());
      _exit(126);
    }
    close(out[1]);
    close(err[1]);
    return {pid, out[0], err[0]};
  }

  finished wait_for(started_launcher started) {
    finished done;
    done.out = read_all(started.out);
    done.err = read_all(started.err);
    close(started.out);
    close(started.err);
    waitpid(started.pid, &done.status, 0);
    return done;
  }

  finished run(const fs::path& image, const std::vector<std::string>& arguments,
               const std::function<void()>& before_exec = {}) {
    return wait_for(start(image, arguments, before_exec));
  }

  std::vector<std::string> temp_contents() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp)) names.push_back(entry.path().filename().string());
    return names;
  }

  // A FIFO the program opens to wait until the test opens and closes it.
  fs::path gate() {
    fs::path path = scratch / "gate";
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    return path;
  }
  static void open_gate(const fs::path& gate) { close(open(gate.c_str(), O_WRONLY | O_CLOEXEC)); }

  // True when unshare can make the namespaces these options ask for (as
  // root, outside a container that forbids it).
  bool can_unshare(const std::vector<std::string>& options) {
    std::vector<std::string> arguments = {"unshare"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back("true");
    return run("/usr/bin/unshare", arguments).status == 0;
  }

  fs::path scratch, temp;
  bytes launcher;
};

linux_entry script(const std::string& name, const std::string& body) {
  return {name, text("#!/bin/sh\n" + body), entry_flag_executable};
}

ino_t inode_of(const fs::path& path) {
  struct stat state = {};
  EXPECT_EQ(stat(path.c_str(), &state), 0) << path;
  return state.st_ino;
}

// The 22nd field of /proc/ID/stat: the process's start, in clock ticks.
std::string own_start_time_of(pid_t id) {
  std::ifstream in("/proc/" + std::to_string(id) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  std::size_t at = stat.rfind(')');
  for (int field = 0; field < 20; ++field) at = stat.find(' ', at + 1);
  return stat.substr(at + 1, stat.find(' ', at + 1) - at - 1);
}

std::string own_start_time() { return own_start_time_of(getpid()); }

TEST_F(LinuxLauncher, ArgumentsReachTheProgramByteForByte) {
  fs::path image = pack_image({script("bin/show", "for a in \"$0\" \"$@\"; do printf '%s\\0' \"$a\"; done\n"
                                                  "printf '%s\\0' \"$QUARNE_ORIGINAL_ARGV0\" \"$QUARNE_ONEFILE_DIRECTORY\"\n")});
  struct {
    const char* what;
    std::vector<std::string> arguments;
  } cases[] = {
      {"none", {}},
      {"empty ones", {"", "x", ""}},
      {"blanks", {" ", "two words", "\ttab "}},
      {"newlines", {"line\nbreak", "\n"}},
      {"bytes that are not UTF-8", {"\xff\xfe", "caf\xe9", "\xc3\x28"}},
      {"quotes and globs", {"'\"", "*", "$HOME", "\\"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = {"typed-name"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    finished done = run(image, argv);
    ASSERT_TRUE(done.exited(0)) << done.err;
    std::vector<std::string> seen;
    for (std::size_t at = 0; at < done.out.size();) {
      std::size_t end = done.out.find('\0', at);
      seen.push_back(done.out.substr(at, end - at));
      at = end + 1;
    }
    ASSERT_EQ(seen.size(), c.arguments.size() + 3);
    // argv[0]: the main's full path in the run's folder.
    EXPECT_EQ(fs::path(seen[0]).parent_path().parent_path().parent_path(), temp);
    EXPECT_EQ(fs::path(seen[0]).filename(), "show");
    EXPECT_EQ(fs::path(seen[0]).parent_path().parent_path().filename().string().rfind("onefile_", 0), 0u);
    EXPECT_EQ(std::vector<std::string>(seen.begin() + 1, seen.end() - 2), c.arguments);
    EXPECT_EQ(seen[seen.size() - 2], "typed-name");
    EXPECT_EQ(seen.back(), scratch.string());
    EXPECT_TRUE(temp_contents().empty()) << "the run's folder stays";
  }
}

TEST_F(LinuxLauncher, ExitCodeAndFilesAsPacked) {
  // The program reports what it finds: modes (under a umask of 0), a link,
  // the times packed, the markers, and the current folder; then ends with
  // code 7.
  fs::path folder = write_folder({
      script("main", "cd \"$(dirname \"$0\")\"\n"
                     "stat -c '%a %n' . main data/plain.txt data/tool data\n"
                     "readlink data/link\ncat data/link\n"
                     "stat -c '%.9Y %n' data/plain.txt data/link\n"
                     "echo \"$QUARNE_ONEFILE_PARENT\" \"$OLDPWD_MARK\"\nexit 7\n"),
      {"data/plain.txt", text("plain\n")},
      {"data/tool", text("#!/bin/sh\n"), entry_flag_executable},
      {"data/link", text("plain.txt"), entry_flag_link},
  }, "app");
  // Set-uid, set-gid and sticky in the folder: none of them is unpacked.
  fs::permissions(folder / "data/tool", fs::perms(07777));
  // The times an interpreter compares with its compiled caches': the
  // file's and the link's own, to the nanosecond.
  const timespec file_time[2] = {{0, UTIME_OMIT}, {1500000000, 123456789}};
  const timespec link_time[2] = {{0, UTIME_OMIT}, {1400000000, 500000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, (folder / "data/plain.txt").c_str(), file_time, 0), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, (folder / "data/link").c_str(), link_time, AT_SYMLINK_NOFOLLOW), 0);
  fs::path image = pack_folder(folder, "main", {}, "app");
  started_launcher started = start(image, {"app"}, [] {
    umask(0);
    setenv("OLDPWD_MARK", "kept", 1);
  });
  pid_t launcher_pid = started.pid;
  finished done = wait_for(started);
  EXPECT_TRUE(done.exited(7)) << done.err;
  EXPECT_EQ(done.err, "");
  EXPECT_EQ(done.out, "700 .\n700 main\n600 data/plain.txt\n700 data/tool\n700 data\nplain.txt\nplain\n"
                     "1500000000.123456789 data/plain.txt\n1400000000.500000000 data/link\n" +
                         std::to_string(launcher_pid) + " kept\n");
  EXPECT_TRUE(temp_contents().empty());
}

TEST_F(LinuxLauncher, DeepestTreeAnEntryNameAllowsIsRemovedWithinACommonLimitOfOpenFiles) {
  // "d/" 510 times and a file: 1021 units, within an entry name's limit. A
  // walk holding two handles per level would run out of them at 1024.
  std::string deep;
  for (int i = 0; i < 510; ++i) deep += "d/";
  deep += "f";
  ASSERT_LE(deep.size(), entry_name_max_units);
  fs::path image = pack_image({script("main", "cd \"$(dirname \"$0\")\"\ncat " + deep + "\n"), {deep, text("deep\n")}});
  finished done = run(image, {"app"}, [] {
    rlimit files = {1024, 1024};
    setrlimit(RLIMIT_NOFILE, &files);
  });
  EXPECT_TRUE(done.exited(0)) << done.err;
  EXPECT_EQ(done.out, "deep\n");
  EXPECT_TRUE(temp_contents().empty()) << "the run's folder stays";
}

TEST_F(LinuxLauncher, AWideTreeIsRemovedWholeOnOneProcessorAndOnAll) {
  // 300 folders packed, more than the removal's threads queue, and as many
  // that the program makes itself, with files and a link to a folder
  // outside: the removal follows no link and leaves nothing.
  fs::path outside = scratch / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "kept.txt") << "kept\n";
  std::vector<linux_entry> entries = {
      script("main", "cd \"$(dirname \"$0\")\"\n"
                     "for i in $(seq 300); do mkdir -p made/$i/inner && echo $i > made/$i/inner/f; done\n"
                     "ln -s '" + outside.string() + "' made/outside\nls wide | wc -l\n")};
  for (int i = 0; i < 300; ++i)
    entries.push_back({"wide/" + std::to_string(i) + "/sub/file" + std::to_string(i), text(std::to_string(i))});
  entries.push_back({"wide/0/outside", text(outside.string()), entry_flag_link});
  fs::path image = pack_image(entries, {"--frames", "4"});
  for (const bool one_processor : {true, false}) {
    SCOPED_TRACE(one_processor ? "one processor" : "every processor");
    finished done = run(image, {"app"}, [one_processor] {
      cpu_set_t first;
      CPU_ZERO(&first);
      CPU_SET(0, &first);
      if (one_processor) sched_setaffinity(0, sizeof first, &first);
    });
    EXPECT_TRUE(done.exited(0)) << done.err;
    EXPECT_EQ(done.out, "300\n");
    EXPECT_TRUE(temp_contents().empty()) << "the run's folder stays";
    EXPECT_TRUE(fs::exists(outside / "kept.txt"));
  }
}

TEST_F(LinuxLauncher, ProgramKilledBySignalKillsTheLauncherAlike) {
  fs::path image = pack_image({script("main", "kill -USR1 $$\n")});
  finished done = run(image, {"app"});
  ASSERT_TRUE(WIFSIGNALED(done.status)) << done.status << done.err;
  EXPECT_EQ(WTERMSIG(done.status), SIGUSR1);
  EXPECT_TRUE(temp_contents().empty());
}

TEST_F(LinuxLauncher, TerminationAndHangupArePassedOn) {
  fs::path image = pack_image({script("main", "trap 'echo got $1; exit 42' TERM HUP\necho ready\n"
                                              "while :; do sleep 0.05; done\n")});
  for (int signal_number : {SIGTERM, SIGHUP}) {
    started_launcher started = start(image, {"app", "sent"});
    ASSERT_EQ(read_line(started.out), "ready");
    kill(started.pid, signal_number);
    finished done = wait_for(started);
    EXPECT_TRUE(done.exited(42)) << done.status << done.err;
    EXPECT_EQ(done.out, "got sent\n");
    EXPECT_TRUE(temp_contents().empty());
  }
}

TEST_F(LinuxLauncher, InterruptAtTheTerminalEndsProgramThenLauncherAlike) {
  fs::path image = pack_image({script("main", "echo ready\nwhile :; do sleep 0.05; done\n")});
  // Its own process group, as a terminal's foreground job has.
  started_launcher started = start(image, {"app"}, [] { setpgid(0, 0); });
  ASSERT_EQ(read_line(started.out), "ready");
  kill(-started.pid, SIGINT);
  finished done = wait_for(started);
  ASSERT_TRUE(WIFSIGNALED(done.status)) << done.status << done.err;
  EXPECT_EQ(WTERMSIG(done.status), SIGINT);
  EXPECT_TRUE(temp_contents().empty());
}

TEST_F(LinuxLauncher, ExistingRunFolderIsRefused) {
  fs::path image = pack_image({script("main", "echo ran\n")});
  fs::path planted;
  // The launcher keeps the id and start time of the process it replaces, so
  // that process knows the name of the folder the run will want.
  finished done = run(image, {"app"}, [&] {
    planted = temp / ("onefile_" + std::to_string(getpid()) + "_" + own_start_time());
    mkdir(planted.c_str(), 0700);
    std::ofstream(planted / "mine") << "kept";
  });
  planted = temp / temp_contents().at(0);
  EXPECT_TRUE(done.exited(2));
  EXPECT_EQ(done.out, "");
  EXPECT_EQ(done.err, "Error, target folder '" + planted.string() + "' exists already; a fresh one is needed.\n");
  EXPECT_EQ(read_file(planted / "mine"), text("kept"));
}

TEST_F(LinuxLauncher, SpecThatDoesNotExpandIsReportedThenStops) {
  // argv[0] as typed, not UTF-8: the report names the placeholder.
  fs::path image = pack_image({script("main", "echo ran\n")}, {"--target", "{TEMP}/{PROGRAM_BASE}_{PID}_{TIME}"});
  finished done = run(image, {"caf\xe9"});
  EXPECT_TRUE(done.exited(173)) << done.status;
  EXPECT_EQ(done.out, "");
  EXPECT_EQ(done.err, "Error, couldn't runtime expand spec '{TEMP}/{PROGRAM_BASE}_{PID}_{TIME}': {PROGRAM_BASE} does not "
                      "expand: its value is too long or not UTF-8.\n");
}

// No folder holds a link and an entry below it, so the packer never makes
// this image: the tests' writer does.
TEST_F(LinuxLauncher, LinkEntryCannotSendALaterEntryOutside) {
  fs::path outside = scratch / "outside";
  fs::create_directories(outside);
  for (bool frames : {false, true}) {
    SCOPED_TRACE(frames ? "frames" : "one frame");
    linux_image_options options;
    if (frames) options.frames = {2, 1};
    fs::path image = write_image({script("main", "echo ran\n"),
                                  {"escape", text(outside.string()), entry_flag_link},
                                  {"escape/planted", text("no")}},
                                 options);
    finished done = run(image, {"app"});
    EXPECT_TRUE(done.exited(2));
    EXPECT_EQ(done.out, "");
    EXPECT_EQ(done.err.rfind("Error, failed to open '" + temp.string() + "/onefile_", 0), 0u) << done.err;
    // Frames are written at once: the entry below may come first, and the
    // link then finds a folder in its place. Either way one of them fails.
    bool entry_refused =
        done.err.find("/escape/planted' for writing ([Error 20] Not a directory).\n") != std::string::npos;
    bool link_refused = frames && done.err.find("/escape' for writing ([Error 17] File exists).\n") != std::string::npos;
    EXPECT_TRUE(entry_refused || link_refused) << done.err;
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(temp_contents().empty()) << "the failed run's folder stays";
  }
}

// Names the packer refuses, in hand-made images: each is refused before
// anything is made for it, and nothing lands outside the run's folder.
TEST_F(LinuxLauncher, EntryNamesThatLeaveTheFolderAreRefusedBeforeAnythingIsWritten) {
  const std::string dot_dot = "' holds a '.' or '..' component.\n",
                    empty = "' holds an empty component (a leading, trailing or doubled '\\').\n";
  const struct {
    std::string name, refusal;
  } names[] = {
      {"../../escape", dot_dot}, {"a/../../../escape", dot_dot}, {"a/./b", dot_dot}, {"..", dot_dot},
      {"/escape", empty},        {"a//b", empty},                {"a/", empty},
  };
  for (const auto& n : names)
    for (bool frames : {false, true}) {
      SCOPED_TRACE(n.name + (frames ? ", frames" : ", one frame"));
      linux_image_options options;
      if (frames) options.frames = {1, 1};
      fs::path image = write_image({script("main", "echo ran\n"), {n.name, text("no")}}, options);
      finished done = run(image, {"app"});
      EXPECT_TRUE(done.exited(2)) << done.status;
      EXPECT_EQ(done.out, "");
      EXPECT_EQ(done.err, "Error, entry name '" + n.name + n.refusal);
      EXPECT_TRUE(temp_contents().empty()) << "the failed run's folder is removed";
      std::vector<std::string> left;
      for (const fs::directory_entry& e : fs::recursive_directory_iterator(scratch))
        left.push_back(fs::relative(e.path(), scratch).string());
      EXPECT_EQ(left, (std::vector<std::string>{"app", "temp"}));
      EXPECT_FALSE(fs::exists(scratch.parent_path() / "escape"));
    }
}

// The run's folder is new: an entry that finds a file at its path (an
// earlier entry's, in a hand-made image) ends the run naming both, and
// nothing is overwritten.
TEST_F(LinuxLauncher, AnEntryThatFindsAFileAtItsPathNeverOpensIt) {
  for (bool frames : {false, true}) {
    SCOPED_TRACE(frames ? "frames" : "one frame");
    linux_image_options options;
    if (frames) options.frames = {2, 1};
    fs::path image = write_image({script("main", "echo ran\n"), {"data/one.txt", text("first")},
                                  {"data/one.txt", text("second")}},
                                 options);
    finished done = run(image, {"app"});
    EXPECT_TRUE(done.exited(2)) << done.status;
    EXPECT_EQ(done.out, "");
    EXPECT_EQ(done.err, "Error, entry 'data/one.txt' finds the existing file 'one.txt' in its folder; nothing is overwritten.\n");
    EXPECT_TRUE(temp_contents().empty()) << "the failed run's folder is removed";
  }
}

TEST_F(LinuxLauncher, FramesUnpackAtOnce) {
  std::vector<linux_entry> entries = {script("main", "cd \"$(dirname \"$0\")\"\ncat $(ls -d d*/* | sort)\n")};
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    std::string name = "d";
    name += std::to_string(i % 4) + "/f" + std::to_string(100 + i);
    std::string content = std::string(1000 + 977 * i, static_cast<char>('a' + i % 26)) + "\n";
    entries.push_back({name, text(content)});
  }
  std::vector<std::string> names;
  for (std::size_t i = 1; i < entries.size(); ++i) names.push_back(entries[i].name);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names)
    for (const linux_entry& e : entries)
      if (e.name == name) expected += std::string(e.content.begin(), e.content.end());
  fs::path image = pack_image(entries, {"--frames", "4"});
  EXPECT_NE(list(image).find("the largest of 4 frames"), std::string::npos);
  EXPECT_NE(list(image).find("architecture:      " + std::string(launcher_arch) + "\n"), std::string::npos);
  finished verified = run(QUARNE_PACK, {"quarne-pack", "verify", image.string()});
  EXPECT_TRUE(verified.exited(0)) << verified.out << verified.err;
  finished done = run(image, {"app"});
  EXPECT_TRUE(done.exited(0)) << done.err;
  EXPECT_EQ(done.out, expected);
  EXPECT_TRUE(temp_contents().empty());
}

TEST_F(LinuxLauncher, KilledLauncherTakesItsProgramAndTheNextStartSweeps) {
  fs::path image = pack_image({script("main", "echo ready\nwhile :; do sleep 0.05; done\n")});
  started_launcher started = start(image, {"app"});
  ASSERT_EQ(read_line(started.out), "ready");
  kill(started.pid, SIGKILL);
  // The pipe ends once every process that holds it is gone: the program too.
  finished killed = wait_for(started);
  ASSERT_TRUE(WIFSIGNALED(killed.status));
  ASSERT_EQ(temp_contents().size(), 1u) << "the killed run's folder";
  // A folder of this user that names a live run, and a link, stay.
  fs::path live = temp / ("onefile_" + std::to_string(getpid()) + "_" + own_start_time());
  fs::create_directory(live);
  fs::path target = scratch / "target";
  fs::create_directory(target);
  std::ofstream(target / "kept") << "kept";
  fs::create_directory_symlink(target, temp / "onefile_1_1");
  fs::path other = pack_image({script("main", "echo other\n")}, {}, "other");
  finished next = run(other, {"other"});
  EXPECT_TRUE(next.exited(0)) << next.err;
  EXPECT_EQ(next.out, "other\n");
  std::vector<std::string> left = temp_contents();
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = {"onefile_1_1", live.filename().string()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  EXPECT_TRUE(fs::exists(target / "kept"));
}

// The machine's own zstd is for x86-64: the aarch64 launcher runs Debian's
// arm64 python3.11 below instead.
#ifndef QUARNE_LAUNCHER_ARCH
TEST_F(LinuxLauncher, ProgramFromDebianRunsAsItDoesUnpacked) {
  // zstd, as Debian ships it (its shared libraries are the system's), packed
  // as the main: what it writes is what the same program writes unpacked.
  fs::path input = scratch / "input.txt";
  std::ofstream(input) << std::string(5000, 'q') << "end\n";
  fs::path image = pack_image({{"bin/zstd", read_file("/usr/bin/zstd"), entry_flag_executable}});
  finished packed = run(image, {"zstd", "-q", "-c", "-5", input.string()});
  finished unpacked = run("/usr/bin/zstd", {"zstd", "-q", "-c", "-5", input.string()});
  EXPECT_TRUE(packed.exited(0)) << packed.err;
  EXPECT_TRUE(unpacked.exited(0)) << unpacked.err;
  EXPECT_FALSE(packed.out.empty());
  EXPECT_EQ(packed.out, unpacked.out);
  EXPECT_EQ(packed.err, unpacked.err);
  EXPECT_TRUE(temp_contents().empty());
}
#endif

// Debian's Python, the interpreter and its standard library packed as they
// are (lib-dynload's extension modules and the links among them included),
// as an ELF main and behind a "#!" script that execs it by its own path: each
// image does what the same folder does run directly, and reads its library
// from its own folder; with --cached, the second start runs from the folder
// the first one wrote.
//
// For aarch64 it is Debian's arm64 python3.11, unpacked from its packages
// into a sysroot (scripts/fetch-arm64-sysroot) and packed by this machine's
// quarne-pack. The interpreter links the C library dynamically: packed or
// not, it is started with QEMU_LD_PREFIX at the sysroot, where qemu finds
// the arm64 loader and libraries; the packed folder holds only Python.
TEST_F(LinuxLauncher, InterpreterWithItsLibraryRunsAsItDoesUnpacked) {
  const std::string version = "python3.11";
#ifdef QUARNE_ARM64_SYSROOT
  const std::string sysroot = QUARNE_ARM64_SYSROOT;
  const std::string loader_prefix = "QEMU_LD_PREFIX=" + sysroot;
#else
  const std::string sysroot, loader_prefix;
#endif
  const std::string interpreter = sysroot + "/usr/bin/" + version, library = sysroot + "/usr/lib/" + version;
  if (!fs::exists(interpreter) || !fs::exists(library + "/os.py"))
    GTEST_SKIP() << "Debian's " << version << " for " << launcher_arch << " is not at " << interpreter
                 << (emulated ? " (scripts/fetch-arm64-sysroot unpacks it)" : "");
  fs::path folder = scratch / "python";
  fs::create_directories(folder / "bin");
  fs::create_directories(folder / "lib");
  fs::copy_file(interpreter, folder / "bin" / version);
  const auto tree = fs::copy_options::recursive | fs::copy_options::copy_symlinks;
  try {
    fs::copy(library, folder / "lib" / version, tree | fs::copy_options::create_hard_links);
  } catch (const fs::filesystem_error&) {  // another file system: copies
    fs::remove_all(folder / "lib" / version);
    fs::copy(library, folder / "lib" / version, tree);
  }
  const std::string program =
      "import sys, os, json, hashlib, zlib, _ctypes\n"
      "home = os.path.dirname(os.path.dirname(os.path.realpath(sys.executable)))\n"
      "for module in (os, json, _ctypes): print(os.path.relpath(module.__file__, home))\n"
      "print(json.dumps(sys.argv[1:]))\n"
      "print(hashlib.sha256(zlib.compress(b'quarne' * 1000)).hexdigest())\n"
      "sys.stdout.flush()\n"
      "print('to stderr', file=sys.stderr)\n"
      "sys.exit(3)\n";
  std::ofstream(folder / "app.py") << program;
  std::ofstream(folder / "bin/app") << "#!/bin/sh\nexec \"$(dirname \"$0\")/" + version +
                                           "\" \"$(dirname \"$0\")/../app.py\" \"$@\"\n";
  fs::permissions(folder / "bin/app", fs::perms(0755));
  const std::vector<std::string> arguments = {"two words", "", "caf\xe9", "line\nbreak", "*", "$HOME", "\xff"};
  const fs::path cache = temp / "home";
  const std::string cache_variable = "XDG_CACHE_HOME=" + cache.string();
  const auto environment = [&] {
    if (!loader_prefix.empty()) putenv(const_cast<char*>(loader_prefix.c_str()));
    putenv(const_cast<char*>(cache_variable.c_str()));
  };
  struct {
    const char* what;
    std::string main;
    std::vector<std::string> first;  // arguments before the common ones
    bool cached;
  } cases[] = {
      {"the interpreter", "bin/" + version, {"-c", program}, false},
      {"a #! script", "bin/app", {}, false},
      {"the interpreter, --cached", "bin/" + version, {"-c", program}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> options = {"--level", "1"};
    if (c.cached) options.push_back("--cached");
    fs::path image = pack_folder(folder, c.main, options, "packed");
    std::vector<std::string> argv = {"app"};
    argv.insert(argv.end(), c.first.begin(), c.first.end());
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    finished packed = run(image, argv, environment);
    std::vector<std::string> unpacked_argv = argv;
    // Started by its full path, as the launcher starts it.
    unpacked_argv.front() = (folder / c.main).string();
    finished unpacked = run(folder / c.main, unpacked_argv, environment);
    EXPECT_TRUE(unpacked.exited(3)) << unpacked.err;
    EXPECT_TRUE(packed.exited(3)) << packed.err;
    EXPECT_EQ(packed.out, unpacked.out);
    EXPECT_EQ(packed.err, unpacked.err);
    EXPECT_EQ(packed.out.substr(0, packed.out.find('\n')), "lib/" + version + "/os.py");
    if (!c.cached) {
      EXPECT_TRUE(temp_contents().empty());
      continue;
    }
    // Warm: the second start finds the folder complete and runs from it as it is.
    fs::path unpacked_interpreter;
    for (const auto& entry : fs::recursive_directory_iterator(cache))
      if (entry.path().filename() == version && entry.path().parent_path().filename() == "bin")
        unpacked_interpreter = entry.path();
    ASSERT_FALSE(unpacked_interpreter.empty()) << "no cached folder below " << cache;
    const ino_t before = inode_of(unpacked_interpreter);
    finished warm = run(image, argv, environment);
    EXPECT_TRUE(warm.exited(3)) << warm.err;
    EXPECT_EQ(warm.out, unpacked.out);
    EXPECT_EQ(inode_of(unpacked_interpreter), before) << "the warm start wrote the folder again";
    EXPECT_EQ(temp_contents(), std::vector<std::string>{"home"});
  }
}

TEST_F(LinuxLauncher, DamagedImagesAreReported) {
  fs::path image = save_image(launcher, "bare");
  finished done = run(image, {"bare"});
  EXPECT_TRUE(done.exited(2));
  EXPECT_EQ(done.err, "Error, couldn't find attached data header.\n");
  fs::path both_flags = write_image({{"main", text("x"), entry_flag_executable | entry_flag_link}});
  done = run(both_flags, {"app"});
  EXPECT_TRUE(done.exited(2));
  EXPECT_EQ(done.err, "Error, couldn't decode attached data.\n");
  EXPECT_TRUE(temp_contents().empty());
}

// The places of the blocks of the zstd frame that starts at frame (each
// block's 3-byte header), in order.
std::vector<std::size_t> zstd_blocks(const bytes& image, std::size_t frame) {
  std::size_t at = frame + 4;  // the magic number
  std::uint8_t descriptor = image[at++];
  int content_size_flag = descriptor >> 6, dictionary_flag = descriptor & 3;
  bool single_segment = (descriptor & 0x20) != 0;
  if (!single_segment) ++at;  // the window descriptor
  at += dictionary_flag == 3 ? 4 : dictionary_flag;
  at += content_size_flag == 0 ? (single_segment ? 1 : 0) : std::size_t{1} << content_size_flag;
  std::vector<std::size_t> blocks;
  for (bool last = false; !last;) {
    std::uint32_t header = image[at] | image[at + 1] << 8 | image[at + 2] << 16;
    blocks.push_back(at);
    last = (header & 1) != 0;
    at += 3 + (((header >> 1) & 3) == 1 ? 1 : header >> 3);  // an RLE block holds one byte
  }
  return blocks;
}

TEST_F(LinuxLauncher, OneFrameIsDecodedAheadAndDamageIsReportedWhereverItLies) {
  // 8 MiB in 32 files, a frame of some 4 MiB (a frame under 1 MiB stays on
  // one thread): the decoding thread runs at most 2 MiB ahead of the writing
  // one, so damage three quarters in is found while files are being written.
  // With one processor the same frame is read on one thread.
  std::vector<linux_entry> entries = {script("main", "cd \"$(dirname \"$0\")\"\ncat d/*\n")};
  std::string expected;
  std::mt19937 random(32);
  for (int i = 0; i < 32; ++i) {
    std::string content(256 * 1024, ' ');
    for (char& c : content) c = static_cast<char>('a' + random() % 16);
    entries.push_back({"d/f" + std::to_string(10 + i), text(content)});
    expected += content;
  }
  bytes intact = linux_image(launcher, entries);
  std::size_t frame = launcher.size() + attached_header_size;
  std::vector<std::size_t> blocks = zstd_blocks(intact, frame);
  ASSERT_GT(blocks.size(), 40u);
  ASSERT_GT(intact.size() - frame, std::size_t{2} << 20);
  bytes damaged = intact;
  damaged[blocks[blocks.size() * 3 / 4]] |= 0x06;  // a reserved block type
  auto one_processor = [] {
    cpu_set_t set;
    sched_getaffinity(0, sizeof set, &set);
    int first = 0;
    while (!CPU_ISSET(first, &set)) ++first;
    CPU_ZERO(&set);
    CPU_SET(first, &set);
    sched_setaffinity(0, sizeof set, &set);
  };
  struct run_case {
    const char* name;
    const bytes& image;
    std::function<void()> before_exec;
  } cases[] = {{"intact", intact, {}},
               {"damaged", damaged, {}},
               {"intact_one_processor", intact, one_processor},
               {"damaged_one_processor", damaged, one_processor}};
  for (const run_case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path image = save_image(c.image, c.name);
    finished done = run(image, {"app"}, c.before_exec);
    if (&c.image == &intact) {
      EXPECT_TRUE(done.exited(0)) << done.err;
      EXPECT_TRUE(done.out == expected) << done.out.size() << " bytes out";
    } else {
      EXPECT_TRUE(done.exited(2));
      EXPECT_EQ(done.err, "Error, couldn't decode attached data.\n");
      EXPECT_EQ(done.out, "");
    }
    EXPECT_TRUE(temp_contents().empty());
  }
}

}  // namespace

namespace {

// A reused folder: {TEMP}/cache/App-{IMAGE_ID}, below the placeholder's folder.
class ReusedFolder : public LinuxLauncher {
 protected:
  fs::path folder() const { return temp / "cache" / ("App-" + image_id); }
  fs::path image_with(const std::string& body, const std::string& name = "app") {
    fs::path image = pack_image({script("bin/main", body), {"data/file.txt", text("data\n")},
                                 {"data/link", text("file.txt"), entry_flag_link}},
                                {"--target", "{TEMP}/cache/App-{IMAGE_ID}"}, name);
    image_id = image_id_of(image);
    return image;
  }
  std::string image_id;
};

TEST_F(ReusedFolder, FirstStartUnpacksLaterStartsRunFromItInTheSameProcess) {
  fs::path image = image_with("echo $$ \"$0\" \"$@\"\ncat \"$(dirname \"$0\")/../data/link\"\n"
                              "echo \"$QUARNE_ONEFILE_PARENT\" \"$QUARNE_ONEFILE_START\"\n");
  for (const char* which : {"cold", "warm", "warm again"}) {
    SCOPED_TRACE(which);
    started_launcher started = start(image, {"app", "one", ""});
    std::string started_at = own_start_time_of(started.pid);  // read before the process is reaped
    finished done = wait_for(started);
    EXPECT_TRUE(done.exited(0)) << done.err;
    // The program replaced the launcher: its process id is the launcher's.
    EXPECT_EQ(done.out, std::to_string(started.pid) + " " + (folder() / "bin/main").string() + " one \ndata\n" +
                            std::to_string(started.pid) + " " + started_at + "\n");
  }
  EXPECT_TRUE(fs::exists(folder() / "onefile.stamp"));
  EXPECT_EQ(fs::status(folder()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(temp / "cache").permissions(), fs::perms::owner_all);
  EXPECT_EQ(temp_contents(), std::vector<std::string>{"cache"});
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(temp / "cache"), {}).size(), 1u) << "nothing beside it";
}

TEST_F(ReusedFolder, CachedFolderIsMadeTheUsersOwn) {
  // --cached: {CACHE_DIR}/{COMPANY}/{PRODUCT}/{VERSION}-{IMAGE_ID}, each
  // missing folder made on the way.
  fs::path image = pack_image({script("main", "echo ran\n")}, {"--cached", "--company", "Co", "--product", "App", "--version", "1.2.3.4"});
  fs::path cache = temp / "home" / "cache";
  std::string variable = "XDG_CACHE_HOME=" + cache.string();
  finished done = run(image, {"app"}, [&] { putenv(variable.data()); });
  EXPECT_TRUE(done.exited(0)) << done.err;
  EXPECT_EQ(done.out, "ran\n");
  fs::path target = cache / "Co/App" / ("1.2.3.4-" + image_id_of(image));
  for (const fs::path& made : {temp / "home", cache, cache / "Co", cache / "Co/App", target})
    EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all) << made;
}

TEST_F(ReusedFolder, OtherBuildsOfTheProductAreRetiredOnceNoRunHoldsThem) {
  auto build = [&](const std::string& name) {
    return pack_image({script("main", "echo ready " + name + "\nwhile [ \"$1\" = wait ]; do sleep 0.05; done\n")},
                      {"--target", "{TEMP}/cache/{IMAGE_ID}"}, name);
  };
  fs::path old_build = build("old"), new_build = build("new");
  started_launcher running = start(old_build, {"app", "wait"});
  ASSERT_EQ(read_line(running.out), "ready old");
  finished done = run(new_build, {"app"});
  EXPECT_TRUE(done.exited(0)) << done.err;
  EXPECT_TRUE(fs::exists(temp / "cache" / image_id_of(old_build) / "main")) << "a running build stays";
  kill(running.pid, SIGKILL);  // the program itself: it replaced its launcher
  wait_for(running);
  // Its last `sleep` holds the stamp a moment longer (a program's children
  // hold its folder too): taking the lock waits for it to end.
  int stamp = open((temp / "cache" / image_id_of(old_build) / "onefile.stamp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(stamp, 0);
  ASSERT_EQ(flock(stamp, LOCK_EX), 0);
  close(stamp);
  done = run(new_build, {"app"});
  EXPECT_TRUE(done.exited(0)) << done.err;
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(temp / "cache")) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{image_id_of(new_build)});
}

TEST_F(ReusedFolder, AFolderWhoseStampHasAnotherLayoutIsNotRetired) {
  auto build = [&](const std::string& name) {
    return pack_image({script("main", "echo ran " + name + "\n")}, {"--target", "{TEMP}/cache/{IMAGE_ID}"}, name);
  };
  fs::path old_build = build("old"), new_build = build("new");
  ASSERT_TRUE(run(old_build, {"app"}).exited(0));
  // A layout this launcher does not know: its stamp is none to go by.
  const fs::path old_stamp = temp / "cache" / image_id_of(old_build) / reused_stamp_file_name;
  {
    std::fstream stamp(old_stamp, std::ios::in | std::ios::out | std::ios::binary);
    stamp.seekp(sizeof reused_stamp_magic);
    stamp.put(static_cast<char>(reused_stamp_layout_version + 1));
  }
  finished done = run(new_build, {"app"});
  EXPECT_TRUE(done.exited(0)) << done.err;
  EXPECT_EQ(done.out, "ran new\n");
  EXPECT_TRUE(fs::exists(old_stamp)) << "the folder stays as it is";
}

TEST_F(ReusedFolder, DamagedFolderIsRepaired) {
  fs::path image = image_with("cat \"$(dirname \"$0\")/../data/file.txt\"\n");
  ASSERT_TRUE(run(image, {"app"}).exited(0));
  std::ofstream(folder() / "data/file.txt") << "changed";
  finished done = run(image, {"app"});
  EXPECT_TRUE(done.exited(0)) << done.err;
  EXPECT_EQ(done.out, "data\n");
  fs::remove(folder() / "data/link");
  done = run(image, {"app"});
  EXPECT_EQ(done.out, "data\n");
  EXPECT_TRUE(fs::is_symlink(folder() / "data/link"));
  // The same size, and the modification time set back as it was: the file
  // keeps its packed time, so only its change time shows the edit.
  struct stat before;
  ASSERT_EQ(stat((folder() / "data/file.txt").c_str(), &before), 0);
  std::ofstream(folder() / "data/file.txt") << "DATA\n";
  const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, (folder() / "data/file.txt").c_str(), times, 0), 0);
  done = run(image, {"app"});
  EXPECT_EQ(done.out, "data\n");
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(temp / "cache"), {}).size(), 1u);
}

TEST_F(ReusedFolder, ADamagedFolderWhoseProgramStillRunsIsMovedAsideNotRemoved) {
  fs::path wait = gate();
  fs::path image = image_with("[ \"$1\" = wait ] && { echo ready; read line < " + wait.string() +
                              "; }\ncat \"$(dirname \"$0\")/../data/link\"\n");
  started_launcher running = start(image, {"app", "wait"});
  ASSERT_EQ(read_line(running.out), "ready");
  std::ofstream(folder() / "data/file.txt") << "edited";  // the program's own data, say
  finished repaired = run(image, {"app"});
  EXPECT_TRUE(repaired.exited(0)) << repaired.err;
  EXPECT_EQ(repaired.out, "data\n");
  // The running program's folder went aside, whole (what it holds open and
  // has mapped stays its own); a start now keeps it.
  auto beside = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp / "cache")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  ASSERT_EQ(beside().size(), 2u);
  const std::string retired = beside().back();
  EXPECT_NE(retired.find(".retired_"), std::string::npos) << retired;
  EXPECT_TRUE(run(image, {"app"}).exited(0));
  EXPECT_EQ(read_file(temp / "cache" / retired / "data/file.txt"), text("edited"));
  open_gate(wait);
  finished done = wait_for(running);
  EXPECT_TRUE(done.exited(0)) << done.err;
  EXPECT_EQ(done.out, "data\n") << "its path leads to the repaired folder";
  // Its program over, the next start sweeps it.
  EXPECT_TRUE(run(image, {"app"}).exited(0));
  EXPECT_EQ(beside(), std::vector<std::string>{"App-" + image_id});
}

std::string contents_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The entries a reused folder's stamp lists, in its order (names with "/").
std::vector<std::string> stamp_entries(const fs::path& stamp) {
  std::ifstream in(stamp, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto le = [&](std::size_t at, int count) {
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes.at(at + i);
    return value;
  };
  std::vector<std::string> names;
  std::size_t at = reused_stamp_header_size;
  for (std::uint64_t i = le(reused_stamp_header_size - 4, 4); i > 0; --i) {
    std::string name;
    for (std::uint64_t k = 0, units = le(at, 2); k < units; ++k) name += static_cast<char>(le(at + 2 + 2 * k, 2));
    std::replace(name.begin(), name.end(), '\\', '/');
    names.push_back(name);
    at += 2 + name.size() * 2 + 16;
  }
  return names;
}

TEST_F(ReusedFolder, AnEditAnywhereInALargeFolderIsFound) {
  // 300 entries, listed folder by folder: an edit of the size a file had is
  // found wherever its entry lies in the stamp (first, middle, last).
  std::vector<linux_entry> entries = {script("bin/main", "echo ran\n")};
  for (int i = 0; i < 300; ++i) entries.push_back({"data/" + std::to_string(i % 7) + "/f" + std::to_string(i), text("file\n")});
  fs::path image = pack_image(entries, {"--target", "{TEMP}/cache/App-{IMAGE_ID}"});
  image_id = image_id_of(image);
  ASSERT_EQ(run(image, {"app"}).out, "ran\n");
  const std::vector<std::string> listed = stamp_entries(folder() / "onefile.stamp");
  ASSERT_EQ(listed.size(), 301u);
  EXPECT_EQ(listed.front(), "bin/main");
  for (const std::string& edited : {listed[1], listed[150], listed.back()}) {
    SCOPED_TRACE(edited);
    const ino_t before = inode_of(folder());
    EXPECT_EQ(run(image, {"app"}).out, "ran\n");
    EXPECT_EQ(inode_of(folder()), before) << "a complete folder is taken as it is";
    std::ofstream(folder() / edited) << "FILE\n";
    EXPECT_EQ(run(image, {"app"}).out, "ran\n");
    EXPECT_EQ(contents_of(folder() / edited), "file\n") << "the edit is found and the folder repaired";
  }
}

TEST_F(ReusedFolder, ConcurrentFirstStartsAllRunFromOneFolder) {
  fs::path image = image_with("cat \"$(dirname \"$0\")/../data/file.txt\"\n");
  std::vector<started_launcher> starts;
  for (int i = 0; i < 6; ++i) starts.push_back(start(image, {"app"}));
  for (started_launcher& started : starts) {
    finished done = wait_for(started);
    EXPECT_TRUE(done.exited(0)) << done.err;
    EXPECT_EQ(done.out, "data\n");
  }
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(temp / "cache"), {}).size(), 1u) << "no staging folder stays";
  EXPECT_EQ(read_file(folder() / "data/file.txt"), text("data\n"));
}

TEST_F(ReusedFolder, FolderOfAnotherUserOrOpenToOthersIsRefused) {
  fs::path image = image_with("echo ran\n");
  ASSERT_TRUE(run(image, {"app"}).exited(0));
  fs::permissions(folder(), fs::perms::group_write, fs::perm_options::add);
  finished done = run(image, {"app"});
  EXPECT_TRUE(done.exited(2));
  EXPECT_EQ(done.out, "");
  EXPECT_EQ(done.err, "Error, target folder '" + folder().string() + "' may be changed by other users.\n");
  fs::permissions(folder(), fs::perms::owner_all);
  if (geteuid() != 0) GTEST_SKIP() << "giving a folder to another user takes root";
  ASSERT_EQ(chown(folder().c_str(), 1, 1), 0);
  done = run(image, {"app"});
  EXPECT_TRUE(done.exited(2));
  EXPECT_EQ(done.out, "");
  EXPECT_EQ(done.err, "Error, target folder '" + folder().string() + "' belongs to another user.\n");
  ASSERT_EQ(chown((temp / "cache").c_str(), 1, 1), 0);
  done = run(image, {"app"});
  EXPECT_TRUE(done.exited(2));
  EXPECT_EQ(done.err, "Error, folder '" + (temp / "cache").string() + "' above the target folder belongs to another user.\n");
}

}  // namespace

namespace {

// Runs made in another PID namespace (unshare, as root) and the folders'
// lock files that tell every namespace which runs are live.
class RunLocks : public LinuxLauncher {
 protected:
  void SetUp() override {
    LinuxLauncher::SetUp();
    if (IsSkipped()) return;
    if (!can_unshare({"--pid", "--fork", "--mount-proc"}))
      GTEST_SKIP() << "no PID namespace can be made here (unshare, as root)";
  }
  std::vector<std::string> in_namespace(const fs::path& image) {
    return {"unshare", "--pid", "--fork", "--mount-proc", image.string()};
  }
};

TEST_F(RunLocks, SweepJudgesByTheLockFileThenByTheName) {
  const std::string self = std::to_string(getpid()), started = own_start_time();
  const std::string gone = std::to_string(std::stoll(started) + 12345);  // this id, another start: over
  struct {
    std::string name;
    enum { none, free, held } lock;
    bool stays;
  } cases[] = {
      {"onefile_" + self + "_" + started, decltype(cases[0].lock)::none, true},   // an older launcher's, live
      {"onefile_" + self + "_" + gone, decltype(cases[0].lock)::none, false},     // an older launcher's, over
      {"onefile_1_" + gone, decltype(cases[0].lock)::held, true},                  // live in another namespace
      {"onefile_" + self + "_" + started + "0", decltype(cases[0].lock)::free, false},
  };
  std::vector<int> holders;
  for (const auto& c : cases) {
    fs::create_directory(temp / c.name);
    std::ofstream(temp / c.name / "file") << "x";
    if (c.lock == decltype(c.lock)::none) continue;
    int lock = open((temp / c.name / "onefile.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    if (c.lock == decltype(c.lock)::held) ASSERT_EQ(flock(lock, LOCK_SH), 0);
    holders.push_back(lock);
  }
  fs::path other = pack_image({script("main", "echo other\n")}, {}, "other");
  finished done = run(other, {"other"});
  EXPECT_TRUE(done.exited(0)) << done.err;
  for (const auto& c : cases) EXPECT_EQ(fs::exists(temp / c.name / "file"), c.stays) << c.name;
  for (int lock : holders) close(lock);
}

TEST_F(LinuxLauncher, PackerRefusesAnEntryWithTheLockFilesName) {
  fs::path folder = write_folder({script("main", "echo ran\n"), {"onefile.lock", text("mine")}}, "app");
  finished packed = run(QUARNE_PACK, {"quarne-pack", "build", folder.string(), "--main", "main", "-o",
                                      (scratch / "app").string(), "-q"});
  EXPECT_TRUE(packed.exited(1));
  EXPECT_NE(packed.err.find("onefile.lock: the name 'onefile.lock' is the run's lock file in a Linux image's target folder"),
            std::string::npos)
      << packed.err;
  EXPECT_FALSE(fs::exists(scratch / "app"));
}

TEST_F(RunLocks, RunInAPidNamespaceKeepsItsFolderWhileAHostStartSweeps) {
  fs::path wait = gate();
  fs::path image = pack_image({script("main", "echo ready\nread line < " + wait.string() +
                                                  "\ncat \"$(dirname \"$0\")/data.txt\"\n"),
                               {"data.txt", text("intact\n")}});
  started_launcher inside = start("/usr/bin/unshare", in_namespace(image));
  ASSERT_EQ(read_line(inside.out), "ready");
  ASSERT_EQ(temp_contents().size(), 1u);
  const std::string folder = temp_contents().front();
  EXPECT_EQ(folder.rfind("onefile_1_", 0), 0u) << "the launcher is process 1 of its namespace";
  fs::path other = pack_image({script("main", "echo other\n")}, {}, "other");
  finished host = run(other, {"other"});
  EXPECT_TRUE(host.exited(0)) << host.err;
  EXPECT_TRUE(fs::exists(temp / folder / "data.txt")) << "swept from the host";
  open_gate(wait);
  finished done = wait_for(inside);
  EXPECT_TRUE(done.exited(0)) << done.err;
  EXPECT_EQ(done.out, "intact\n");
  EXPECT_TRUE(temp_contents().empty());
}

// A first start of a reused folder in a namespace, stopped while it
// unpacks into its staging folder: its reads of the image wait on a
// permission event of fanotify until the host's start of the same image
// (another copy of it) has swept and run.
TEST_F(RunLocks, FirstStartInAPidNamespaceKeepsItsStagingFolderWhileAHostStartSweeps) {
  std::vector<linux_entry> entries = {script("bin/main", "cat \"$(dirname \"$0\")/../small.txt\"\n"),
                                      {"small.txt", text("small\n")}};
  std::mt19937 random(38);
  std::string noise(4 << 20, ' ');
  for (char& c : noise) c = static_cast<char>(random());
  entries.push_back({"noise.bin", text(noise)});
  fs::path image = pack_image(entries, {"--target", "{TEMP}/cache/App-{IMAGE_ID}", "--level", "1"});
  fs::path copy = scratch / "copy";
  fs::copy_file(image, copy);
  const std::string id = image_id_of(image);
  int watch = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
  if (watch < 0 || fanotify_mark(watch, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, image.c_str()) != 0) {
    if (watch >= 0) close(watch);
    GTEST_SKIP() << "no fanotify permission events here";
  }
  auto staging_held = [&] {
    std::error_code ignored;
    if (!fs::exists(temp / "cache", ignored)) return false;
    for (const auto& entry : fs::directory_iterator(temp / "cache", ignored))
      if (entry.path().filename().string().find(".staging_") != std::string::npos &&
          fs::exists(entry.path() / "onefile.lock", ignored))
        return true;
    return false;
  };
  started_launcher inside = start("/usr/bin/unshare", in_namespace(image));
  // Every read of the image is let through until the staging folder holds
  // its lock file; the one that comes then waits.
  bool holding = false;
  while (!holding) {
    pollfd ready = {watch, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 60000), 1) << "the start read nothing more of its image";
    alignas(fanotify_event_metadata) char buffer[4096];
    ssize_t got = read(watch, buffer, sizeof buffer);
    ASSERT_GT(got, 0);
    for (auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer); FAN_EVENT_OK(event, got);
         event = FAN_EVENT_NEXT(event, got)) {
      if (!holding && staging_held()) {
        holding = true;  // unanswered until the watch closes
        continue;
      }
      fanotify_response allow = {event->fd, FAN_ALLOW};
      ASSERT_EQ(write(watch, &allow, sizeof allow), static_cast<ssize_t>(sizeof allow));
      close(event->fd);
    }
  }
  finished host = run(copy, {"app"});
  EXPECT_TRUE(host.exited(0)) << host.err;
  EXPECT_EQ(host.out, "small\n");
  EXPECT_TRUE(staging_held()) << "the namespace's staging folder was swept";
  close(watch);  // every event still waiting is let through
  finished done = wait_for(inside);
  EXPECT_TRUE(done.exited(0)) << done.err;
  EXPECT_EQ(done.out, "small\n");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(temp / "cache")) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"App-" + id});
}

}  // namespace

namespace {

// Signals sent to a run in its own folder: the program (signal_reporter)
// says which it got and from whom (si_code: 0 a process, -1 sigqueue, 128
// the terminal). The program is built for this machine: the aarch64
// launcher is not tested with it.
#ifndef QUARNE_LAUNCHER_ARCH
class Signals : public LinuxLauncher {
 protected:
  void SetUp() override {
    LinuxLauncher::SetUp();
    image = pack_image({{"signal_reporter", read_file(QUARNE_SIGNAL_REPORTER), entry_flag_executable}});
  }
  // The launcher stopped with its job; the SIGCONT sent to it reaches the program.
  static void expect_stopped_then_continued(const started_launcher& started) {
    int status = 0;
    ASSERT_EQ(waitpid(started.pid, &status, WUNTRACED), started.pid);
    EXPECT_TRUE(WIFSTOPPED(status));
    ASSERT_EQ(kill(started.pid, SIGCONT), 0);
    EXPECT_EQ(read_line(started.out), std::to_string(SIGCONT) + " 0");
  }
  // The gate opened, the program ends and the launcher with it, saying nothing.
  void expect_clean_end(const started_launcher& started, const fs::path& wait) {
    open_gate(wait);
    finished done = wait_for(started);
    EXPECT_TRUE(done.exited(0)) << done.status << done.err;
    EXPECT_EQ(done.out, "");
    EXPECT_TRUE(temp_contents().empty());
  }
  fs::path image;
};

std::string reported(int number, int code = SI_USER) { return std::to_string(number) + " " + std::to_string(code); }

TEST_F(Signals, EverySignalSentToTheLauncherReachesTheProgramOnce) {
  fs::path wait = gate();
  started_launcher started = start(image, {"app", "report", wait.string()});
  ASSERT_EQ(read_line(started.out), "ready");
  for (int number : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGWINCH, SIGCONT, SIGPIPE, SIGURG,
                     SIGXCPU, SIGSEGV, SIGRTMIN + 3}) {
    SCOPED_TRACE(strsignal(number));
    ASSERT_EQ(kill(started.pid, number), 0);
    EXPECT_EQ(read_line(started.out), reported(number));
  }
  // A value sent with the signal goes with it.
  ASSERT_EQ(sigqueue(started.pid, SIGRTMIN + 1, sigval{38}), 0);
  EXPECT_EQ(read_line(started.out), reported(SIGRTMIN + 1, SI_QUEUE) + " 38");
  // A stop is passed on (the program catches it and runs on) and stops the
  // launcher, as a job stops; what continues the launcher reaches the program.
  ASSERT_EQ(kill(started.pid, SIGTSTP), 0);
  EXPECT_EQ(read_line(started.out), reported(SIGTSTP));
  expect_stopped_then_continued(started);
  expect_clean_end(started, wait);
}

TEST_F(Signals, WhatTheTerminalSendsTheGroupReachesTheProgramOnlyFromTheTerminal) {
  int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const std::string side = ptsname(terminal);
  fs::path wait = gate();
  // The launcher leads a session of its own whose terminal is the pty:
  // its group is the terminal's foreground group, the program's too.
  started_launcher started = start(image, {"app", "report", wait.string()}, [&] {
    setsid();
    int own = open(side.c_str(), O_RDWR);
    dup2(own, 0);
  });
  ASSERT_EQ(read_line(started.out), "ready");
  for (auto [key, number] : {std::pair{'\x03', SIGINT}, {'\x1c', SIGQUIT}}) {
    ASSERT_EQ(write(terminal, &key, 1), 1);
    EXPECT_EQ(read_line(started.out), reported(number, SI_KERNEL));
  }
  // Ctrl+Z: the launcher stops with its job; what continues it, a process's
  // signal, reaches the program.
  ASSERT_EQ(write(terminal, "\x1a", 1), 1);
  EXPECT_EQ(read_line(started.out), reported(SIGTSTP, SI_KERNEL));
  expect_stopped_then_continued(started);
  // The last signal: any second copy of the terminal's would have come before it.
  ASSERT_EQ(kill(started.pid, SIGUSR1), 0);
  EXPECT_EQ(read_line(started.out), reported(SIGUSR1));
  expect_clean_end(started, wait);
  close(terminal);
}

TEST_F(Signals, AsProcessOneTheLauncherReapsOrphansAndEndsAsTheProgram) {
  if (!can_unshare({"--pid", "--fork"})) GTEST_SKIP() << "no PID namespace can be made here (unshare, as root)";
  finished done = run("/usr/bin/unshare", {"unshare", "--pid", "--fork", image.string(), "orphan"});
  EXPECT_TRUE(done.exited(7)) << done.status << done.err;
  EXPECT_EQ(done.out, "orphan reaped\n");
  EXPECT_EQ(done.err, "");
  EXPECT_TRUE(temp_contents().empty());
}
#endif

}  // namespace

namespace {

// Reports that name the cause, on runs whose file systems a private mount
// namespace changes (as root): a noexec $TMPDIR, another password
// database, an empty root.
class Causes : public LinuxLauncher {
 protected:
  void SetUp() override {
    LinuxLauncher::SetUp();
    if (IsSkipped()) return;
    if (!can_unshare({"--mount"})) GTEST_SKIP() << "no mount namespace can be made here (unshare, as root)";
  }
  // Run in the new process before the launcher replaces it: a mount
  // namespace of its own, where mounts do not reach the test's.
  static void own_mounts() {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(125);
  }
  // folder bound onto at, noexec or not.
  static void bind(const fs::path& folder, const fs::path& at, bool noexec) {
    if (mount(folder.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(124);
    unsigned long flags = MS_BIND | MS_REMOUNT | (noexec ? MS_NOEXEC : 0);
    if (mount(nullptr, at.c_str(), nullptr, flags, nullptr) != 0) _exit(123);
  }
  fs::path made(const std::string& name) {
    fs::path path = scratch / name;
    fs::create_directories(path);
    return path;
  }
};

TEST_F(Causes, NoexecTempFolderFallsBackToTheNextPlaceThatLetsProgramsRun) {
  // The runs get a folder of the test's own mounted on /tmp, which would hide a scratch folder below it.
  if (fs::weakly_canonical(scratch).string().rfind("/tmp/", 0) == 0)
    GTEST_SKIP() << "the build is below /tmp, which this test mounts over";
  fs::path image = pack_image({script("main", "echo \"$0\"\n")});
  fs::path tmp = made("tmp"), runtime = made("runtime"), cache = made("cache");
  struct {
    const char* what;
    bool tmp_noexec;
    const char* runtime_variable;  // XDG_RUNTIME_DIR, or none
    std::string ran_in;            // the run's folder's parent, "" for none
  } cases[] = {
      {"/tmp", false, nullptr, "/tmp"},
      {"$XDG_RUNTIME_DIR", true, runtime.c_str(), runtime.string()},
      {"{CACHE_DIR}", true, nullptr, cache.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string runtime_variable = c.runtime_variable != nullptr ? c.runtime_variable : "";
    finished done = run(image, {"app"}, [&] {
      own_mounts();
      bind(temp, temp, true);
      bind(tmp, "/tmp", c.tmp_noexec);
      if (c.runtime_variable != nullptr) setenv("XDG_RUNTIME_DIR", runtime_variable.c_str(), 1);
      else unsetenv("XDG_RUNTIME_DIR");
      setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    });
    EXPECT_TRUE(done.exited(0)) << done.status << done.err;
    EXPECT_EQ(done.out.rfind(c.ran_in + "/onefile_", 0), 0u) << done.out;
    EXPECT_TRUE(fs::is_empty(tmp) && fs::is_empty(runtime) && fs::is_empty(cache) && temp_contents().empty());
  }
  // None serves: one line names each place and why; nothing is unpacked.
  finished done = run(image, {"app"}, [&] {
    own_mounts();
    bind(temp, temp, true);
    bind(tmp, "/tmp", true);
    bind(cache, cache, true);
    unsetenv("XDG_RUNTIME_DIR");
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  });
  EXPECT_TRUE(done.exited(2)) << done.status;
  EXPECT_EQ(done.err, "Error, no folder for the run lets its program run: '" + temp.string() +
                          "' (mounted noexec), '/tmp' (mounted noexec), $XDG_RUNTIME_DIR (not set), '" + cache.string() +
                          "' (mounted noexec).\n");
  EXPECT_TRUE(fs::is_empty(tmp) && fs::is_empty(cache) && temp_contents().empty());
  // A reused folder on such a mount is neither unpacked nor run.
  fs::path cached = pack_image({script("main", "echo ran\n")}, {"--cached", "--product", "Tool"}, "cached");
  done = run(cached, {"app"}, [&] {
    own_mounts();
    bind(cache, cache, true);
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  });
  EXPECT_TRUE(done.exited(2)) << done.status;
  EXPECT_EQ(done.err, "Error, target folder '" + cache.string() + "/Quarne/Tool/22.0.0.0-" + image_id_of(cached) +
                          "' is on a file system mounted noexec, where its program cannot run.\n");
  EXPECT_TRUE(fs::is_empty(cache));
}

TEST_F(Causes, HomeComesFromThePasswordDatabaseWhenHomeIsNoFullPath) {
  fs::path image = pack_image({script("main", "echo \"$0\"\n")}, {"--target", "{HOME}/run_{PID}_{TIME}"}, "in_home");
  fs::path cached =
      pack_image({script("main", "echo \"$0\"\n")}, {"--target", "{CACHE_DIR}/run_{PID}_{TIME}"}, "in_cache");
  fs::path home = made("home");
  fs::create_directory(home / ".cache");
  fs::path with_user = scratch / "passwd", without_user = scratch / "passwd-none";
  std::ofstream(with_user) << "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
                           << "root:x:0:0:root:" << home.string() << ":/bin/sh\n";
  std::ofstream(without_user) << "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n";
  const std::string no_home =
      "has no value: $HOME is not a full path and the password database has no home for this user.\n";
  struct {
    const char* what;
    const fs::path& image;
    const char* home_variable;  // HOME, or unset
    const fs::path& passwd;
    std::string expected_out, expected_err;
  } cases[] = {
      {"{HOME}, unset", image, nullptr, with_user, home.string() + "/run_", ""},
      {"{HOME}, relative", image, "relative/home", with_user, home.string() + "/run_", ""},
      {"{CACHE_DIR}, unset", cached, nullptr, with_user, home.string() + "/.cache/run_", ""},
      {"{HOME}, no such user", image, nullptr, without_user, "",
       "Error, couldn't runtime expand spec '{HOME}/run_{PID}_{TIME}': {HOME} " + no_home},
      {"{CACHE_DIR}, no such user", cached, "", without_user, "",
       "Error, couldn't runtime expand spec '{CACHE_DIR}/run_{PID}_{TIME}': {CACHE_DIR} has no value: neither "
       "$XDG_CACHE_HOME nor $HOME is a full path and the password database has no home for this user.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    finished done = run(c.image, {"app"}, [&] {
      own_mounts();
      if (mount(c.passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) _exit(124);
      if (c.home_variable != nullptr) setenv("HOME", c.home_variable, 1);
      else unsetenv("HOME");
      unsetenv("XDG_CACHE_HOME");
    });
    if (c.expected_err.empty()) {
      EXPECT_TRUE(done.exited(0)) << done.status << done.err;
      EXPECT_EQ(done.out.rfind(c.expected_out, 0), 0u) << done.out;
    } else {
      EXPECT_TRUE(done.exited(173)) << done.status;
      EXPECT_EQ(done.err, c.expected_err);
    }
  }
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(home), {}), std::vector<fs::path>{home / ".cache"});
  EXPECT_TRUE(fs::is_empty(home / ".cache"));
}

// An empty root (chroot) holding the image, /proc and /tmp alone: the
// program's loader, or its interpreter, is not there. (The portable tests,
// tests/linux/portable_tests.cpp, run packed programs in such roots.)
TEST_F(Causes, ProgramThatCannotStartNamesTheMissingFile) {
  fs::path root = made("root");
  fs::create_directories(root / "proc");
  const std::string no_shell = "Error, the script's interpreter '/bin/sh' is not on this system.\n";
  struct missing_case {
    const char* what;
    std::vector<linux_entry> entries;
    std::vector<std::string> options;
    std::string expected_err;
  };
  std::vector<missing_case> cases = {
      {"a script's interpreter", {script("bin/tool", "echo ran\n")}, {}, no_shell},
      {"in a reused folder", {script("bin/tool", "echo ran\n")}, {"--target", "{TEMP}/cache/{IMAGE_ID}"}, no_shell},
  };
  // An ELF main of this machine (the aarch64 image's would be Debian's arm64 one).
  if (!emulated)
    cases.push_back({"an ELF main's loader", {{"bin/tool", read_file(QUARNE_SIGNAL_REPORTER), entry_flag_executable}},
                     {},
                     "Error, the program's loader '/lib64/ld-linux-x86-64.so.2' is not on this system; pack it with "
                     "--portable to take it along.\n"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path image = pack_image(c.entries, c.options, "image");
    fs::copy_file(image, root / "app", fs::copy_options::overwrite_existing);
    fs::remove_all(root / "tmp");
    fs::create_directory(root / "tmp");
    finished done = run("/app", {"app"}, [&] {
      own_mounts();
      if (mount("proc", (root / "proc").c_str(), "proc", 0, nullptr) != 0 || chroot(root.c_str()) != 0 ||
          chdir("/") != 0)
        _exit(124);
      setenv("TMPDIR", "/tmp", 1);
    });
    EXPECT_TRUE(done.exited(127)) << done.status << done.err;
    EXPECT_EQ(done.out, "");
    EXPECT_EQ(done.err, c.expected_err);
    if (c.options.empty()) EXPECT_TRUE(fs::is_empty(root / "tmp")) << "the run's folder stays";
  }
}

TEST_F(Causes, FolderAndImageErrorsSayWhatTheSystemSaidWithNamesEscaped) {
  fs::path image = pack_image({script("main", "echo ran\n")});
  // A $TMPDIR that is not there, its name with an escape sequence, a line
  // break, a C1 control and DEL.
  const std::string gone = scratch.string() + "/gone\x1b[31m\ncaf\xc3\xa9\xc2\x9b\x7f";
  finished done = run(image, {"app"}, [&] { setenv("TMPDIR", gone.c_str(), 1); });
  EXPECT_TRUE(done.exited(2)) << done.status;
  EXPECT_EQ(done.err, "Error, failed to open folder '" + scratch.string() +
                          "/gone\\x1b[31m\\x0acaf\xc3\xa9\\xc2\\x9b\\x7f' ([Error 2] No such file or directory).\n");
  // An image its user may run but not read. Under emulation qemu-user, not
  // the launcher, opens the image, and says so itself.
  if (emulated) return;
  fs::permissions(image, fs::perms(0111));
  done = run(image, {"app"}, [] {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(124);
  });
  EXPECT_TRUE(done.exited(2)) << done.status;
  EXPECT_EQ(done.err, "Error, couldn't read image file '" + image.string() +
                          "' ([Error 13] Permission denied): its user may run it but not read it, and it reads itself.\n");
}

}  // namespace
