// What `make install` puts in a tree and `make package` in the .deb, and
// that the installed tree works: quarne-pack finds its launcher there, the man
// pages say what --help says, bash completes from it, and a user's own mingw
// project packs its DLL through find_package(QuarneOnefile) into an .exe that
// runs under Wine and is packed again exactly when an input changes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/host_support.h"

namespace fs = std::filesystem;
using namespace quarne;

namespace {

// Every file of an installed tree, below its prefix.
const std::vector<std::string> installed_files = {
    "bin/quarne-pack",
    "lib/cmake/QuarneOnefile/QuarneOnefileConfig.cmake",
    "lib/cmake/QuarneOnefile/QuarneOnefileConfigVersion.cmake",
    "lib/cmake/QuarneOnefile/QuarneOnefileStage.cmake",
    "share/bash-completion/completions/quarne-pack",
    "share/man/man1/quarne-pack-build.1",
    "share/man/man1/quarne-pack-deps.1",
    "share/man/man1/quarne-pack-extract.1",
    "share/man/man1/quarne-pack-list.1",
    "share/man/man1/quarne-pack-selftest.1",
    "share/man/man1/quarne-pack-sign.1",
    "share/man/man1/quarne-pack-verify.1",
    "share/man/man1/quarne-pack.1",
    "share/quarne-onefile/quarne-launcher-linux",
    "share/quarne-onefile/quarne-launcher-linux-aarch64",
    "share/quarne-onefile/quarne-launcher.exe",
    "share/quarne-onefile/quarne-pack.exe",
};

// Lists whatever is not a folder, by its path relative to folder. The iterator gives no fixed
// order, so the result is sorted; installed_files is written in that same byte order ('-' before
// '.'), which lets the two be compared directly.
std::vector<std::string> files_below(const fs::path& folder) {
  std::vector<std::string> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder))
    if (!e.is_directory()) files.push_back(e.path().lexically_relative(folder).string());
  std::sort(files.begin(), files.end());
  return files;
}

// Splits at any run of white space, so line breaks and indentation do not count: "a  b\n c" gives
// a, b, c. Text without words gives an empty vector.
std::vector<std::string> words_of(const std::string& text) {
  std::istringstream in(text);
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// A newline at the end adds no empty line: "a\nb\n" gives a and b, and so does "a\nb".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Which file a path names now: packing again replaces the file by renaming.
struct file_identity {
  // The inode alone is not enough, since a file system may give a freed number to the next file;
  // the time tells such a pair apart.
  ino_t inode;
  std::int64_t modified_ns;
  bool operator==(const file_identity&) const = default;
};

// Throws when the file is missing instead of returning an empty identity, so that two failed
// lookups can never compare equal. The time is counted in nanoseconds: 2 s and 5 ns give
// 2000000005.
file_identity identity_of(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) throw std::runtime_error("cannot stat " + path.string());
  return {status.st_ino, std::int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec};
}

// One tree for every test, installed as `make install PREFIX=/opt/quarne
// DESTDIR=...` does it, and removed at the end.
class installed_tree : public ::testing::Environment {
 public:
  // CMake puts DESTDIR in front of the prefix, so the files land in <scratch>/opt/quarne while the
  // install itself is told /opt/quarne. A file that relied on that absolute prefix would therefore
  // not work in these tests. A fatal failure here keeps googletest from running the tests at all.
  void SetUp() override {
    root_ = std::make_unique<test::scratch_folder>();
    const test::run_result run = test::run_program({QUARNE_CMAKE, "--install", QUARNE_HOST_BUILD, "--prefix", "/opt/quarne"},
                                                   {"DESTDIR=" + root_->path().string()});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  }
  // Releases the folder while googletest is still running, not at the destruction of static
  // objects.
  void TearDown() override { root_.reset(); }
  // Valid only between SetUp and TearDown, as root_ is null outside them.
  static fs::path prefix() { return root_->path() / "opt/quarne"; }

