// Images of programs nobody here wrote, Debian's as installed, run where the
// build machine's libraries are not: portable images (--portable) in an
// empty root and in a musl root (tests/linux/run_in_root), each run's output
// compared byte for byte with the program's own run on this machine; a
// non-portable image in the empty root, which names the loader it lacks;
// and an image with the libraries brought in (--bundle-deps), whose
// programs find them while the programs they start do not see them.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

struct finished {
  int code = -1;
  std::string out, err;
};

// Runs argv (argv[0] a path) with input on its standard input; captures its output.
finished run(const std::vector<std::string>& argv, const std::string& input = "") {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Inputs here are small: written whole before the output is read.
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {}
  close(in[1]);
  finished f;
  for (auto [fd, text] : {std::pair{out[0], &f.out}, std::pair{err[0], &f.err}}) {
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) text->append(buffer, static_cast<size_t>(got));
    close(fd);
  }
  int status = 0;
  waitpid(child, &status, 0);
  f.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return f;
}

class Portable : public ::testing::Test {
 protected:
  fs::path scratch;
  void SetUp() override {
    scratch = fs::path(QUARNE_SCRATCH_ROOT) /
              ("portable." + std::to_string(getpid()) + "." + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(scratch);
    fs::create_directories(scratch);
  }
  void TearDown() override { fs::remove_all(scratch); }

  // A folder with these programs (from the host) in bin/, and what else.
  fs::path folder_of(const std::vector<std::string>& programs) {
    const fs::path folder = scratch / "app";
    fs::create_directories(folder / "bin");
    for (const std::string& p : programs) fs::copy_file(p, folder / "bin" / fs::path(p).filename());
    return folder;
  }
  fs::path pack(const fs::path& folder, const std::string& main, const std::vector<std::string>& options,
                const std::string& name) {
    const fs::path image = scratch / name;
    std::vector<std::string> argv = {QUARNE_PACK, "build", folder.string(), "--main", main, "-o", image.string(),
                                     "-q", "--level", "1"};
    argv.insert(argv.end(), options.begin(), options.end());
    const finished built = run(argv);
    EXPECT_EQ(built.code, 0) << built.err;
    return image;
  }
  finished in_root(const std::string& kind, const fs::path& image, const std::vector<std::string>& arguments,
                   const std::string& input = "") {
    std::vector<std::string> argv = {QUARNE_RUN_IN_ROOT, kind, image.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run(argv, input);
  }

  // The image run here, in the empty root and in the musl root gives what
  // the program gives run here.
  void expect_same_everywhere(const fs::path& image, const std::string& program, const std::vector<std::string>& arguments,
                              const std::string& input = "") {
    std::vector<std::string> native = {program};
    native.insert(native.end(), arguments.begin(), arguments.end());
    const finished expected = run(native, input);
    ASSERT_EQ(expected.code, 0) << expected.err;
    std::vector<std::string> packed = {image.string()};
    packed.insert(packed.end(), arguments.begin(), arguments.end());
    const finished here = run(packed, input);
    EXPECT_EQ(here.code, 0) << here.err;
    EXPECT_EQ(here.out, expected.out);
    for (const char* kind : {"empty", "musl"}) {
      SCOPED_TRACE(kind);
      const finished there = in_root(kind, image, arguments, input);
      EXPECT_EQ(there.code, 0) << there.err;
      EXPECT_EQ(there.out, expected.out);
      EXPECT_EQ(there.err, expected.err);
    }
  }
};

// Its C extensions, a subprocess of sys.executable, its library folder found
// from its executable, and what the programs it starts see of the library path.
constexpr const char* python_script = R"py(import sys, os, subprocess, ssl, sqlite3, lzma, hashlib
print(sys.version_info[:2], os.path.basename(sys.executable), os.path.isfile(os.path.join(sys.prefix, "lib", "python3.11", "os.py")))
print(ssl.OPENSSL_VERSION.split()[0], hashlib.sha256(b"quarne").hexdigest()[:16])
print(sqlite3.connect(":memory:").execute("select 6 * 7, sqlite_version() > '3'").fetchone())
print(lzma.decompress(lzma.compress(b"portable" * 100))[:8])
child = subprocess.run([sys.executable, "-c", "import sys, ssl, sqlite3; print('child', sys.argv[1:], ssl.HAS_SNI)", "a b"],
                       capture_output=True, text=True)
print(child.stdout.strip(), child.returncode, repr(child.stderr))
print("LD_LIBRARY_PATH" in os.environ, sys.stdin.read().strip())
sys.exit(3 if len(sys.argv) > 1 else 0)
)py";

TEST_F(Portable, PythonRunsInAnEmptyRootAndOnMusl) {
  const fs::path folder = folder_of({"/usr/bin/python3.11"});
  fs::create_directories(folder / "lib");
  fs::copy("/usr/lib/python3.11", folder / "lib" / "python3.11", fs::copy_options::recursive);
  // Another Python's packages are no part of this one.
  fs::remove_all(folder / "lib" / "python3.11" / "dist-packages");
  const fs::path image = pack(folder, "bin/python3.11", {"--portable"}, "python.run");
  expect_same_everywhere(image, "/usr/bin/python3.11", {"-c", python_script}, "from stdin\n");
  // The exit code comes back too.
  EXPECT_EQ(in_root("empty", image, {"-c", python_script, "x"}).code, 3);
}

TEST_F(Portable, SqliteAndJqRunInAnEmptyRootAndOnMusl) {
  const fs::path sqlite = pack(folder_of({"/usr/bin/sqlite3"}), "bin/sqlite3", {"--portable"}, "sqlite3.run");
  expect_same_everywhere(sqlite, "/usr/bin/sqlite3",
                         {":memory:", "create table t(a); insert into t values (1), (2); select sum(a), json_array(1, 'x') from t;"});
  fs::remove_all(scratch / "app");
  const fs::path jq = pack(folder_of({"/usr/bin/jq"}), "bin/jq", {"--portable"}, "jq.run");
  expect_same_everywhere(jq, "/usr/bin/jq", {"-c", "[.[] | test(\"^q\")], (map(length) | add)"}, "[\"quarne\", \"onefile\"]\n");

  // A reused folder (--cached, under $HOME/.cache made in the root) holds the loader's path as well.
  const fs::path cached = pack(scratch / "app", "bin/jq", {"--portable", "--cached"}, "jq-cached.run");
  EXPECT_EQ(in_root("empty", cached, {"-n", "-c", "[1, 2] | add"}).out, "3\n");

  // list and verify show what was brought in and that the loader is there.
  const finished listed = run({QUARNE_PACK, "list", jq.string()});
  for (const char* line : {"  bin/jq (executable) (starts through the packed loader)\n",
                           "  .qlibs/ld-linux-x86-64.so.2 (executable) (brought in)\n", "  .qlibs/libjq.so.1 (brought in)\n",
                           "  .qlibs/libonig.so.5 (brought in)\n", "  .qlibs/libc.so.6 (brought in)\n"})
    EXPECT_NE(listed.out.find(line), std::string::npos) << line << listed.out;
  const finished verified = run({QUARNE_PACK, "verify", jq.string()});
  EXPECT_EQ(verified.code, 0) << verified.err;
  EXPECT_NE(verified.out.find("  portable: 1 program starts through the packed loader .qlibs/ld.so, an "
                              "executable entry\n"),
            std::string::npos)
      << verified.out;
}

// Without --portable the loader and the C library are the host's: the
// empty root lacks them, and the launcher names the loader; a root with
// only the C library family runs the image whose other libraries it brings.
TEST_F(Portable, WithoutPortableTheHostsCLibraryIsUsed) {
  const fs::path folder = folder_of({"/usr/bin/jq"});
  const fs::path plain = pack(folder, "bin/jq", {}, "plain.run"), bundled = pack(folder, "bin/jq", {"--bundle-deps"}, "bundled.run");
  for (const fs::path& image : {plain, bundled}) {
    SCOPED_TRACE(image.filename().string());
    const finished run_there = in_root("empty", image, {"-n", "1"});
    EXPECT_EQ(run_there.code, 127);  // a program not found, as a shell says
    EXPECT_EQ(run_there.out, "");
    EXPECT_EQ(run_there.err, "Error, the program's loader '/lib64/ld-linux-x86-64.so.2' is not on this system; pack "
                             "it with --portable to take it along.\n");
  }
  // A script's interpreter is named the same way; the musl root has one.
  fs::remove_all(folder);
  fs::create_directories(folder);
  {
    std::FILE* script = std::fopen((folder / "run.sh").c_str(), "w");
    std::fputs("#!/bin/sh\necho \"script $#\"\n", script);
    std::fclose(script);
  }
  const fs::path script = pack(folder, "run.sh", {}, "script.run");
  const finished no_shell = in_root("empty", script, {});
  EXPECT_EQ(no_shell.code, 127);
  EXPECT_EQ(no_shell.err, "Error, the script's interpreter '/bin/sh' is not on this system.\n");
  EXPECT_EQ(in_root("musl", script, {"a", "b"}).out, "script 2\n");

  const std::vector<std::string> arguments = {"-n", "-c", "[1, 2] | add"};
  EXPECT_EQ(in_root("glibc", bundled, arguments).out, "3\n");
  const finished lacking = in_root("glibc", plain, arguments);
  EXPECT_EQ(lacking.code, 127);
  EXPECT_NE(lacking.err.find("libjq.so.1: cannot open shared object file"), std::string::npos) << lacking.err;
}

// A library of the folder with a DT_RUNPATH of its own does not inherit the
// program's DT_RPATH: brought-in libraries it needs (here the C++ runtime,
// which the glibc root lacks) are found because it gets the bundled folder too.
TEST_F(Portable, AFolderLibraryWithARunPathFindsTheBroughtInLibraries) {
  const fs::path folder = scratch / "app", sources = scratch / "sources";
  fs::create_directories(folder / "lib");
  fs::create_directories(sources);
  const auto write = [](const fs::path& path, const char* text) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    std::fputs(text, file);
    std::fclose(file);
  };
  write(sources / "one.cpp", "#include <string>\nextern \"C\" int one() { return static_cast<int>(std::to_string(42).size()); }\n");
  write(sources / "main.cpp", "#include <cstdio>\nextern \"C\" int one();\nint main() { std::printf(\"%d\\n\", one()); }\n");
  for (const std::vector<std::string>& step : std::vector<std::vector<std::string>>{
           {QUARNE_GXX, "-shared", "-fPIC", "-o", (folder / "lib" / "libone.so").string(), (sources / "one.cpp").string(),
            "-Wl,-soname,libone.so", "-Wl,-rpath,$ORIGIN"},
           {QUARNE_GXX, "-o", (folder / "prog").string(), (sources / "main.cpp").string(), "-x", "none",
            (folder / "lib" / "libone.so").string(), "-Wl,-rpath,$ORIGIN/lib", "-static-libstdc++", "-static-libgcc"}}) {
    const finished built = run(step);
    ASSERT_EQ(built.code, 0) << built.err;
  }
  const fs::path image = pack(folder, "prog", {"--bundle-deps"}, "prog.run");
  const finished ran = in_root("glibc", image, {});
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.out, "2\n");
}

