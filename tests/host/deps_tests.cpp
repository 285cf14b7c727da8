// `quarne-pack deps` on small folders built here with the compilers the
// project has (g++, mingw-w64, clang with lld for delay-load imports), each
// with the findings the loaders' rules give; and `build`'s warnings and
// --strict-deps on the same folders.
#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <string>
#include <vector>

#include "format/brought_in_list.h"
#include "packer/deps/ld_cache.h"
#include "packer/image/packed_image.h"
#include "packer/pe/image.h"
#include "packer/pe/resource_reader.h"
#include "packer/pe/resource_writer.h"
#include "packer/resources/brought_in_list.h"
#include "tests/host/host_support.h"
#include "tests/support/test_blocks.h"

namespace fs = std::filesystem;
using namespace quarne;

namespace {

constexpr const char* one_source = "extern \"C\" int one() { return 1; }\n";
constexpr const char* main_calling_one = "extern \"C\" int one();\nint main() { return one(); }\n";
constexpr const char* one_needing_two = "extern \"C\" int two();\nextern \"C\" int one() { return two(); }\n";

class Deps : public ::testing::Test {
 protected:
  test::scratch_folder scratch;
  const fs::path app = scratch / "app";
  const fs::path work = scratch / "work";

  void SetUp() override {
    fs::create_directories(app);
    fs::create_directories(work);
  }

  void write(const fs::path& path, const std::string& text) { test::write_file(path, test::text_bytes(text)); }

  // Compiles source (C++) with compiler and the arguments after it into out.
  void compile(const std::string& compiler, const std::string& source, const fs::path& out,
               const std::vector<std::string>& arguments) {
    static int count = 0;
    const fs::path file = work / ("source" + std::to_string(count++) + ".cpp");
    write(file, source);
    fs::create_directories(out.parent_path());
    std::vector<std::string> argv = {compiler, "-o", out.string(), file.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const test::run_result run = test::run_program(argv);
    ASSERT_EQ(run.exit_code, 0) << compiler << ": " << run.err;
  }
  void library(const std::string& name, const std::string& source, std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.begin(), {"-shared", "-fPIC", "-Wl,-soname," + name});
    compile(QUARNE_GXX, source, work / name, arguments);
  }

  // prog needs libone.so, which needs libtwo.so, both in the folder beside it;
  // prog is linked with these options after its libone.
  void chain_of_two(const std::vector<std::string>& main_options) {
    library("libtwo.so", "extern \"C\" int two() { return 2; }\n");
    library("libone.so", one_needing_two, {"-L" + work.string(), "-ltwo"});
    fs::copy_file(work / "libone.so", app / "libone.so");
    fs::copy_file(work / "libtwo.so", app / "libtwo.so");
    std::vector<std::string> options = {"-L" + work.string(), "-lone"};
    options.insert(options.end(), main_options.begin(), main_options.end());
    compile(QUARNE_GXX, main_calling_one, app / "prog", options);
  }
  // The same, but libtwo.so needs libone.so too: each is built against a
  // first libone without it.
  void loop_of_two() {
    library("libone.so", one_source);
    library("libtwo.so", "extern \"C\" int two() { return 2; }\n",
            {"-L" + work.string(), "-Wl,--no-as-needed", "-lone", "-Wl,--as-needed", "-Wl,-rpath,$ORIGIN"});
    library("libone.so", one_needing_two, {"-L" + work.string(), "-ltwo", "-Wl,-rpath,$ORIGIN"});
    fs::copy_file(work / "libone.so", app / "libone.so");
    fs::copy_file(work / "libtwo.so", app / "libtwo.so");
    compile(QUARNE_GXX, main_calling_one, app / "prog", {"-L" + work.string(), "-lone", "-Wl,-rpath,$ORIGIN"});
  }

