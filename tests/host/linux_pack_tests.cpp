// Linux images from `quarne-pack build`, run as a program, natively: which
// mains make one, the options only Windows images take, executables and
// links kept through extract, what list and verify say of them. A stand-in
// launcher (test::minimal_linux_launcher) takes the Linux launcher's place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "format/linux_image.h"
#include "format/settings_block.h"
#include "packer/elf/linux_image.h"
#include "packer/stream/block_encoder.h"
#include "tests/host/host_support.h"
#include "tests/support/test_blocks.h"

namespace fs = std::filesystem;
using namespace quarne;

namespace {

// The first line is 10 bytes long, so script("exit 0\n") has 17, the size that the listings below
// expect.
bytes script(const std::string& text) { return test::text_bytes("#!/bin/sh\n" + text); }

// Each test fills the app folder with add and link, packs it into image with pack, and then looks
// at the image through quarne_pack's other commands.
class LinuxPack : public ::testing::Test {
 protected:
  // Declared first because the paths below are built from it when the fixture is constructed.
  test::scratch_folder scratch;
  const fs::path app = scratch / "app";
  const fs::path launcher = scratch / "quarne-launcher-linux";
  const fs::path image = scratch / "out" / "app.run";

  void SetUp() override {
    fs::create_directories(app);
    fs::create_directories(image.parent_path());
    test::write_file(launcher, test::minimal_linux_launcher());
  }

  // Only the owner's execute bit is added, and the other permissions stay as write_file leaves
  // them. Tests call this after removing the whole app folder, so it relies on write_file to
  // create missing folders.
  void add(const std::string& relative, const bytes& content, bool executable = false) {
    test::write_file(app / relative, content);
    if (executable) fs::permissions(app / relative, fs::perms::owner_exec, fs::perm_options::add);
  }
  // The target is stored as given and need not exist. Unlike add, this makes the parent folder
  // itself, as create_symlink does not.
  void link(const std::string& relative, const std::string& target) {
    fs::create_directories((app / relative).parent_path());
    fs::create_symlink(target, app / relative);
  }