// Debian's arm64 python3.11, packed portable on this machine from the
// arm64 root scripts/fetch-arm64-sysroot unpacks (--deps-path names it):
// under qemu-user, through binfmt_misc and without QEMU_LD_PREFIX, it
// needs nothing of an arm64 system.
TEST_F(Portable, AnAarch64PythonPackedFromItsRootNeedsNoArm64System) {
  const fs::path sysroot = QUARNE_ARM64_SYSROOT;
  std::ifstream binfmt("/proc/sys/fs/binfmt_misc/qemu-aarch64");
  std::string state;
  if (!(binfmt >> state) || state != "enabled") GTEST_SKIP() << "binfmt_misc cannot start aarch64 programs here";
  if (!fs::exists(sysroot / "usr/bin/python3.11")) GTEST_SKIP() << "no arm64 python3.11 at " << sysroot;
  const fs::path folder = scratch / "app";
  fs::create_directories(folder / "bin");
  fs::create_directories(folder / "lib");
  fs::copy_file(sysroot / "usr/bin/python3.11", folder / "bin/python3.11");
  fs::copy(sysroot / "usr/lib/python3.11", folder / "lib/python3.11", fs::copy_options::recursive);
  const fs::path image = pack(folder, "bin/python3.11", {"--portable", "--deps-path", sysroot.string()}, "arm.run");
  unsetenv("QEMU_LD_PREFIX");
  const finished ran = run({image.string(), "-c", "import platform, json, sys; print(platform.machine(), json.dumps([1]), "
                                                  "sys.executable.endswith('/bin/python3.11'))"});
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.out, "aarch64 [1] True\n");
  EXPECT_NE(run({QUARNE_PACK, "list", image.string()}).out.find("  .qlibs/ld-linux-aarch64.so.1 (executable) (brought in)\n"),
            std::string::npos);
}