  test::run_result pack(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {QUARNE_PACK};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return test::run_program(argv);
  }
  std::string deps_json(const std::string& main, std::vector<std::string> more = {}) {
    std::vector<std::string> arguments = {"deps", app.string(), "--main", main, "--json"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    const test::run_result run = pack(arguments);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
  }
};

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// image with its RT_RCDATA resource id's data replaced (the others and the checksum kept right).
bytes with_resource(const bytes& image, std::uint32_t id, std::span<const std::uint8_t> data) {
  std::vector<pe::resource> resources;
  for (const pe::resource_entry& r : pe::read_resources(image, pe::read_layout(image)))
    resources.push_back({static_cast<std::uint16_t>(r.type), static_cast<std::uint16_t>(r.name),
                         static_cast<std::uint16_t>(r.language), r.type == 10 && r.name == id ? data : r.data});
  return pe::write_resources(image, resources);
}

// A finding as report_json writes it: "name" found "where" (its path not compared).
std::string need(const std::string& name, const std::string& where) {
  return "{\"name\": \"" + name + "\", \"where\": \"" + where + "\"";
}

TEST_F(Deps, LinuxFoldersAreWalkedAsTheLoaderSearches) {
  struct folder_case {
    std::string what;
    std::function<void()> make;
    std::string main;
    std::vector<std::string> present;  // findings that must be there
    std::vector<std::string> absent;   // and must not
  };
  const std::vector<folder_case> cases = {
      {"a program with a run path ($ORIGIN) finds its library in the folder",
       [&] {
         library("libone.so", one_source);
         fs::create_directories(app / "lib");
         fs::copy_file(work / "libone.so", app / "lib" / "libone.so");
         compile(QUARNE_GXX, main_calling_one, app / "bin" / "prog", {"-L" + work.string(), "-lone", "-Wl,-rpath,$ORIGIN/../lib"});
       },
       "bin/prog",
       {need("libone.so", "folder"), need("libc.so.6", "host"), "\"highest_c_version\": \"GLIBC_2.34\""},
       {"\"missing\": [\n    {\"name\": \"libone.so\""}},
      {"without a run path the library beside it is not found",
       [&] {
         library("libone.so", one_source);
         fs::copy_file(work / "libone.so", app / "libone.so");
         compile(QUARNE_GXX, main_calling_one, app / "prog", {"-L" + work.string(), "-lone"});
       },
       "prog",
       {need("libone.so", "nowhere"), "{\"name\": \"libone.so\", \"where\": \"nowhere\", \"needed_by\": [\"prog\"]}"},
       {need("libone.so", "folder")}},
      {"a missing library is found nowhere",
       [&] {
         library("libgone.so", one_source);
         compile(QUARNE_GXX, main_calling_one, app / "prog", {"-L" + work.string(), "-lgone", "-Wl,-rpath,$ORIGIN"});
       },
       "prog",
       {need("libgone.so", "nowhere"), "{\"name\": \"libgone.so\", \"where\": \"nowhere\", \"needed_by\": [\"prog\"]}"},
       {}},
      {"a library needing another: DT_RUNPATH is not inherited",
       [&] { chain_of_two({"-Wl,-rpath,$ORIGIN"}); },
       "prog",
       {need("libone.so", "folder"), need("libtwo.so", "nowhere"),
        "{\"name\": \"libtwo.so\", \"where\": \"nowhere\", \"needed_by\": [\"libone.so\"]}"},
       {}},
      {"a library needing another: the program's DT_RPATH is inherited",
       [&] { chain_of_two({"-Wl,-rpath,$ORIGIN", "-Wl,--disable-new-dtags"}); },
       "prog",
       {need("libone.so", "folder"), need("libtwo.so", "folder"), "\"missing\": [\n  ]"},
       {}},
      {"a loop of libraries ends",
       [&] { loop_of_two(); },
       "prog",
       {need("libone.so", "folder"), need("libtwo.so", "folder"), "\"missing\": [\n  ]"},
       {}},
  };
  for (const folder_case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(app);
    fs::remove_all(work);
    fs::create_directories(app);
    fs::create_directories(work);
    c.make();
    const std::string json = deps_json(c.main);
    for (const std::string& finding : c.present) EXPECT_NE(json.find(finding), std::string::npos) << finding << "\n" << json;
    for (const std::string& finding : c.absent) EXPECT_EQ(json.find(finding), std::string::npos) << finding << "\n" << json;
  }
}

// The loop of the table above, by itself: each library is walked once.
TEST_F(Deps, ALoopOfLibrariesIsWalkedOnce) {
  loop_of_two();
  const std::string json = deps_json("prog");
  std::size_t objects = 0;
  for (std::size_t at = json.find("{\"path\": \"libone.so\""); at != std::string::npos;
       at = json.find("{\"path\": \"libone.so\"", at + 1))
    ++objects;
  EXPECT_EQ(objects, 1u) << json;
}

TEST_F(Deps, WindowsImportsDelayLoadsAndApiSets) {
  // A DLL, and a program that imports an API set and delay-loads the DLL
  // (clang and lld: GNU ld writes no delay-import directory).
  write(work / "helper.def", "LIBRARY helper.dll\nEXPORTS\nhelper_value\n");
  write(work / "crt.def", "LIBRARY api-ms-win-crt-runtime-l1-1-0.dll\nEXPORTS\n_errno\n");
  write(work / "helper.c", "int helper_value(void) { return 7; }\n");
  write(work / "start.c", "int helper_value(void);\nint* _errno(void);\nint start(void) { return helper_value() + *_errno(); }\n");
  const std::string w = work.string() + "/";
  for (const std::vector<std::string>& step : std::vector<std::vector<std::string>>{
           {QUARNE_CLANG, "--target=x86_64-pc-windows-msvc", "-c", w + "helper.c", "-o", w + "helper.obj"},
           {QUARNE_CLANG, "--target=x86_64-pc-windows-msvc", "-c", w + "start.c", "-o", w + "start.obj"},
           {QUARNE_LLD_LINK, "-dll", "-noentry", "-out:" + app.string() + "/helper.dll", w + "helper.obj",
            "-def:" + w + "helper.def", "-implib:" + w + "helper.lib"},
           {QUARNE_LLD_LINK, "-dll", "-noentry", "-out:" + w + "crt.dll", w + "helper.obj", "-def:" + w + "crt.def",
            "-implib:" + w + "crt.lib", "-force:unresolved"},
           {QUARNE_LLD_LINK, "-out:" + app.string() + "/app.exe", "-entry:start", "-subsystem:console", w + "start.obj",
            w + "helper.lib", w + "crt.lib", "-delayload:helper.dll", "-nodefaultlib", "-force:unresolved"}}) {
    const test::run_result run = test::run_program(step);
    ASSERT_EQ(run.exit_code, 0) << step[0] << ": " << run.err;
  }
  const std::string json = deps_json("app.exe");
  EXPECT_NE(json.find(need("api-ms-win-crt-runtime-l1-1-0.dll", "system")), std::string::npos) << json;
  EXPECT_NE(json.find(need("helper.dll", "folder") + ", \"path\": \"" + (app / "helper.dll").string() +
                      "\", \"delayed\": true}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"missing\": [\n  ]"), std::string::npos) << json;

  // Without the DLL it is found nowhere, and build says so by name.
  fs::remove(app / "helper.dll");
  EXPECT_NE(deps_json("app.exe").find(need("helper.dll", "nowhere")), std::string::npos);
}

// A mingw C++ program linked against the shared C++ runtime: its DLLs are in
// the mingw folders, which --deps-path names; build warns about them by
// name without it, and --strict-deps refuses the build; brought in, they
// lie beside the main, list marks them and verify checks the image's list of
// them, and the program runs under Wine, which has none of them.
TEST_F(Deps, MingwRuntimeFoundThroughDepsPath) {
  compile(QUARNE_MINGW_GXX, "#include <string>\n#include <cstdio>\nint main() { std::string s(\"hi\"); std::puts(s.c_str()); }\n",
          app / "app.exe", {});
  const std::vector<std::string> runtime = {"--deps-path", "/usr/lib/gcc/x86_64-w64-mingw32/12-posix", "--deps-path",
                                            "/usr/x86_64-w64-mingw32/lib"};
  const std::string without = deps_json("app.exe");
  EXPECT_NE(without.find(need("libstdc++-6.dll", "nowhere")), std::string::npos) << without;
  EXPECT_NE(without.find(need("KERNEL32.dll", "system")), std::string::npos) << without;
  const std::string with = deps_json("app.exe", runtime);
  for (const char* dll : {"libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll"})
    EXPECT_NE(with.find(need(dll, "deps-path")), std::string::npos) << dll << "\n" << with;

  const fs::path image = scratch / "app-packed.exe";
  const test::run_result warned = pack({"build", app.string(), "--main", "app.exe", "-o", image.string(), "-q"});
  EXPECT_EQ(warned.exit_code, 0) << warned.err;
  EXPECT_NE(warned.err.find("quarne-pack build: warning: libstdc++-6.dll: found nowhere, needed by app.exe\n"),
            std::string::npos)
      << warned.err;
  fs::remove(image);
  const test::run_result strict =
      pack({"build", app.string(), "--main", "app.exe", "-o", image.string(), "-q", "--strict-deps"});
  EXPECT_EQ(strict.exit_code, 1);
  EXPECT_NE(strict.err.find("libstdc++-6.dll: found nowhere, needed by app.exe"), std::string::npos) << strict.err;
  EXPECT_FALSE(fs::exists(image));
  std::vector<std::string> bundled = {"build", app.string(), "--main", "app.exe", "-o", image.string(), "-q",
                                      "--bundle-deps", "--strict-deps"};
  bundled.insert(bundled.end(), runtime.begin(), runtime.end());
  const test::run_result packed = pack(bundled);
  EXPECT_EQ(packed.exit_code, 0) << packed.err;
  EXPECT_EQ(packed.err, "");
  // list marks exactly the DLLs brought in, as text and as JSON; verify checks their list.
  const std::string listed = pack({"list", image.string()}).out, json = pack({"list", image.string(), "--json"}).out;
  for (const char* dll : {"libgcc_s_seh-1.dll", "libstdc++-6.dll", "libwinpthread-1.dll"}) {
    EXPECT_NE(listed.find(std::string("  ") + dll + " (brought in)\n"), std::string::npos) << listed;
    const std::size_t at = json.find(std::string("{\"name\": \"") + dll + "\", \"size\": ");
    ASSERT_NE(at, std::string::npos) << json;
    EXPECT_NE(json.substr(at, json.find('\n', at) - at).find(", \"brought_in\": true}"), std::string::npos) << json;
  }
  EXPECT_NE(listed.find("  app.exe\n"), std::string::npos) << listed;
  EXPECT_EQ(count_of(listed, " (brought in)"), 3u) << listed;
  EXPECT_EQ(count_of(json, "\"brought_in\": true"), 3u) << json;
  const test::run_result verified = pack({"verify", image.string()});
  EXPECT_EQ(verified.exit_code, 0) << verified.err;
  EXPECT_NE(verified.out.find("  brought in: 3 entries listed, each an entry of the image\n"), std::string::npos)
      << verified.out;
  const test::run_result ran = test::run_under_wine(image);
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  EXPECT_EQ(ran.out, "hi\r\n");

  // A list that names what the image lacks, or that cannot be read, is refused in one line.
  const bytes good = test::read_file(image);
  bytes truncated = brought_in_resource({u"libstdc++-6.dll"});
  truncated.pop_back();
  const std::vector<std::pair<bytes, std::string>> damages = {
      {brought_in_resource({u"libstdc++-6.dll", u"missing.dll"}),
       "names 'missing.dll', which is not an entry of the image"},
      {brought_in_resource({u"libstdc++-6.dll", u"libstdc++-6.dll"}), "names 'libstdc++-6.dll' twice"},
      {truncated, "cannot be read: it ends inside name 1 of the 1 it counts"}};
  for (const auto& [list, message] : damages) {
    SCOPED_TRACE(message);
    const fs::path damaged = scratch / "damaged.exe";
    test::write_file(damaged, with_resource(good, brought_in_resource_id, list));
    const test::run_result refused = pack({"verify", damaged.string()});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "quarne-pack verify: the list of entries brought in (RT_RCDATA 29) " + message + "\n");
  }