 private:
  // Static, so that the fixture can ask for the prefix without holding the environment object,
  // which googletest owns.
  static inline std::unique_ptr<test::scratch_folder> root_;
};
::testing::Environment* const installed = ::testing::AddGlobalTestEnvironment(new installed_tree);

// Each test gets a scratch folder of its own, but all share the one installed tree. A test must
// write only into scratch: a file added below prefix would fail HoldsEveryFileInItsPlace,
// depending on the order of the tests.
class InstalledTree : public ::testing::Test {
 protected:
  // Runs the installed program by its full path, so the PATH plays no part in which quarne-pack is
  // tested.
  test::run_result pack(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {(prefix / "bin/quarne-pack").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_program(argv);
  }

  // Read when the fixture is constructed, which googletest does for each test after the
  // environment's SetUp.
  const fs::path prefix = installed_tree::prefix();
  test::scratch_folder scratch;
};

TEST_F(InstalledTree, HoldsEveryFileInItsPlace) {
  // Comparing the whole lists also catches a file that is installed but not expected, so a new
  // installed file needs a line in installed_files.
  EXPECT_EQ(files_below(prefix), installed_files);
  EXPECT_TRUE((fs::status(prefix / "bin/quarne-pack").permissions() & fs::perms::others_exec) != fs::perms::none);
}

TEST_F(InstalledTree, SaysItsVersion) {
  const test::run_result run = pack({"--version"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "quarne-pack " QUARNE_VERSION "\n");
}

// Both packers, where they are installed and without --launcher, pack an
// image that verifies, and the Linux one a Linux image for each machine; a quarne-pack with no launcher near it says where it
// looked.
TEST_F(InstalledTree, PackersFindTheirLauncherImage) {
  // The command holds the words that start the packer, to which the build arguments are appended;
  // under_wine decides how paths among those arguments are spelled.
  struct packer_case {
    const char* what;
    std::vector<std::string> command;
    bool under_wine;
  };
  const std::vector<packer_case> cases = {
      {"Linux", {(prefix / "bin/quarne-pack").string()}, false},
      {"Windows", {QUARNE_WINE_RUN, (prefix / "share/quarne-onefile/quarne-pack.exe").string()}, true},
  };
  for (const packer_case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path image = scratch / (std::string(c.what) + ".exe");
    // A Windows program needs Windows paths in its arguments. Only the arguments are translated:
    // the checks below run natively and use the host's path of the same image.
    auto path = [&](const fs::path& p) { return c.under_wine ? test::wine_path(p) : p.string(); };
    std::vector<std::string> argv = c.command;
    argv.insert(argv.end(), {"build", path(QUARNE_EXAMPLE_APP), "--main", "hello.dll", "-o", path(image)});
    const test::run_result built = test::run_program(argv);
    // The error text is cut to 2000 characters, which bounds the failure message however much Wine
    // prints.
    ASSERT_EQ(built.exit_code, 0) << built.err.substr(0, 2000);
    // Both images are judged by the one packer QUARNE_PACK names, not by the packer that made
    // them.
    const test::run_result verified = test::run_program({QUARNE_PACK, "verify", image.string()});
    EXPECT_EQ(verified.exit_code, 0) << verified.err;
  }

  // The installed packer finds each Linux launcher in the same place: a
  // "#!" script's image for each machine.
  const fs::path script_app = scratch / "script_app";
  const std::string script = "#!/bin/sh\nexit 0\n";
  test::write_file(script_app / "run.sh", bytes(script.begin(), script.end()));
  fs::permissions(script_app / "run.sh", fs::perms(0755));
  // A script has no machine of its own, unlike an ELF file, so --arch alone decides which of the
  // two launchers is needed here.
  for (const std::string arch : {"x86-64", "aarch64"}) {
    SCOPED_TRACE(arch);
    const fs::path image = scratch / ("script-" + arch + ".run");
    const test::run_result built =
        pack({"build", script_app.string(), "--main", "run.sh", "--arch", arch, "-o", image.string(), "-q"});
    ASSERT_EQ(built.exit_code, 0) << built.err;
    EXPECT_NE(pack({"list", image.string()}).out.find("architecture:      " + arch + "\n"), std::string::npos);
  }

  // A copy of the program alone, in a bin folder with no launcher beside it and no share folder
  // next to it, so both places it looks in are empty.
  const fs::path elsewhere = scratch / "elsewhere";
  fs::create_directories(elsewhere / "bin");
  fs::copy_file(prefix / "bin/quarne-pack", elsewhere / "bin/quarne-pack");
  const test::run_result lost = test::run_program({(elsewhere / "bin/quarne-pack").string(), "build",
                                                   QUARNE_EXAMPLE_APP, "--main", "hello.dll", "-o",
                                                   (scratch / "lost.exe").string()});
  EXPECT_EQ(lost.exit_code, 1);
  // The whole message is compared, with the second path already resolved: elsewhere/share/..., not
  // elsewhere/bin/../share/....
  EXPECT_EQ(lost.err, "quarne-pack build: no launcher image at " + (elsewhere / "bin/quarne-launcher.exe").string() +
                          " or " + (elsewhere / "share/quarne-onefile/quarne-launcher.exe").string() +
                          "; give --launcher IMAGE\n");
  EXPECT_FALSE(fs::exists(scratch / "lost.exe"));
}

// Each page, as groff renders it, carries every word of the command's --help
// in the same order: the pages cannot lose or reorder what the help says.
TEST_F(InstalledTree, ManPagesSayWhatHelpSays) {
  // The commands come from the main help, so a command added there is checked for its page as
  // well. The empty string stands for the program itself and its page quarne-pack.1.
  const test::run_result main_help = pack({"--help"});
  ASSERT_EQ(main_help.exit_code, 0);
  std::vector<std::string> commands = {""};
  // "usage:" and the six spaces are equally wide, so the pattern fits the first usage line and
  // those aligned below it. Only lower-case letters count as a command, which leaves out a line
  // such as "quarne-pack --help".
  const std::regex command_line(R"(^(?:usage:|      ) quarne-pack ([a-z]+) )");
  for (const std::string& line : lines_of(main_help.out))
    if (std::smatch m; std::regex_search(line, m, command_line)) commands.push_back(m[1]);
  // Seven commands and the empty one. Without this check, a help text whose layout no longer fits
  // the pattern would leave only the main page tested.
  ASSERT_EQ(commands.size(), 8u) << main_help.out;

  for (const std::string& command : commands) {
    SCOPED_TRACE("quarne-pack " + command);
    const fs::path page = prefix / "share/man/man1" / ("quarne-pack" + (command.empty() ? "" : "-" + command) + ".1");
    const test::run_result help = command.empty() ? pack({"--help"}) : pack({command, "--help"});
    // -ww turns on all of groff's warnings, which the check of standard error relies on. The
    // options after -P go to the terminal driver and turn off colour escapes and overstriking for
    // bold and underline; otherwise words would hold control characters and not match the help.
    const test::run_result rendered =
        test::run_program({QUARNE_GROFF, "-man", "-Tascii", "-ww", "-P-c", "-P-b", "-P-u", page.string()});
    ASSERT_EQ(rendered.exit_code, 0) << rendered.err;
    EXPECT_EQ(rendered.err, "");  // no roff warnings

    std::vector<std::string> expected = words_of(help.out);
    ASSERT_EQ(expected.front(), "usage:");  // the page's SYNOPSIS heading stands for it
    expected.erase(expected.begin());
    const std::vector<std::string> page_words = words_of(rendered.out);
    // The page may say more than the help, so each word is searched for from just behind the
    // previous match. Help "a b a" fits a page "a x b y a" but not "a b", as its second a must
    // come after the b.
    auto at = page_words.begin();
    for (std::size_t i = 0; i < expected.size(); ++i) {
      at = std::find(at, page_words.end(), expected[i]);
      if (at == page_words.end()) {
        ADD_FAILURE() << "help word " << i << " '" << expected[i] << "' is missing from " << page
                      << " after the words before it\n" << rendered.out;
        // The search is at the end, so stepping on would leave the vector's range, and every later
        // word would be reported missing too.
        break;
      }
      ++at;
    }
  }
}

// What bash offers after the words typed so far (the last is the one being
// completed), with the completion file loaded and the tree's bin on PATH.
TEST_F(InstalledTree, BashCompletesCommandsAndTheirOptions) {
  struct completion_case {
    std::vector<std::string> words;
    std::vector<std::string> offered;  // sorted
  };
  // Each case completes the last of its words, so an empty last word asks for everything that fits
  // at that place.
  const std::vector<completion_case> cases = {
      {{"quarne-pack", ""}, {"--help", "--version", "build", "deps", "extract", "list", "selftest", "sign", "verify"}},
      {{"quarne-pack", "ve"}, {"verify"}},
      {{"quarne-pack", "selftest", "-"}, {"--help", "--launcher"}},
      {{"quarne-pack", "build", "--sign-"}, {"--sign-cert", "--sign-key", "--sign-pass-file"}},
      {{"quarne-pack", "sign", "IMAGE", "-"}, {"--cert", "--help", "--key", "--output", "--pass-file", "-o"}},
      {{"quarne-pack", "list", "--"}, {"--help", "--json"}},
      {{"quarne-pack", "extract", "image.exe", ""}, {}},  // file names, bash's own
  };
  const fs::path completion = prefix / "share/bash-completion/completions/quarne-pack";
  for (const completion_case& c : cases) {
    std::string words;
    // The quotes keep an empty word as an element of the bash array; unquoted it would vanish and
    // shift the index of the word being completed. The words must hold no single quote themselves.
    for (const std::string& w : c.words) words += " '" + w + "'";
    SCOPED_TRACE(words);
    // Sets by hand what bash sets before it calls a completion function, then prints the
    // function's answer. COMP_CWORD counts from zero: for quarne-pack and ve it is 1.
    const std::string script = "source '" + completion.string() + "'; COMP_WORDS=(" + words +
                               "); COMP_CWORD=" + std::to_string(c.words.size() - 1) +
                               "; _quarne_pack; printf '%s\\n' \"${COMPREPLY[@]}\" | sort";
    const test::run_result run =
        test::run_program({"/bin/bash", "-c", script}, {"PATH=" + (prefix / "bin").string() + ":/usr/bin:/bin"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // With nothing offered, printf still prints one empty line; splitting into words turns that
    // into the empty list the last case expects.
    std::vector<std::string> offered = words_of(run.out);
    EXPECT_EQ(offered, c.offered);
  }
}

// The user's project (tests/install/greeter): configured with the mingw
// toolchain, it finds the package, packs greeter_app.exe (a DLL main) and
// greeter_tool_app.exe (a program main), which run; a
// second build packs nothing, a changed data file or option packs again.
TEST_F(InstalledTree, UserProjectPacksItsDllAndPacksAgainOnlyOnChange) {
  // The project is copied because the test rewrites one of its data files.
  const fs::path source = scratch / "greeter", build = scratch / "greeter-build";
  fs::copy(fs::path(QUARNE_USER_PROJECTS) / "greeter", source, fs::copy_options::recursive);
  // Each call configures the same build folder, so a later call updates the existing project, and
  // only the version can differ between calls.
  auto configure = [&](const std::string& version) {
    const test::run_result configured = test::run_program(
        {QUARNE_CMAKE, "-S", source.string(), "-B", build.string(), "-DCMAKE_TOOLCHAIN_FILE=" QUARNE_MINGW_TOOLCHAIN,
         "-DCMAKE_PREFIX_PATH=" + prefix.string(), "-DCMAKE_BUILD_TYPE=Release", "-DGREETER_VERSION=" + version});
    EXPECT_EQ(configured.exit_code, 0) << configured.out << configured.err;
  };
  auto build_once = [&] {
    const test::run_result built = test::run_program({QUARNE_CMAKE, "--build", build.string()});
    EXPECT_EQ(built.exit_code, 0) << built.out << built.err;
  };
  const fs::path exe = build / "greeter_app.exe";

  configure("1.2.3.4");
  build_once();
  // One argument with a space in it shows that it reaches the DLL's main as one. The exit code 3
  // differs from the tool's 4 below, so neither program can pass for the other.
  test::run_result run = test::run_under_wine(exe, {"two words"});
  EXPECT_EQ(run.exit_code, 3) << run.err;
  EXPECT_EQ(run.out, "notes: packed beside the DLL\nmessage: hello from the data folder\nargument: two words\n");
  const test::run_result listing = test::run_program({QUARNE_PACK, "list", exe.string()});
  EXPECT_NE(listing.out.find("Example Ltd"), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find("1.2.3.4"), std::string::npos) << listing.out;

  // An executable target packs as a program main and runs as itself.
  run = test::run_under_wine(build / "greeter_tool_app.exe", {"two words"});
  EXPECT_EQ(run.exit_code, 4) << run.err;
  EXPECT_EQ(run.out, "tool notes: packed beside the DLL\nargument: two words\n");

  // Taken after the first build, as the mark that a build with nothing to do must leave in place.
  const file_identity first = identity_of(exe);
  build_once();
  EXPECT_EQ(identity_of(exe), first) << "a build without changes packed again";

  const std::string changed = "changed";
  test::write_file(source / "data/message.txt", bytes(changed.begin(), changed.end()));
  build_once();
  EXPECT_NE(identity_of(exe), first) << "a changed data file was not packed";
  // Running it shows that the new text is inside, not merely that the file was replaced.
  run = test::run_under_wine(exe);
  EXPECT_EQ(run.out, "notes: packed beside the DLL\nmessage: changed\n");

  // The mark is taken anew, since the changed data file has just replaced the image.
  const file_identity second = identity_of(exe);
  // Configuring with the same values writes the build system again, which must not count as a
  // changed input.
  configure("1.2.3.4");
  build_once();
  EXPECT_EQ(identity_of(exe), second) << "configuring again packed again";
  configure("2.0.0.0");
  build_once();
  EXPECT_NE(test::run_program({QUARNE_PACK, "list", exe.string()}).out.find("2.0.0.0"), std::string::npos)
      << "a changed option was not packed";
}

// Calls that quarne_add_onefile refuses while configuring, with why.
TEST_F(InstalledTree, QuarneAddOnefileRefusesBadCalls) {
  // The call is CMake code handed to the bad_calls project in the variable CALL; the message is
  // what must follow "quarne_add_onefile(x): ".
  struct call_case {
    std::string call;
    std::string message;
  };
  fs::create_directories(scratch / "a");
  fs::create_directories(scratch / "b");
  const std::string a = (scratch / "a").string(), b = (scratch / "b").string();
  // In the staging case this test creates neither notes.txt nor Notes.TXT: the clash is to be
  // found from the names alone, which differ only in case.
  const std::vector<call_case> cases = {
      {"quarne_add_onefile(x app BOGUS 1)", "unknown arguments: BOGUS;1"},
      {"quarne_add_onefile(x nothing)", "'nothing' is not a target"},
      {"quarne_add_onefile(x archive)", "'archive' is a STATIC_LIBRARY, not a DLL (add_library(... SHARED)) or a program (add_executable)"},
      {"quarne_add_onefile(x app TARGET_SPEC t CACHED)", "give TARGET_SPEC or CACHED, not both"},
      {"quarne_add_onefile(x app SIGN_CERT c.pem)", "SIGN_CERT without SIGN_KEY"},
      {"quarne_add_onefile(x app FILES " + a + "/notes.txt DIRECTORIES " + b + "/Notes.TXT)",
       "two inputs would be staged as 'Notes.TXT'"},
      {"quarne_add_onefile(x app DIRECTORIES " + a + "/missing)", a + "/missing is not a folder"},
      {"quarne_add_onefile(x app FILES " + a + ")", a + " is a folder; list it under DIRECTORIES"},
  };
  // Numbers the build folders (bad0, bad1, ...), so that no case starts with the CMake cache of
  // the one before.
  int n = 0;
  for (const call_case& c : cases) {
    SCOPED_TRACE(c.call);
    const test::run_result run = test::run_program(
        {QUARNE_CMAKE, "-S", std::string(QUARNE_USER_PROJECTS) + "/bad_calls", "-B",
         (scratch / ("bad" + std::to_string(n++))).string(), "-DCMAKE_PREFIX_PATH=" + prefix.string(), "-DCALL=" + c.call});
    EXPECT_EQ(run.exit_code, 1) << run.out;
    // CMake wraps the message's lines.
    std::string message;
    // One blank after every word undoes the wrapping wherever it fell, so the expected messages
    // must hold single blanks only.
    for (const std::string& word : words_of(run.err)) message += word + " ";
    EXPECT_NE(message.find("quarne_add_onefile(x): " + c.message), std::string::npos) << run.err;
  }
}

// The .deb that `make package` makes: the installed tree under /usr, and the
// packages of the libraries quarne-pack links, as dpkg-shlibdeps finds them.
TEST(DebianPackage, HoldsTheTreeAndDeclaresWhatItNeeds) {
  test::scratch_folder scratch;
  // -B sends the package into the scratch folder, away from the build tree.
  const test::run_result made =
      test::run_program({QUARNE_CPACK, "--config", std::string(QUARNE_HOST_BUILD) + "/CPackConfig.cmake", "-B",
                         scratch.path().string()});
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  // The architecture is part of the package's file name and depends on the machine that runs the
  // test, so dpkg is asked for it.
  const test::run_result arch = test::run_program({"/usr/bin/dpkg", "--print-architecture"});
  const fs::path deb = scratch / ("quarne-onefile_" QUARNE_VERSION "_" + words_of(arch.out).at(0) + ".deb");
  ASSERT_TRUE(fs::is_regular_file(deb)) << made.out;

  const test::run_result contents = test::run_program({QUARNE_DPKG_DEB, "-c", deb.string()});
  ASSERT_EQ(contents.exit_code, 0) << contents.err;
  std::vector<std::string> files;
  for (const std::string& line : lines_of(contents.out)) {
    const std::vector<std::string> fields = words_of(line);
    // Mode, owner, size, date, time and path. A symbolic link adds "->" and its target, so it
    // would fail here, as would a path with a space.
    ASSERT_EQ(fields.size(), 6u) << line;
    if (fields[0][0] == 'd') continue;
    ASSERT_EQ(fields[5].rfind("./usr/", 0), 0u) << line;
    // Drops the six characters of "./usr/", so that "./usr/bin/quarne-pack" becomes
    // "bin/quarne-pack" as in installed_files.
    files.push_back(fields[5].substr(6));
    if (files.back() == "bin/quarne-pack") {
      EXPECT_EQ(fields[0], "-rwxr-xr-x");
    }
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, installed_files);

  auto field = [&](const std::string& name) {
    const test::run_result run = test::run_program({QUARNE_DPKG_DEB, "-f", deb.string(), name});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // Drops the newline at the end. For empty output find_last_not_of gives npos, and npos + 1 is
    // 0, so the result is empty.
    return run.out.substr(0, run.out.find_last_not_of('\n') + 1);
  };
  EXPECT_EQ(field("Package"), "quarne-onefile");
  EXPECT_EQ(field("Version"), QUARNE_VERSION);
  std::set<std::string> depends;
  // Takes out version conditions and commas, as the versions depend on the machine that builds:
  // "libc6 (>= 2), libzstd1" leaves libc6 and libzstd1. The set makes their order irrelevant.
  for (std::string item : words_of(std::regex_replace(field("Depends"), std::regex(R"(\([^)]*\)|,)"), " ")))
    depends.insert(item);
  EXPECT_EQ(depends, (std::set<std::string>{"libc6", "libgcc-s1", "libstb0", "libstdc++6", "libzstd1"}));
  EXPECT_EQ(field("Recommends"), "osslsigncode");
}

}  // namespace