  // Packs the app folder with the launcher as it is now, and leaves the result for the caller to
  // check. The image path is the same for every call, so a test that expects no image must first
  // remove one made earlier.
  test::run_result pack(const std::string& main, std::vector<std::string> more = {},
                        const std::vector<std::string>& environment = {}) {
    std::vector<std::string> argv = {QUARNE_PACK, "build", app.string(), "--main", main, "-o", image.string(), "-q",
                                     "--launcher", launcher.string()};
    argv.insert(argv.end(), more.begin(), more.end());
    return test::run_program(argv, environment);
  }
  // Runs the packer with exactly these arguments; unlike pack it adds no launcher, output or -q.
  test::run_result quarne_pack(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {QUARNE_PACK};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return test::run_program(argv);
  }
};

bool is_executable(const fs::path& path) {
  // symlink_status looks at the entry itself, so a link is not judged by the file it points to.
  return (fs::symlink_status(path).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

// The modification time of the file or link at path itself.
timespec modified(const fs::path& path) {
  struct stat state = {};
  // lstat, because the time of a link is wanted and not that of its target. After a failure the
  // zeroed state is returned, and the test goes on with the failure recorded.
  EXPECT_EQ(::lstat(path.c_str(), &state), 0) << path;
  return state.st_mtim;
}
void set_modified(const fs::path& path, timespec time) {
  // The first element is the access time, left alone by UTIME_OMIT; the second is the modification
  // time. AT_SYMLINK_NOFOLLOW lets a link get a time of its own, even one that points to nothing.
  const timespec times[2] = {{0, UTIME_OMIT}, time};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}
// Used as EXPECT_TRUE(a == b): inside EXPECT_EQ, googletest's templates would not find an operator
// from this unnamed namespace for the C library's type.
bool operator==(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

TEST_F(LinuxPack, MainDecidesThePlatformAndOddMainsAreRefused) {
  struct main_case {
    std::string what;
    bytes content;
    std::vector<std::string> options;
    int exit_code;
    std::string message;  // in standard error; empty for a build that succeeds
    std::string architecture;
    // ELF's machine number: 62 is x86-64 and 183 is aarch64. It stands last with a default, so
    // only cases with an aarch64 launcher need to name it.
    std::uint16_t launcher_machine = 62;  // the stand-in launcher's
  };
  const bytes elf_header = test::minimal_elf();
  // Turns the 64-bit header into one that claims 32 bits by its class byte alone. The machine
  // number lies at offset 18 in both classes, so it can still be read and named in the message.
  const auto elf32 = [](std::uint16_t machine) {
    bytes header = test::minimal_elf(machine, 2);
    header[4] = 1;  // ELFCLASS32
    return header;
  };
  // The cases cover the two ways to pick a machine, the ELF main's own and --arch, and their
  // conflicts with each other and with the launcher. The 20 bytes of the cut header still hold the
  // type and the machine, so it is the length that must be noticed.
  const std::vector<main_case> cases = {
      {"ELF executable for x86-64", test::minimal_elf(62, 2), {}, 0, "", "x86-64"},
      {"position-independent ELF executable", test::minimal_elf(62, 3), {}, 0, "", "x86-64"},
      {"#! script", script("echo hi\n"), {}, 0, "", "x86-64"},
      {"a real program (/bin/true)", test::read_file("/bin/true"), {}, 0, "", "x86-64"},
      {"ELF executable for aarch64", test::minimal_elf(183, 2), {}, 0, "", "aarch64", 183},
      {"position-independent ELF for aarch64", test::minimal_elf(183, 3), {"--arch", "arm64"}, 0, "", "aarch64", 183},
      {"#! script for aarch64", script("echo hi\n"), {"--arch", "aarch64"}, 0, "", "aarch64", 183},
      {"x86-64 ELF with --arch aarch64", test::minimal_elf(62, 2), {"--arch", "aarch64"}, 1,
       "--arch aarch64: " + (app / "main").string() + " is an ELF executable for x86-64", "", 183},
      {"aarch64 ELF with --arch x86-64", test::minimal_elf(183, 2), {"--arch", "x86_64"}, 1,
       "--arch x86-64: " + (app / "main").string() + " is an ELF executable for aarch64", ""},
      {"aarch64 ELF into the x86-64 launcher", test::minimal_elf(183, 2), {}, 1,
       "a launcher for x86-64, but the image is for aarch64 (quarne-launcher-linux-aarch64)", ""},
      {"x86-64 ELF into the aarch64 launcher", test::minimal_elf(62, 2), {}, 1,
       "a launcher for aarch64, but the image is for x86-64 (quarne-launcher-linux)", "", 183},
      {"ELF for armhf", elf32(40), {}, 1, "not a program: an ELF file for 32-bit ARM (armhf, armel) (machine 40)", ""},
      {"ELF for i386", elf32(3), {}, 1, "not a program: an ELF file for i386 (machine 3)", ""},
      {"ELF for riscv64", test::minimal_elf(243, 2), {}, 1,
       "not a program: an ELF file for riscv64 (machine 243); Linux images are made for x86-64 and aarch64", ""},
      {"ELF object", test::minimal_elf(62, 1), {}, 1, "not a program: an ELF file a relocatable object (ET_REL)", ""},
      {"ELF core dump", test::minimal_elf(62, 4), {}, 1, "not a program: an ELF file a core dump (ET_CORE)", ""},
      {"ELF cut short", bytes(elf_header.begin(), elf_header.begin() + 20), {}, 1,
       "an ELF file cut short in its header", ""},
      {"text without #!", test::text_bytes("echo hi\n"), {}, 1, "not a main DLL: not a PE image (no MZ header)", ""},
      {"empty file", {}, {}, 1, "not a main DLL: not a PE image", ""},
      {"PE with --arch aarch64", test::minimal_dll(), {"--arch", "aarch64"}, 1,
       "--arch aarch64: " + (app / "main").string() + " is a Windows program, and Windows images are for x86-64", ""},
  };
  for (const main_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Leaves no file of the case before, so the folder holds nothing but this main.
    fs::remove_all(app);
    add("main", c.content, true);
    test::write_file(launcher, test::minimal_linux_launcher(c.launcher_machine));
    const test::run_result run = pack("main", c.options);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    if (c.exit_code == 0) {
      EXPECT_EQ(run.err, "");
      const test::run_result listed = quarne_pack({"list", image.string(), "--json"});
      // Matches two neighbouring lines of the JSON at once, so their order and indentation are
      // part of what is checked.
      EXPECT_NE(listed.out.find("\"platform\": \"linux\",\n  \"architecture\": \"" + c.architecture + "\""),
                std::string::npos)
          << listed.out;
      const test::run_result verified = quarne_pack({"verify", image.string()});
      EXPECT_EQ(verified.exit_code, 0) << verified.err;
      EXPECT_NE(verified.out.find("the image is for " + c.architecture + "\n"), std::string::npos) << verified.out;
      const fs::path out = scratch / "extracted";
      EXPECT_EQ(quarne_pack({"extract", image.string(), out.string()}).exit_code, 0);
      EXPECT_EQ(test::read_file(out / "main"), c.content);
      // Both are removed for the next case: extract refuses a folder that is not empty, and a
      // leftover image would fail the check that a refused build writes none.
      fs::remove_all(out);
      fs::remove(image);
    } else {
      EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
      // One newline means that the refusal is a single line, without a usage text behind it.
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_FALSE(fs::exists(image));
    }
  }
  fs::remove_all(app);
  add("main", script("echo hi\n"), true);
  test::write_file(launcher, test::minimal_linux_launcher());
  const test::run_result unknown = pack("main", {"--arch", "riscv64"});
  // An option value that is not understood exits with 2, while the mains refused above exit with
  // 1.
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_NE(unknown.err.find("--arch 'riscv64' is neither x86-64 nor aarch64"), std::string::npos) << unknown.err;
  // A PE main still makes a Windows image, with the Windows launcher.
  fs::remove_all(app);
  add("main.dll", test::minimal_dll());
  const test::run_result windows = quarne_pack({"build", app.string(), "--main", "main.dll", "-o", image.string(), "-q",
                                               "--launcher", QUARNE_LAUNCHER_IMAGE});
  ASSERT_EQ(windows.exit_code, 0) << windows.err;
  EXPECT_NE(quarne_pack({"list", image.string(), "--json"}).out.find("\"platform\": \"windows\",\n  \"architecture\": \"x86-64\""),
            std::string::npos);
}

TEST_F(LinuxPack, RefusesWhatOnlyWindowsImagesTakeAndWhatLinuxCannotName) {
  add("run.sh", script("exit 0\n"), true);
  struct refusal {
    std::vector<std::string> arguments;
    std::string message;
  };
  // The test never writes this file: the option must be refused for the platform, before its value
  // matters.
  const std::string png = (scratch / "icon.png").string();
  // The first cases give options that are for Windows images, the last three a target folder that
  // a Linux image cannot have.
  const std::vector<refusal> options = {
      {{"--icon", png}, "--icon is for Windows images; --main run.sh is a Linux program"},
      {{"--splash", png}, "--splash is for Windows images"},
      {{"--subsystem", "console"}, "--subsystem is for Windows images"},
      {{"--execution-level", "asInvoker"}, "--execution-level is for Windows images"},
      {{"--internal-name", "x"}, "--internal-name is for Windows images"},
      {{"--manifest-name", "x"}, "--manifest-name is for Windows images"},
      {{"--sign-cert", "c.pem", "--sign-key", "k.pem"}, "--sign-cert is for Windows images"},
      {{"--target", "{TEMP}\\x_{PID}_{TIME}"}, "holds a '\\' or a control character (use / between folders)"},
      {{"--target", "x/{IMAGE_ID}"}, "is no absolute folder: start it with {TEMP}, {HOME}, {CACHE_DIR} or /"},
      {{"--target", "/opt/app/../{IMAGE_ID}"}, "holds a '.' or '..' folder"},
  };
  for (const refusal& c : options) {
    SCOPED_TRACE(c.message);
    const test::run_result run = pack("run.sh", c.arguments);
    EXPECT_EQ(run.exit_code, 2) << run.err;
    // The reason must stand in the first line, whatever follows it.
    const std::string first_line = run.err.substr(0, run.err.find('\n'));
    EXPECT_TRUE(first_line.starts_with("quarne-pack build: ")) << run.err;
    EXPECT_NE(first_line.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(image));
  }

  // The setup is a function because the app folder is emptied and refilled before each case; it
  // runs last, on a folder that already holds a good run.sh.
  struct folder_refusal {
    std::string what;
    std::function<void()> setup;
    std::string message;
  };
  const std::vector<folder_refusal> folders = {
      {"a name that is not UTF-8", [&] { add("data/caf\xe9.txt", {}); }, "the name is not UTF-8"},
      {"a backslash in a name", [&] { add("a\\b", {}); }, "the name holds a '\\', which entry names keep between folders"},
      {"a main that is a link", [&] { link("run", "run.sh"); },
       "is a symbolic link; the main must be a regular file"},
  };
  for (const folder_refusal& c : folders) {
    SCOPED_TRACE(c.what);
    fs::remove_all(app);
    add("run.sh", script("exit 0\n"), true);
    c.setup();
    // The link points to run.sh, which would be accepted as a main itself, so being a link is the
    // only ground for the refusal.
    const test::run_result run = pack(c.what == "a main that is a link" ? "run" : "run.sh");
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(image));
  }
}

// Linux has neither short names nor names equal but for case: what a
// Windows image refuses, a Linux image keeps.
TEST_F(LinuxPack, KeepsNamesOnlyWindowsTakesForOneFile) {
  add("run.sh", script("exit 0\n"), true);
  // ABCDEF~1.TXT has the form of the short name Windows would give the first file, and the last
  // two differ only in case. The scratch folder must be on a file system that tells case apart, or
  // the last two would be one file.
  for (const char* name : {"ABCDEFGHIJ.TXT", "ABCDEF~1.TXT", "Data.txt", "data.TXT"}) add(name, {});
  const test::run_result run = pack("run.sh");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string listing = quarne_pack({"list", image.string()}).out;
  for (const char* name : {"ABCDEFGHIJ.TXT", "ABCDEF~1.TXT", "Data.txt", "data.TXT"})
    EXPECT_NE(listing.find(std::string("  ") + name + "\n"), std::string::npos) << name << listing;
}

// Linux names may hold control characters: list, verify and extract show
// them escaped (\xNN), --json as JSON escapes.
TEST_F(LinuxPack, NamesWithControlCharactersAreShownEscaped) {
  // The escape byte with "[2J" is the sequence that clears a terminal, so showing the name raw
  // would act on the screen. The hex escape ends at the '[', which is no hex digit.
  const std::string main = "run\x1b[2J.sh", data = "two\nlines.txt";
  add(main, script("exit 0\n"), true);
  add(data, {});
  ASSERT_EQ(pack(main).exit_code, 0);
  const test::run_result text = quarne_pack({"list", image.string()});
  // The double backslash in this literal stands for one in the output, where the escape is the
  // four characters \x1b.
  EXPECT_NE(text.out.find("  run\\x1b[2J.sh (executable)\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  two\\x0alines.txt\n"), std::string::npos) << text.out;
  // No raw escape byte may stand anywhere in the output, not only outside the line checked above.
  EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
  const test::run_result json = quarne_pack({"list", image.string(), "--json"});
  EXPECT_NE(json.out.find("\"run\\u001b[2J.sh\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"two\\nlines.txt\""), std::string::npos) << json.out;
  const test::run_result verified = quarne_pack({"verify", image.string()});
  EXPECT_EQ(verified.exit_code, 0) << verified.err;
  EXPECT_NE(verified.out.find("the main run\\x1b[2J.sh is"), std::string::npos) << verified.out;
  // And so does extract, for the folder it will not write into.
  const fs::path out = scratch / "out\x1b[2J";
  // The folder inside makes the output folder non-empty, which is what extract refuses.
  fs::create_directories(out / "taken");
  const test::run_result extracted = quarne_pack({"extract", image.string(), out.string()});
  EXPECT_EQ(extracted.exit_code, 1);
  EXPECT_EQ(extracted.err,
            "quarne-pack extract: " + (scratch / "out\\x1b[2J").string() + ": exists and is not an empty folder\n");
}

TEST_F(LinuxPack, ExtractGivesBackExecutablesAndLinksWithoutFollowingThem) {
  add("bin/tool", test::minimal_elf());  // the main: executable when unpacked, whatever its mode here
  add("bin/helper.sh", script("exit 3\n"), true);
  add("lib/libx.so.1", test::random_bytes(5000, 1));
  add("share/data.txt", test::text_bytes("data\n"));
  link("lib/libx.so", "libx.so.1");
  link("etc", "/etc");                    // out of the folder: kept as text, never followed
  link("share/dangling", "../missing");   // to nothing
  link("docs", "share");                  // to a folder
  // A slash and max - 1 letters make exactly linux_link_target_max_bytes, the longest target that
  // must still be kept.
  const fs::path absolute_target = "/" + std::string(linux_link_target_max_bytes - 1, 'x');
  link("long", absolute_target.string());
  // Times as tar keeps them: a file's and a link's own, to the nanosecond,
  // one before 1970.
  set_modified(app / "share/data.txt", {1500000000, 123456789});
  set_modified(app / "lib/libx.so", {1400000000, 500000000});
  // Nanoseconds count forward even before 1970, so -1 s and 999999999 ns is one nanosecond before
  // it: the time_ns of -1 in the listing below.
  set_modified(app / "bin/helper.sh", {-1, 999999999});

  // The programs started below inherit the mask, so the image's expected mode of 0755 does not
  // depend on the mask the tests were started with.
  const mode_t old_mask = ::umask(022);
  // The same tree is packed with two frame counts, and everything read back must be the same for
  // both.
  for (const std::string frames : {"1", "3"}) {
    SCOPED_TRACE("--frames " + frames);
    fs::remove(image);
    const test::run_result run = pack("bin/tool", {"--frames", frames});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(fs::status(image).permissions(), fs::perms(0755));

    const test::run_result verified = quarne_pack({"verify", image.string()});
    EXPECT_EQ(verified.exit_code, 0) << verified.err;
    // Verify shows the entry name as it is stored, with '\' between folders, while list shows it
    // with '/'.
    EXPECT_NE(verified.out.find("the main bin\\tool is an executable program; image id "), std::string::npos)
        << verified.out;

    const fs::path out = scratch / ("extracted-" + frames);
    const test::run_result extracted = quarne_pack({"extract", image.string(), out.string()});
    ASSERT_EQ(extracted.exit_code, 0) << extracted.err;
    // Four files and five links. Folders have no entries of their own, and docs counts once, as
    // its target share is not entered through it.
    EXPECT_EQ(extracted.out, out.string() + ": 9 files from 9 entries\n");
    // The main was added without the execute bit, so this one comes from its being the main; that
    // of helper.sh comes from the file's mode.
    EXPECT_TRUE(is_executable(out / "bin/tool"));
    EXPECT_TRUE(is_executable(out / "bin/helper.sh"));
    EXPECT_FALSE(is_executable(out / "lib/libx.so.1"));
    EXPECT_FALSE(is_executable(out / "share/data.txt"));
    EXPECT_EQ(test::read_file(out / "lib/libx.so.1"), test::random_bytes(5000, 1));
    EXPECT_EQ(test::read_file(out / "bin/tool"), test::minimal_elf());
    // Compared with the source files themselves. The two links are among them, so this also shows
    // that a link's time is set on the link and not on its target.
    for (const char* name : {"share/data.txt", "lib/libx.so", "bin/helper.sh", "long"})
      EXPECT_TRUE(modified(out / name) == modified(app / name)) << name;
    // Compares the text of each target, so an absolute or dangling one must come back unchanged
    // and not resolved.
    for (const auto& [name, target] : std::vector<std::pair<std::string, fs::path>>{
             {"lib/libx.so", "libx.so.1"}, {"etc", "/etc"}, {"share/dangling", "../missing"},
             {"docs", "share"}, {"long", absolute_target}}) {
      EXPECT_TRUE(fs::is_symlink(out / name)) << name;
      EXPECT_EQ(fs::read_symlink(out / name), target) << name;
    }
    fs::remove_all(out);
  }
  ::umask(old_mask);

  const test::run_result text = quarne_pack({"list", image.string()});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  for (const std::string line : {"  bin/tool (executable)\n", "  bin/helper.sh (executable)\n",
                                 "  lib/libx.so -> libx.so.1\n", "  etc -> /etc\n", "  share/data.txt\n",
                                 "platform:          linux\n", "target folder:     {TEMP}/onefile_{PID}_{TIME}\n",
                                 "main entry:        program\n"})
    EXPECT_NE(text.out.find(line), std::string::npos) << line << text.out;
  // Linux images have no subsystem, so the line must be missing altogether, not empty.
  EXPECT_EQ(text.out.find("subsystem:"), std::string::npos) << text.out;
  const test::run_result json = quarne_pack({"list", image.string(), "--json"});
  // The size of a link is the length of its target, 9 for libx.so.1. The time of bin/tool is left
  // open because this test does not set it. That of libx.so is 1400000000 s and 500000000 ns
  // written as one number.
  for (const std::string part : {"\"platform\": \"linux\"", "{\"name\": \"bin/tool\", \"size\": 64, \"executable\": true, \"time_ns\": ",
                                 "{\"name\": \"lib/libx.so\", \"size\": 9, \"link\": \"libx.so.1\", \"time_ns\": 1400000000500000000}",
                                 "{\"name\": \"bin/helper.sh\", \"size\": 17, \"executable\": true, \"time_ns\": -1}"})
    EXPECT_NE(json.out.find(part), std::string::npos) << part << json.out;
}

// Files checked out afresh (new times) pack the same bytes with the same
// SOURCE_DATE_EPOCH: later times are kept as that time, earlier ones as
// they are, as tar's clamping does.
TEST_F(LinuxPack, SourceDateEpochIsTheLatestTimeKept) {
  add("run.sh", script("exit 0\n"), true);
  add("old.txt", test::text_bytes("old\n"));
  link("new", "old.txt");
  // Earlier than the epoch, so it must be kept to the nanosecond; run.sh and the link keep the
  // later time of their creation for the first build.
  set_modified(app / "old.txt", {1600000000, 5});
  const std::vector<std::string> epoch = {"SOURCE_DATE_EPOCH=1700000000"};
  ASSERT_EQ(pack("run.sh", {}, epoch).exit_code, 0);
  const bytes first = test::read_file(image);
  // New times for the file and the link, both still after the epoch. Both are cut to 1700000000 s
  // again, so the second image must equal the first byte for byte.
  set_modified(app / "run.sh", {1800000000, 0});
  set_modified(app / "new", {1750000000, 1});
  fs::remove(image);
  ASSERT_EQ(pack("run.sh", {}, epoch).exit_code, 0);
  EXPECT_EQ(test::read_file(image), first);
  const test::run_result json = quarne_pack({"list", image.string(), "--json"});
  for (const std::string part : {"{\"name\": \"run.sh\", \"size\": 17, \"executable\": true, \"time_ns\": 1700000000000000000}",
                                 "{\"name\": \"old.txt\", \"size\": 4, \"time_ns\": 1600000000000000005}",
                                 "{\"name\": \"new\", \"size\": 7, \"link\": \"old.txt\", \"time_ns\": 1700000000000000000}"})
    EXPECT_NE(json.out.find(part), std::string::npos) << part << json.out;

  // Without this, the image of the second build would fail the last check.
  fs::remove(image);
  const test::run_result bad = pack("run.sh", {}, {"SOURCE_DATE_EPOCH=yesterday"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("SOURCE_DATE_EPOCH must be a number of seconds since 1970, not 'yesterday'"), std::string::npos)
      << bad.err;
  EXPECT_FALSE(fs::exists(image));
}

TEST_F(LinuxPack, SettingsGoIntoTheSettingsBlock) {
  add("run.sh", script("exit 0\n"), true);
  ASSERT_EQ(pack("run.sh", {"--cached", "--company", "Acme", "--product", "Tool", "--version", "1.2.3.4"}).exit_code, 0);
  const test::run_result text = quarne_pack({"list", image.string()});
  // The text in the braces is listed as written: the places are filled in when the image runs, not
  // when it is packed.
  for (const std::string line : {"company:           Acme\n", "product:           Tool\n", "version:           1.2.3.4\n",
                                 "target folder:     {CACHE_DIR}/{COMPANY}/{PRODUCT}/{VERSION}-{IMAGE_ID} (reused)\n"})
    EXPECT_NE(text.out.find(line), std::string::npos) << line << text.out;
  // Without --product, a --cached image's product is the tool's name.
  fs::remove(image);
  ASSERT_EQ(pack("run.sh", {"--cached"}).exit_code, 0);
  const std::string cached = quarne_pack({"list", image.string()}).out;
  EXPECT_NE(cached.find("product:           app\n"), std::string::npos) << cached;
  // The text ends at the '-' because the image id follows, which depends on what is packed.
  EXPECT_NE(cached.find("reused folder:     {CACHE_DIR}/Quarne/app/22.0.0.0-"), std::string::npos) << cached;
  fs::remove(image);
  // An absolute folder is accepted as well as one that starts with a place such as {TEMP}.
  ASSERT_EQ(pack("run.sh", {"--target", "/var/tmp/tool-{PID}-{TIME}"}).exit_code, 0);
  EXPECT_NE(quarne_pack({"list", image.string()}).out.find("target folder:     /var/tmp/tool-{PID}-{TIME}\n"),
            std::string::npos);
}

// Packed into a real ELF program, the settings the packer patched are those
// the program reads when it runs, and what is appended leaves it runnable.
TEST_F(LinuxPack, TheRunningLauncherReadsTheSettingsThePackerWrote) {
  add("run.sh", script("exit 0\n"), true);
  add("lib/a.bin", test::random_bytes(100000, 2));
  add("lib/b.bin", test::random_bytes(100000, 3));
  // Replaces the launcher SetUp wrote, which is only good for being read, with a program that can
  // run.
  fs::copy_file(QUARNE_LINUX_LAUNCHER_STAND_IN, launcher, fs::copy_options::overwrite_existing);
  const test::run_result run = pack("run.sh", {"--company", "Acme", "--version", "1.2.3.4", "--frames", "2",
                                               "--target", "{HOME}/.acme/{IMAGE_ID}"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const test::run_result verified = quarne_pack({"verify", image.string()});
  ASSERT_EQ(verified.exit_code, 0) << verified.err;
  // "image id " has 9 characters, and the 32 after it are the id. It cannot be written down in the
  // test, so verify's word is compared with what the running program prints.
  const std::string id_line = verified.out.substr(verified.out.find("image id ") + 9, 32);

  const test::run_result ran = test::run_program({image.string()});
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  // No --product was given, so the default product name must show up, and the target folder must
  // come through with its placeholders unfilled.
  EXPECT_EQ(ran.out, "company=Acme\nproduct=Quarne Onefile Application\nversion=1.2.3.4\n"
                     "target={HOME}/.acme/{IMAGE_ID}\nimage_id=" + id_line + "\nmain_kind=1\nstream_layout=2\n");
}

TEST_F(LinuxPack, VerifyCatchesADamagedTrailerLauncherOrImageId) {
  add("run.sh", script("exit 0\n"), true);
  add("data.txt", test::text_bytes("data\n"));
  ASSERT_EQ(pack("run.sh").exit_code, 0);
  const bytes good = test::read_file(image);
  // From the front the file is launcher, attached block, machine field, trailer. The last two have
  // fixed sizes, so they are found by counting back from the end.
  const std::size_t trailer = good.size() - linux_trailer_bytes;
  const std::size_t machine_field = trailer - linux_machine_field_bytes;
  // Packing patches the launcher in place without changing its length, so this is also where the
  // attached block begins.
  const std::size_t launcher_size = test::minimal_linux_launcher().size();
  // The change works on a copy of the good image, and the message is what verify must then say.
  struct damage {
    std::string what;
    std::function<void(bytes&)> change;
    std::string message;
  };
  // Writes the number with its lowest byte first, as the trailer keeps it: 258 becomes 2, 1 and
  // six zeros.
  const auto set64 = [](bytes& b, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  // The trailer begins with the block's offset, so launcher_size - 1 makes the block end one byte
  // too early. The cut removes one byte, the block's last, so the block as named now reaches past
  // its end. Byte 18 is the low byte of the machine number in the launcher's ELF header.
  const std::vector<damage> cases = {
      {"magic", [&](bytes& b) { b[trailer + linux_trailer_magic_at] ^= 1; },
       "an ELF file, but not a Linux image: the file does not end in a Linux image's trailer"},
      {"block beyond the file", [&](bytes& b) { set64(b, trailer + linux_trailer_block_size_at, good.size()); },
       "bytes before the trailer"},
      {"block ending before the trailer", [&](bytes& b) { set64(b, trailer, launcher_size - 1); },
       "not at the trailer"},
      {"empty block", [&](bytes& b) { set64(b, trailer + linux_trailer_block_size_at, 0); },
       "the trailer names an empty attached block"},
      {"cut short", [&](bytes& b) { b.erase(b.begin() + static_cast<std::ptrdiff_t>(machine_field) - 1); },
       "bytes before the trailer"},
      {"machine field of another machine", [&](bytes& b) { b[machine_field] = 40; },
       "the trailer says the image is for machine 40, which is neither x86-64 (62) nor aarch64 (183)"},
      {"machine field against the launcher", [&](bytes& b) { b[machine_field] = 183; },
       "the trailer says the image is for aarch64, but its launcher is for x86-64"},
      {"image id", [&](bytes& b) {
         // Built with an explicit length, so that a zero byte in the magic does not end the text
         // early.
         const std::string magic(settings_block_magic, sizeof settings_block_magic);
         const auto at = std::search(b.begin(), b.end(), magic.begin(), magic.end()) - b.begin();
         // Flips the lowest bit of the id's first byte and leaves the rest of the block as it was.
         b[static_cast<std::size_t>(at) + offsetof(settings_block, image_id)] ^= 1;
       },
       "the settings block's image id is"},
      {"launcher machine", [&](bytes& b) { b[18] = 40; },
       "the launcher before the attached block: an ELF file for 32-bit ARM (armhf, armel) (machine 40)"},
  };
  for (const damage& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so that damages do not add up and each message has one cause.
    bytes damaged = good;
    c.change(damaged);
    const fs::path path = scratch / "damaged.run";
    test::write_file(path, damaged);
    const test::run_result run = quarne_pack({"verify", path.string()});
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

// The first images' trailer had no machine field, and they were all for
// x86-64: such an image lists, verifies and extracts as one.
TEST_F(LinuxPack, ImagesWithoutAMachineFieldReadAsX86_64) {
  add("run.sh", script("exit 0\n"), true);
  ASSERT_EQ(pack("run.sh").exit_code, 0);
  bytes old = test::read_file(image);
  const std::size_t tail = old.size() - linux_trailer_bytes;
  // Takes out the field between block and trailer. The block's offset and size stay right, since
  // the block lies before the gap.
  old.erase(old.begin() + static_cast<std::ptrdiff_t>(tail - linux_machine_field_bytes),
            old.begin() + static_cast<std::ptrdiff_t>(tail));
  // The magic must change along with the field, as it tells the reader whether one is there. The
  // place is counted from the new end, because the erase moved the trailer.
  std::copy(std::begin(linux_trailer_magic_without_machine), std::end(linux_trailer_magic_without_machine),
            old.end() - linux_trailer_bytes + linux_trailer_magic_at);
  test::write_file(image, old);
  const test::run_result listed = quarne_pack({"list", image.string()});
  EXPECT_NE(listed.out.find("architecture:      x86-64\n"), std::string::npos) << listed.out << listed.err;
  const test::run_result verified = quarne_pack({"verify", image.string()});
  EXPECT_EQ(verified.exit_code, 0) << verified.err;
  EXPECT_NE(verified.out.find("the image is for x86-64\n"), std::string::npos) << verified.out;
  EXPECT_EQ(quarne_pack({"extract", image.string(), (scratch / "x").string()}).exit_code, 0);
  EXPECT_EQ(test::read_file(scratch / "x" / "run.sh"), script("exit 0\n"));
}

// A hand-made image whose ELF main is for aarch64 in an x86-64 image (its
// trailer and launcher say x86-64), which build never makes: verify names
// the main's machine.
TEST_F(LinuxPack, VerifyRefusesAMainOfAnotherMachineThanTheImage) {
  // The stream is built as an image holds it: for each entry a header with name, size and flags,
  // then its bytes, and a terminator after the last.
  bytes stream;
  const bytes main = test::minimal_elf(183, 2);
  append_entry_header(stream, u"bin\\tool", main.size(), entry_flag_executable);
  stream.insert(stream.end(), main.begin(), main.end());
  append_terminator(stream);
  bytes file = test::minimal_linux_launcher();
  const std::string magic(settings_block_magic, sizeof settings_block_magic);
  const auto settings = std::search(file.begin(), file.end(), magic.begin(), magic.end()) - file.begin();
  // Sets by hand what build would have patched: without it the settings block would not say that
  // the main is a program.
  file[static_cast<std::size_t>(settings) + offsetof(settings_block, main_kind)] = main_kind_program;
  const bytes block = test::block_of_stream(stream);
  // Made before the block is appended, because file.size() must still be the launcher's length,
  // which is the block's offset.
  const bytes trailer = elf::trailer({file.size(), block.size()}, linux_machine::x86_64);
  file.insert(file.end(), block.begin(), block.end());
  file.insert(file.end(), trailer.begin(), trailer.end());
  test::write_file(image, file);
  const test::run_result run = quarne_pack({"verify", image.string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("the main: an ELF executable for aarch64 in an image for x86-64"), std::string::npos) << run.err;
}

// A hand-made image whose link entry points out of the folder and whose next
// entry lies below the link: extract refuses it and writes nothing.
TEST_F(LinuxPack, ExtractNeverWritesThroughALinkEntry) {
  // The folder really exists, so a write through the link would succeed and leave something for
  // the last check to find.
  const fs::path outside = scratch / "outside";
  fs::create_directories(outside);
  bytes stream;
  const bytes main = script("exit 0\n");
  append_entry_header(stream, u"run.sh", main.size(), entry_flag_executable);
  stream.insert(stream.end(), main.begin(), main.end());
  const std::string target = outside.string();
  // The content of a link entry is its target, so the size in the header is the length of that
  // path.
  append_entry_header(stream, u"out", target.size(), entry_flag_link);
  stream.insert(stream.end(), target.begin(), target.end());
  // Its parent folder is the name of the link just before it; an extract that followed the link
  // would write planted.txt into outside.
  append_entry(stream, u"out\\planted.txt", test::text_bytes("planted"));
  append_terminator(stream);
  bytes file = test::minimal_linux_launcher();
  const bytes block = test::block_of_stream(stream);
  const bytes trailer = elf::trailer({file.size(), block.size()}, linux_machine::x86_64);
  file.insert(file.end(), block.begin(), block.end());
  file.insert(file.end(), trailer.begin(), trailer.end());
  test::write_file(image, file);

  const test::run_result run = quarne_pack({"extract", image.string(), (scratch / "x").string()});
  EXPECT_EQ(run.exit_code, 1);
  // Entries count from 1: run.sh, out, and then the planted file.
  EXPECT_NE(run.err.find("entry 3 'out/planted.txt': a folder in its path is a file written before"), std::string::npos)
      << run.err;
  // The output folder must not exist either, although run.sh came first and was fine by itself.
  EXPECT_FALSE(fs::exists(scratch / "x"));
  EXPECT_TRUE(fs::is_empty(outside));
}

}  // namespace