  // Packed without them, the program does not start where they are not; nothing is marked.
  const fs::path lacking = scratch / "app-lacking.exe";
  ASSERT_EQ(pack({"build", app.string(), "--main", "app.exe", "-o", lacking.string(), "-q"}).exit_code, 0);
  EXPECT_FALSE(load_packed_image(lacking).brought_in_list);
  EXPECT_EQ(pack({"list", lacking.string()}).out.find("(brought in)"), std::string::npos);
  const test::run_result failed = test::run_under_wine(lacking);
  EXPECT_NE(failed.exit_code, 0);
  EXPECT_EQ(failed.out, "");
}

TEST_F(Deps, BuildWarnsByNameAndStrictDepsRefuses) {
  library("libone.so", one_source);
  compile(QUARNE_GXX, main_calling_one, app / "prog", {"-L" + work.string(), "-lone"});
  const fs::path image = scratch / "prog.run", launcher = scratch / "launcher";
  test::write_file(launcher, test::minimal_linux_launcher());
  const std::vector<std::string> build = {"build", app.string(), "--main", "prog", "-o", image.string(), "-q",
                                          "--launcher", launcher.string()};
  const test::run_result warned = pack(build);
  EXPECT_EQ(warned.exit_code, 0) << warned.err;
  EXPECT_EQ(warned.err, "quarne-pack build: warning: libone.so: found nowhere, needed by prog\n");
  fs::remove(image);
  std::vector<std::string> strict = build;
  strict.push_back("--strict-deps");
  const test::run_result refused = pack(strict);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "quarne-pack build: --strict-deps: 1 library neither in the folder nor in the image:\n"
                         "  libone.so: found nowhere, needed by prog\n");
  EXPECT_FALSE(fs::exists(image));
}