// A "#!" main in a portable image: the program its line names is packed
// (with its libraries and the loader) and the line names it where it is
// unpacked, so the script runs where no such program is.
TEST_F(Portable, AScriptMainTakesItsInterpreterAlong) {
  const fs::path folder = scratch / "app";
  fs::create_directories(folder);
  {
    std::FILE* script = std::fopen((folder / "run.sh").c_str(), "w");
    std::fputs("#!/bin/sh -e\nprintf '%s|' \"$@\"; echo; [ -x \"$0\" ] && echo \"runs as itself\"\n", script);
    std::fclose(script);
  }
  fs::permissions(folder / "run.sh", fs::perms(0755));
  const fs::path image = pack(folder, "run.sh", {"--portable"}, "script.run");
  const std::vector<std::string> arguments = {"a b", "", "c"};
  std::vector<std::string> native = {(folder / "run.sh").string()};
  native.insert(native.end(), arguments.begin(), arguments.end());
  const finished expected = run(native);
  ASSERT_EQ(expected.out, "a b||c|\nruns as itself\n");
  for (const char* kind : {"empty", "musl"}) {
    SCOPED_TRACE(kind);
    const finished there = in_root(kind, image, arguments);
    EXPECT_EQ(there.code, 0) << there.err;
    EXPECT_EQ(there.out, expected.out);
  }
  const finished verified = run({QUARNE_PACK, "verify", image.string()});
  EXPECT_EQ(verified.code, 0) << verified.err;
  EXPECT_NE(verified.out.find("programs start through the packed loader"), std::string::npos) << verified.out;
}

}  // namespace