// The loader's cache as older ldconfigs wrote it (the old table first, the
// new one after it, aligned to 8) and as Debian 12's does (the new one
// alone): each machine's entries, the first of a name winning, and a cut
// cache read as far as it goes.
TEST(LdCache, BothLayoutsAndEachMachinesEntries) {
  const auto put32 = [](bytes& to, std::uint32_t v) { for (int i = 0; i < 4; ++i) to.push_back(static_cast<std::uint8_t>(v >> (8 * i))); };
  const auto new_table = [&] {
    // header: magic, nlibs, len_strings, flags, 3 bytes, extension offset, 3 unused
    bytes t(20);
    const std::string magic = "glibc-ld.so.cache1.1";
    std::copy(magic.begin(), magic.end(), t.begin());
    const std::vector<std::tuple<std::uint32_t, std::string, std::string>> entries = {
        {0x0303, "libz.so.1", "/lib/x86_64-linux-gnu/libz.so.1"},
        {0x0a03, "libz.so.1", "/lib/aarch64-linux-gnu/libz.so.1"},
        {0x0303, "libz.so.1", "/usr/lib/x86_64-linux-gnu/libz.so.1"},
        {0x0003, "libold.so.1", "/lib/libold.so.1"}};
    const std::uint32_t strings_at = 48 + 24 * static_cast<std::uint32_t>(entries.size());
    std::string strings;
    put32(t, static_cast<std::uint32_t>(entries.size()));
    put32(t, 0);
    for (int i = 0; i < 5; ++i) put32(t, 0);
    for (const auto& [flags, key, value] : entries) {
      put32(t, flags);
      put32(t, strings_at + static_cast<std::uint32_t>(strings.size()));
      strings += key + '\0';
      put32(t, strings_at + static_cast<std::uint32_t>(strings.size()));
      strings += value + '\0';
      for (int i = 0; i < 3; ++i) put32(t, 0);
    }
    t.insert(t.end(), strings.begin(), strings.end());
    return t;
  };
  bytes old_first = test::text_bytes("ld.so-1.7.0");
  old_first.push_back(0);
  put32(old_first, 1);
  old_first.resize(old_first.size() + 12 + 4);  // one old entry, then padding to 8
  const bytes alone = new_table();
  old_first.insert(old_first.end(), alone.begin(), alone.end());
  for (const bytes* cache : std::vector<const bytes*>{&alone, &old_first}) {
    const deps::ld_cache x86 = deps::parse_ld_cache(*cache, 62), arm = deps::parse_ld_cache(*cache, 183);
    EXPECT_EQ(x86, (deps::ld_cache{{"libz.so.1", "/lib/x86_64-linux-gnu/libz.so.1"}}));
    EXPECT_EQ(arm, (deps::ld_cache{{"libz.so.1", "/lib/aarch64-linux-gnu/libz.so.1"}}));
  }
  EXPECT_TRUE(deps::parse_ld_cache(bytes(alone.begin(), alone.begin() + 40), 62).empty());
  EXPECT_TRUE(deps::parse_ld_cache(test::text_bytes("not a cache at all, long enough to be read"), 62).empty());
}

}  // namespace
