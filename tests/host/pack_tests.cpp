// `quarne-pack build`, run as a program: what the packed image carries, that
// it is the same for the same folder, what is refused, and that Wine runs it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "packer/errors.h"
#include "packer/platform/staging_folder.h"
#include "packer/stream/block_encoder.h"
#include "tests/host/host_support.h"
#include "tests/support/test_blocks.h"

namespace fs = std::filesystem;
using namespace quarne;

namespace {

struct decoded_entry {
  std::u16string name;
  bytes content;
};

// The entries of the attached block, decoded with libzstd.
std::vector<decoded_entry> decode_block(const bytes& block) {
  const bytes stream = test::decoded_stream(block);
  std::vector<decoded_entry> entries;
  std::size_t at = 0;
  auto unit = [&] {
    if (at + 2 > stream.size()) throw std::runtime_error("stream cut short");
    char16_t u = static_cast<char16_t>(stream[at] | stream[at + 1] << 8);
    at += 2;
    return u;
  };
  for (;;) {
    decoded_entry e;
    for (char16_t u = unit(); u != 0; u = unit()) e.name += u;
    if (e.name.empty()) break;
    if (at + 8 > stream.size()) throw std::runtime_error("stream cut short");
    std::uint64_t size = 0;
    for (int i = 7; i >= 0; --i) size = size << 8 | stream[at + i];
    at += 8;
    if (size > stream.size() - at) throw std::runtime_error("stream cut short");
    e.content.assign(stream.begin() + static_cast<std::ptrdiff_t>(at), stream.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
    entries.push_back(std::move(e));
  }
  if (at != stream.size()) throw std::runtime_error("bytes after the terminator");
  return entries;
}

class PackCommand : public ::testing::Test {
 protected:
  test::scratch_folder scratch;
  const fs::path app = scratch / "app";
  const fs::path out_dir = scratch / "out";

  void SetUp() override {
    fs::create_directories(app);
    fs::create_directories(out_dir);
  }

  void add(const std::string& relative, const bytes& content) { test::write_file(app / relative, content); }

  test::run_result pack(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), QUARNE_PACK);
    return test::run_program(arguments);
  }

  // The attached block of a packed image, as the independent reader finds it.
  bytes attached_block(const fs::path& image) {
    const fs::path dump = scratch / "dump";
    fs::create_directories(dump);
    const auto listing = test::pe_listing(image, dump);
    const auto resources = test::lines_of(listing, "resource");
    std::vector<std::vector<std::string>> rcdata;
    std::copy_if(resources.begin(), resources.end(), std::back_inserter(rcdata), [](const auto& r) { return r[1] == "10"; });
    const std::vector<std::string> attached = {"10", "27", "0", "1252"};
    if (rcdata.size() != 1 || !std::equal(attached.begin(), attached.end(), rcdata[0].begin() + 1))
      throw std::runtime_error("the image does not carry exactly one RT_RCDATA, 27 in language 0");
    const auto checksum = test::lines_of(listing, "checksum").at(0);
    if (checksum[1] != checksum[2]) throw std::runtime_error("bad checksum " + checksum[1] + ", not " + checksum[2]);
    return test::read_file(dump / "10-27-0.bin");
  }
};

}  // namespace

TEST_F(PackCommand, PacksEveryFileMainDllFirstThenByUtf16Name) {
  const bytes big = test::random_bytes(2'500'000, 11);  // read in several pieces
  add("bin/app.dll", test::minimal_dll());
  add("c.txt", test::text_bytes("c"));
  add("a/x.txt", test::text_bytes("a/x"));
  add("a0.txt", test::text_bytes("a0"));
  add("B.txt", test::text_bytes("B"));
  add("sub/big.bin", big);
  add("sub/empty.dat", {});
  add("z/\u00e9.txt", test::text_bytes("e acute"));
  add("\uff21.txt", test::text_bytes("fullwidth A"));
  add("\U0001F600.txt", test::text_bytes("beyond U+FFFF"));
  fs::create_directories(app / "no files here");

  const fs::path out = out_dir / "app.exe";
  const test::run_result run = pack({"build", app.string(), "--main", "bin/app.dll", "-o", out.string(), "--level", "3"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_EQ(test::folder_names(out_dir), std::vector<std::string>{"app.exe"});

  // "\" (0x5C) sorts after "0"; U+1F600 sorts by its high surrogate 0xD83D, before U+FF21.
  const std::vector<std::pair<std::u16string, bytes>> expected = {
      {u"bin\\app.dll", test::minimal_dll()},
      {u"B.txt", test::text_bytes("B")},
      {u"a0.txt", test::text_bytes("a0")},
      {u"a\\x.txt", test::text_bytes("a/x")},
      {u"c.txt", test::text_bytes("c")},
      {u"sub\\big.bin", big},
      {u"sub\\empty.dat", {}},
      {u"z\\\u00e9.txt", test::text_bytes("e acute")},
      {u"\U0001F600.txt", test::text_bytes("beyond U+FFFF")},
      {u"\uff21.txt", test::text_bytes("fullwidth A")},
  };
  const std::vector<decoded_entry> entries = decode_block(attached_block(out));
  ASSERT_EQ(entries.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(entries[i].name == expected[i].first) << "entry " << i;
    EXPECT_TRUE(entries[i].content == expected[i].second)
        << "entry " << i << ": " << entries[i].content.size() << " bytes, expected " << expected[i].second.size();
  }
}

TEST_F(PackCommand, SameFolderGivesTheSameBytes) {
  add("main.dll", test::minimal_dll());
  add("data/text.txt", test::text_bytes(std::string(5000, 'q')));
  const fs::path first = out_dir / "first.exe", second = out_dir / "second.exe";
  // The internal name comes from the output's name unless given.
  ASSERT_EQ(pack({"build", app.string(), "--main", "main.dll", "-o", first.string(), "--internal-name", "app"}).exit_code, 0);
  // Other times on the files, and an older image under the output name.
  fs::last_write_time(app / "main.dll", fs::last_write_time(app / "main.dll") - std::chrono::hours(30));
  test::write_file(second, test::text_bytes("an older image"));
  // Another number of compression threads, too.
  const test::run_result run = pack({"build", app.string(), "--main", "main.dll", "-o", second.string(), "--internal-name",
                                     "app", "--threads", "1"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const bytes a = test::read_file(first), b = test::read_file(second);
  EXPECT_TRUE(a == b) << a.size() << " bytes against " << b.size();
  EXPECT_EQ(test::folder_names(out_dir), (std::vector<std::string>{"first.exe", "second.exe"}));
}

TEST_F(PackCommand, TheWindowsBuildUnderWineGivesTheSameBytes) {
  if (std::string(QUARNE_WINE_RUN).empty()) GTEST_SKIP() << "no Windows build tree (QUARNE_WIN_BUILD) to run Wine from";
  // Names beyond any ANSI code page, on the command line (the output's name
  // becomes the internal name in the version resource) and in the folder.
  add("main.dll", test::minimal_dll());
  add("lib/helper.dll", test::random_bytes(300'000, 5));
  add("data/Readme.txt", test::text_bytes(std::string(20'000, 'r')));
  add("\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5/\xe8\xaf\xb4\xe6\x98\x8e.txt", test::text_bytes("notes"));
  const std::string output_name = "\xe4\xbd\xa0\xe5\xa5\xbd app.exe";
  const std::vector<std::string> settings = {"--main", "main.dll", "--level", "9", "--product", "Same Bytes",
                                             "--version", "2.0.1.0"};
  std::vector<std::string> linux_run = {"build", app.string(), "-o", (out_dir / output_name).string()};
  linux_run.insert(linux_run.end(), settings.begin(), settings.end());
  ASSERT_EQ(pack(linux_run).exit_code, 0);

  // quarne-pack.exe finds the launcher image beside itself, as the Linux packer does.
  fs::create_directories(scratch / "win");
  std::vector<std::string> windows_run = {QUARNE_WINE_RUN, QUARNE_PACK_EXE, "build", test::wine_path(app), "-o",
                                          test::wine_path(scratch / "win" / output_name)};
  windows_run.insert(windows_run.end(), settings.begin(), settings.end());
  const test::run_result run = test::run_program(windows_run);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err.substr(0, 2000);
  EXPECT_EQ(test::folder_names(scratch / "win"), std::vector<std::string>{output_name});
  const bytes windows_image = test::read_file(scratch / "win" / output_name);
  EXPECT_TRUE(windows_image == test::read_file(out_dir / output_name)) << windows_image.size() << " bytes";
}

// The same for a Linux image, packed by quarne-pack.exe on "Windows": the
// main is executable, nothing else is (Windows keeps no execute bits).
TEST_F(PackCommand, TheWindowsBuildUnderWineGivesTheSameLinuxImage) {
  if (std::string(QUARNE_WINE_RUN).empty()) GTEST_SKIP() << "no Windows build tree (QUARNE_WIN_BUILD) to run Wine from";
  add("run.sh", test::text_bytes("#!/bin/sh\nexit 0\n"));
  add("tools/helper.exe", test::random_bytes(300'000, 5));  // executable as Windows's C library reckons
  add("\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5/notes.txt", test::text_bytes("notes"));
  // The times Windows keeps (100 ns units) are packed alike.
  const timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 123456700}};
  for (const char* name : {"run.sh", "tools/helper.exe", "\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5/notes.txt"})
    ASSERT_EQ(::utimensat(AT_FDCWD, (app / name).c_str(), times, 0), 0) << name;
  test::write_file(scratch / "launcher", test::minimal_linux_launcher());
  ASSERT_EQ(pack({"build", app.string(), "--main", "run.sh", "-o", (out_dir / "app.run").string(), "--launcher",
                  (scratch / "launcher").string(), "--frames", "2", "--company", "Same Bytes"})
                .exit_code,
            0);
  fs::create_directories(scratch / "win");
  const test::run_result run =
      test::run_program({QUARNE_WINE_RUN, QUARNE_PACK_EXE, "build", test::wine_path(app), "--main", "run.sh", "-o",
                         test::wine_path(scratch / "win" / "app.run"), "--launcher",
                         test::wine_path(scratch / "launcher"), "--frames", "2", "--company", "Same Bytes"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err.substr(0, 2000);
  EXPECT_TRUE(test::read_file(scratch / "win" / "app.run") == test::read_file(out_dir / "app.run"));
}

TEST_F(PackCommand, FollowsSymbolicLinksThatStayInsideTheFolder) {
  add("main.dll", test::minimal_dll());
  add("real/data.txt", test::text_bytes("data"));
  fs::create_symlink("real/data.txt", app / "alias.txt");
  fs::create_directory_symlink("real", app / "view");
  fs::create_directories(app / "deep");
  fs::create_symlink("../main.dll", app / "deep" / "copy.dll");
  const fs::path out = out_dir / "app.exe";
  const test::run_result run = pack({"build", app.string(), "--main", "main.dll", "-o", out.string(), "--level", "1"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::vector<std::u16string> names;
  for (const decoded_entry& e : decode_block(attached_block(out))) {
    names.push_back(e.name);
    if (e.name == u"view\\data.txt" || e.name == u"alias.txt") {
      EXPECT_TRUE(e.content == test::text_bytes("data"));
    }
    if (e.name == u"deep\\copy.dll") {
      EXPECT_TRUE(e.content == test::minimal_dll());
    }
  }
  EXPECT_TRUE(names == (std::vector<std::u16string>{u"main.dll", u"alias.txt", u"deep\\copy.dll", u"real\\data.txt",
                                                    u"view\\data.txt"}));
}

TEST_F(PackCommand, AnOutputInsideTheFolderIsLeftOutOfTheNextBuild) {
  add("main.dll", test::minimal_dll());
  add("data.txt", test::text_bytes("data"));
  const fs::path out = app / "out.exe";
  const std::string warning = "quarne-pack build: warning: -o " + out.string() + ": inside the application folder " +
                              app.string() + "; the file there is not packed\n";
  for (int build = 1; build <= 2; ++build) {
    SCOPED_TRACE("build " + std::to_string(build));
    // Through a link to it, too: a Windows image follows links inside the folder.
    if (build == 2) fs::create_symlink("out.exe", app / "alias.exe");
    const test::run_result run = pack({"build", app.string(), "--main", "main.dll", "-o", out.string(), "--level", "1"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, warning);
    std::vector<std::u16string> names;
    for (const decoded_entry& e : decode_block(attached_block(out))) names.push_back(e.name);
    EXPECT_TRUE(names == (std::vector<std::u16string>{u"main.dll", u"data.txt"}));
  }
  // The main cannot be the output.
  const test::run_result run = pack({"build", app.string(), "--main", "out.exe", "-o", out.string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("--main out.exe: is the output path -o " + out.string()), std::string::npos) << run.err;
}

// A name with control characters reaches the terminal escaped, on one line.
TEST_F(PackCommand, ANameWithControlCharactersIsShownEscaped) {
  add("main.dll", test::minimal_dll());
  add("bad\x1b[2Jname\nline.txt", {});
  const fs::path out = out_dir / "app.exe";
  const test::run_result run = pack({"build", app.string(), "--main", "main.dll", "-o", out.string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "quarne-pack build: " + (app / "bad\\x1b[2Jname\\x0aline.txt").string() +
                         ": the name holds a character Windows file names cannot hold\n");
  EXPECT_FALSE(fs::exists(out));
}

// Only a regular file or a new path is replaced: every other kind of file at
// -o is refused before anything is packed, and left as it was.
TEST_F(PackCommand, AnOutputThatIsNoRegularFileIsRefusedAndLeftAsItWas) {
  add("main.dll", test::minimal_dll());
  const fs::path file = out_dir / "file.exe";
  test::write_file(file, test::text_bytes("an older image"));
  struct kind_case {
    std::string what;
    std::function<void(const fs::path&)> make;
    std::string kind;
    fs::file_type type;
  };
  const std::vector<kind_case> cases = {
      {"named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "a named pipe",
       fs::file_type::fifo},
      {"link to nothing", [](const fs::path& p) { fs::create_symlink("nothing.exe", p); }, "a symbolic link",
       fs::file_type::symlink},
      {"link to a regular file", [&](const fs::path& p) { fs::create_symlink(file, p); }, "a symbolic link",
       fs::file_type::symlink},
      {"link to a folder", [&](const fs::path& p) { fs::create_directory_symlink(out_dir, p); }, "a symbolic link",
       fs::file_type::symlink},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, "a folder", fs::file_type::directory},
      {"device", [](const fs::path& p) { ASSERT_EQ(::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0); },
       "a character device", fs::file_type::character},
      {"socket",
       [](const fs::path& p) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         ASSERT_LT(p.native().size(), sizeof address.sun_path);
         std::copy(p.native().begin(), p.native().end(), address.sun_path);
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
       },
       "a socket", fs::file_type::socket},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const kind_case& c = cases[i];
    SCOPED_TRACE(c.what);
    // Short names: a socket's path must fit sun_path.
    const fs::path out = out_dir / ("k" + std::to_string(i));
    c.make(out);
    const auto before = fs::symlink_status(out).type();
    ASSERT_EQ(before, c.type);
    const test::run_result run = pack({"build", app.string(), "--main", "main.dll", "-o", out.string()});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "quarne-pack build: -o " + out.string() + ": is " + c.kind +
                           ", left as it is: an image is written only over a regular file or at a new path\n");
    EXPECT_EQ(fs::symlink_status(out).type(), c.type);
    if (c.type == fs::file_type::symlink) {
      EXPECT_FALSE(fs::read_symlink(out).empty());
    }
    EXPECT_TRUE(test::read_file(file) == test::text_bytes("an older image"));
  }
  // Nothing else was made beside them (no staging folder left).
  EXPECT_EQ(test::folder_names(out_dir).size(), cases.size() + 1);
}

// The same look just before the rename: a kind of file that took the output's
// place while the image was being made is left as it is too.
TEST(StagingFolder, TheCommitLooksAtTheTargetAgainJustBeforeTheRename) {
  test::scratch_folder scratch;
  const fs::path target = scratch / "app.exe";
  {
    staging_folder staging(target);
    staging.write("image", test::text_bytes("new image"));
    ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
    EXPECT_THROW(staging.commit("image"), input_error);
    EXPECT_EQ(fs::symlink_status(target).type(), fs::file_type::fifo);
    fs::remove(target);
    fs::create_symlink("elsewhere", target);
    EXPECT_THROW(staging.commit("image"), input_error);
    EXPECT_EQ(fs::read_symlink(target), "elsewhere");
    fs::remove(target);
    staging.commit("image");
  }
  EXPECT_TRUE(test::read_file(target) == test::text_bytes("new image"));
  EXPECT_EQ(test::folder_names(scratch.path()), std::vector<std::string>{"app.exe"});
}

TEST_F(PackCommand, WarnsWhenALongTempFolderWouldLeaveTheMainDllPathTooLong) {
  // 808 units of folders: with a 260-unit temp folder and the launcher's own
  // folder name, the main DLL's path passes the 1023 units the launcher keeps.
  const std::string folder(100, 'd');
  std::string main_path;
  for (int i = 0; i < 8; ++i) main_path += folder + "/";
  main_path += "main.dll";
  add(main_path, test::minimal_dll());
  const fs::path out = out_dir / "app.exe";
  const test::run_result run = pack({"build", app.string(), "--main", main_path, "-o", out.string(), "--level", "1"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find("quarne-pack build: warning: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("/main.dll: under a temp folder of 260 UTF-16 units the main DLL's path would be longer than "
                         "the 1023 units the launcher keeps; it works only with a temp folder of at most 167 units"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(fs::exists(out));

  // 990 units: no temp folder at all leaves room.
  const std::string deeper = main_path.substr(0, main_path.size() - 8) + std::string(173, 'e') + "/main.dll";
  add(deeper, test::minimal_dll());
  const test::run_result again = pack({"build", app.string(), "--main", deeper, "-o", out.string(), "--level", "1"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.err.find("the 1023 units the launcher keeps; no temp folder leaves room for it\n"), std::string::npos)
      << again.err;
}

TEST_F(PackCommand, WarnsWhenAnEntryPathPassesWhatAPlainPathReachesUnderATypicalTempFolder) {
  // C:\Users\<20>\AppData\Local\Temp (48), the run's folder (39), "\": 88
  // units before the name; a plain path holds 259.
  struct name_case {
    std::size_t units;
    bool warned;
  };
  for (const name_case c : {name_case{171, false}, name_case{172, true}}) {
    SCOPED_TRACE(c.units);
    fs::remove_all(app);
    fs::create_directories(app);
    add("main.dll", test::minimal_dll());
    const std::string name = "lib/" + std::string(c.units - 4 - 4, 'n') + ".txt";
    add(name, {});
    const test::run_result run =
        pack({"build", app.string(), "--main", "main.dll", "-o", (out_dir / "app.exe").string(), "--level", "1"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string warning = "/" + name + ": under a typical user's temp folder (C:\\Users\\<20 characters>\\"
                                "AppData\\Local\\Temp) its full path would be " + std::to_string(88 + c.units) +
                                " UTF-16 units, longer than the 259 a Windows without long paths enabled opens by a "
                                "plain path (1 entry); the application itself may fail to open it\n";
    EXPECT_EQ(run.err.find(warning) != std::string::npos, c.warned) << run.err;
    if (!c.warned) EXPECT_EQ(run.err, "");
  }
}

TEST_F(PackCommand, RefusesBadInputAndUsageLeavingNoOutput) {
  struct refusal {
    std::string what;
    std::function<void(const fs::path& app)> setup;
    std::vector<std::string> arguments;  // APPDIR and OUT stand for the folders' paths
    int exit_code;
    std::string message;
  };
  const std::vector<std::string> plain = {"build", "APPDIR", "--main", "main.dll", "-o", "OUT"};
  auto with_file = [](const std::string& relative) {
    return [relative](const fs::path& a) { test::write_file(a / relative, test::text_bytes("x")); };
  };
  const std::string long_folder(200, 'f');
  const std::vector<refusal> cases = {
      {"empty folder", [](const fs::path& a) { fs::create_directories(a / "empty"); }, plain, 1,
       "the folder holds no files to pack"},
      {"main file missing", nullptr, {"build", "APPDIR", "--main", "other.dll", "-o", "OUT"}, 1,
       "--main other.dll: no such file in"},
      {"main is a folder", [](const fs::path& a) { fs::create_directories(a / "lib"); },
       {"build", "APPDIR", "--main", "lib", "-o", "OUT"}, 1, "lib is a folder"},
      {"main outside", nullptr, {"build", "APPDIR", "--main", "../main.dll", "-o", "OUT"}, 1,
       "not the path of a file inside"},
      {"main absolute", nullptr, {"build", "APPDIR", "--main", "/main.dll", "-o", "OUT"}, 1,
       "not the path of a file inside"},
      {"main with a drive", nullptr, {"build", "APPDIR", "--main", "C:/main.dll", "-o", "OUT"}, 1,
       "a ':', which names a drive or a file stream on Windows"},
      {"main is text", [](const fs::path& a) { test::write_file(a / "main.dll", test::text_bytes("not a DLL")); }, plain,
       1, "/main.dll: not a main DLL: not a PE image (no MZ header)"},
      {"main named .exe is a DLL", [](const fs::path& a) { test::write_file(a / "tool.EXE", test::minimal_dll()); },
       {"build", "APPDIR", "--main", "tool.EXE", "-o", "OUT"}, 1, "/tool.EXE: not a program: a DLL, not a program"},
      {"main named .exe is text", with_file("tool.exe"), {"build", "APPDIR", "--main", "tool.exe", "-o", "OUT"}, 1,
       "/tool.exe: not a program: not a PE image (no MZ header)"},
      {"program of another machine",
       [](const fs::path& a) {
         bytes image = test::minimal_dll("run_code", false);
         image[image[0x3C] + 4] = 0x4C, image[image[0x3C] + 5] = 0x01;  // i386
         test::write_file(a / "tool.exe", image);
       },
       {"build", "APPDIR", "--main", "tool.exe", "-o", "OUT"}, 1,
       "/tool.exe: not a program: not an x86-64 image (machine type 332)"},
      {"program of a subsystem that is neither",
       [](const fs::path& a) {
         bytes image = test::minimal_dll("run_code", false);
         image[0x58 + 68] = 1;  // native
         test::write_file(a / "tool.exe", image);
       },
       {"build", "APPDIR", "--main", "tool.exe", "-o", "OUT"}, 1,
       "/tool.exe: not a program: of subsystem 1, neither a console nor a windows program"},
      {"subsystem not known", nullptr,
       {"build", "APPDIR", "--main", "main.dll", "-o", "OUT", "--subsystem", "gui"}, 2,
       "--subsystem 'gui' is neither console nor windows"},
      {"execution level not known", nullptr,
       {"build", "APPDIR", "--main", "main.dll", "-o", "OUT", "--execution-level", "admin"}, 2,
       "--execution-level 'admin' is none of asInvoker, highestAvailable, requireAdministrator"},
      {"main without run_code", [](const fs::path& a) { test::write_file(a / "main.dll", test::minimal_dll("run")); },
       plain, 1, "/main.dll: not a main DLL: the DLL exports no function named run_code"},
      {"name too long", with_file(long_folder + "/" + long_folder + "/" + long_folder + "/" + long_folder + "/" +
                                  long_folder + "/" + long_folder + "/x.txt"),
       plain, 1, "x.txt: the name is longer than 1023 UTF-16 units (1211)"},
      {"stream", with_file("data:stream.txt"), plain, 1,
       "/data:stream.txt: the name holds a ':', which names a drive or a file stream on Windows"},
      {"device name", with_file("aux/readme.txt"), plain, 1,
       "/aux/readme.txt: the name holds a device name Windows reserves ('aux')"},
      {"device name with extension", with_file("Com1 .log"), plain, 1, "a device name Windows reserves ('Com1 .log')"},
      {"trailing dot", with_file("readme."), plain, 1,
       "/readme.: the name holds a component ending in a dot or blank, which Windows drops ('readme.')"},
      {"trailing blank", with_file("docs /a.txt"), plain, 1, "a component ending in a dot or blank"},
      {"backslash in a name", with_file("a\\b"), plain, 1, "a character Windows file names cannot hold"},
      {"names equal but for case",
       [](const fs::path& a) { test::write_file(a / "Data.txt", {}); test::write_file(a / "data.TXT", {}); }, plain, 1,
       ": Windows takes these names for the same file (letter case is ignored)"},
      {"file and folder equal but for case",
       [](const fs::path& a) { test::write_file(a / "lib", {}); test::write_file(a / "LIB/x.dll", {}); }, plain, 1,
       "Windows cannot hold both, the file's name is also a folder's"},
      {"a short name beside the long name it may stand for",
       [](const fs::path& a) { test::write_file(a / "lib/ABCDEFGHIJ.TXT", {}); test::write_file(a / "lib/abcdef~1.txt", {}); },
       plain, 1,
       "/lib/ABCDEFGHIJ.TXT: NTFS may give 'ABCDEFGHIJ.TXT' the short name 'abcdef~1.txt', which opens the same file"},
      {"a short name beside a folder's long name",
       [](const fs::path& a) { test::write_file(a / "Program Files/x.dll", {}); test::write_file(a / "PROGRA~1/y.dll", {}); },
       plain, 1,
       "/Program Files: NTFS may give 'Program Files' the short name 'PROGRA~1'"},
      {"symbolic link outside", [](const fs::path& a) { fs::create_symlink("/etc/hostname", a / "link"); }, plain, 1,
       "/link: a symbolic link to /etc/hostname, outside"},
      {"symbolic link to nothing", [](const fs::path& a) { fs::create_symlink("none", a / "link"); }, plain, 1,
       "/link: a symbolic link to nothing"},
      {"symbolic link loop", [](const fs::path& a) { fs::create_directories(a / "sub"); fs::create_directory_symlink("..", a / "sub" / "up"); }, plain, 1,
       "/sub/up: a symbolic link back to a folder it lies in"},
      {"named pipe", [](const fs::path& a) { ::mkfifo((a / "pipe").c_str(), 0600); }, plain, 1, "/pipe: a named pipe"},
      {"launcher not a PE image", with_file("other.bin"),
       {"build", "APPDIR", "--main", "main.dll", "-o", "OUT", "--launcher", "APPDIR/other.bin"}, 1, "not a PE image"},
      {"launcher missing", nullptr, {"build", "APPDIR", "--main", "main.dll", "-o", "OUT", "--launcher", "APPDIR/none.exe"},
       1, "launcher image"},
      {"output is a folder", [](const fs::path&) {}, {"build", "APPDIR", "--main", "main.dll", "-o", "OUTDIR"}, 1,
       "is a folder"},
      {"no --main", nullptr, {"build", "APPDIR", "-o", "OUT"}, 2, "missing --main RELPATH"},
      {"no -o", nullptr, {"build", "APPDIR", "--main", "main.dll"}, 2, "missing -o OUT.exe"},
      {"no APPDIR", nullptr, {"build", "--main", "main.dll", "-o", "OUT"}, 2, "missing APPDIR"},
      {"unknown option", nullptr, {"build", "APPDIR", "--main", "main.dll", "-o", "OUT", "--fast"}, 2,
       "unknown option '--fast'"},
      {"level out of range", nullptr, {"build", "APPDIR", "--main", "main.dll", "-o", "OUT", "--level", "23"}, 2,
       "--level takes a number from 1 to 22"},
      {"level not a number", nullptr, {"build", "APPDIR", "--main", "main.dll", "-o", "OUT", "--level=fast"}, 2,
       "--level takes a number"},
      {"threads zero", nullptr, {"build", "APPDIR", "--main", "main.dll", "-o", "OUT", "--threads", "0"}, 2,
       "--threads takes a number from 1 to 64"},
      {"flag with a value", nullptr, {"build", "APPDIR", "--main", "main.dll", "-o", "OUT", "--quiet=yes"}, 2,
       "--quiet takes no value"},
      {"option given twice", nullptr, {"build", "APPDIR", "--main", "main.dll", "--main", "x", "-o", "OUT"}, 2,
       "--main given twice"},
      {"list a file that is no packed image", nullptr, {"list", "APPDIR/main.dll"}, 1,
       "/main.dll: the image carries no attached data (RT_RCDATA 27)"},
      {"verify a missing image", nullptr, {"verify", "APPDIR/none.exe"}, 1, "/none.exe: cannot be opened"},
      {"extract without DIR", nullptr, {"extract", "APPDIR/main.dll"}, 2, "quarne-pack extract: missing DIR"},
      {"list without IMAGE", nullptr, {"list", "--json"}, 2, "quarne-pack list: missing IMAGE"},
      {"verify with two images", nullptr, {"verify", "APPDIR/a.exe", "APPDIR/b.exe"}, 2,
       "b.exe' is one operand too many"},
      {"list with an unknown option", nullptr, {"list", "APPDIR/main.dll", "--jsn"}, 2, "unknown option '--jsn'"},
      {"unknown command", nullptr, {"pack", "APPDIR"}, 2, "unknown command 'pack'"},
      {"selftest on Linux", nullptr, {"selftest"}, 2,
       "quarne-pack selftest: selftest runs on Windows only: copy quarne-pack.exe and quarne-launcher.exe"},
      {"selftest with an operand", nullptr, {"selftest", "APPDIR"}, 2, "' is one operand too many"},
      {"no arguments", nullptr, {}, 2, "usage: quarne-pack build"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const refusal& c = cases[i];
    SCOPED_TRACE(c.what);
    const fs::path case_app = scratch / ("app" + std::to_string(i)), case_out = scratch / ("out" + std::to_string(i));
    fs::create_directories(case_out / "app.exe.d");
    fs::create_directories(case_app);
    if (c.what != "empty folder") test::write_file(case_app / "main.dll", test::minimal_dll());
    if (c.setup) c.setup(case_app);
    std::vector<std::string> arguments;
    for (const std::string& a : c.arguments) {
      if (a == "APPDIR") arguments.push_back(case_app.string());
      else if (a.rfind("APPDIR/", 0) == 0) arguments.push_back((case_app / a.substr(7)).string());
      else if (a == "OUT") arguments.push_back((case_out / "app.exe").string());
      else if (a == "OUTDIR") arguments.push_back((case_out / "app.exe.d").string());
      else arguments.push_back(a);
    }
    const test::run_result run = pack(arguments);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(test::folder_names(case_out), std::vector<std::string>{"app.exe.d"});
    EXPECT_TRUE(fs::is_empty(case_out / "app.exe.d"));
  }
}

TEST_F(PackCommand, HelpPrintsUsage) {
  struct help { std::vector<std::string> arguments; std::string shows; };
  for (const help& h : {help{{"--help"}, "usage: quarne-pack build APPDIR --main RELPATH -o OUT"},
                        help{{"--help"}, "Exit codes: 0 done, 1 the image or input is bad (or the work failed), 2 usage."},
                        help{{"build", "--help"}, "--level N"},
                        help{{"build", "APPDIR", "-h"}, "--launcher IMAGE"},
                        help{{"build", "--help"}, "  -q, --quiet"},
                        help{{"list", "--help"}, "usage: quarne-pack list IMAGE [--json]"},
                        help{{"extract", "-h"}, "usage: quarne-pack extract IMAGE DIR"},
                        help{{"verify", "--help"}, "  --ca CERTS.pem"},
                        help{{"sign", "--help"}, "Exit codes: 0 done"},
                        help{{"selftest", "--help"}, "usage: quarne-pack selftest [--launcher IMAGE]"}}) {
    const test::run_result run = pack(h.arguments);
    EXPECT_EQ(run.exit_code, 0) << h.arguments[0];
    EXPECT_NE(run.out.find(h.shows), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(PackCommand, WineRunsThePackedImage) {
  if (std::string(QUARNE_WINE_RUN).empty()) GTEST_SKIP() << "no Windows build tree (QUARNE_WIN_BUILD) to run Wine from";
  // The launcher unpacks the files and fails only at loading the main DLL, which lacks a DLL it imports.
  add("main.dll", test::unloadable_main_dll());
  add("data/readme.txt", test::text_bytes("data"));
  const fs::path out = out_dir / "app.exe";
  ASSERT_EQ(pack({"build", app.string(), "--main", "main.dll", "-o", out.string(), "--level", "1"}).exit_code, 0);
  const test::run_result run = test::run_under_wine(out);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("Error, load DLL."), std::string::npos) << run.err.substr(0, 2000);
}

TEST_F(PackCommand, PackedApplicationRunsEndToEndUnderWine) {
  if (std::string(QUARNE_WINE_RUN).empty()) GTEST_SKIP() << "no Windows build tree (QUARNE_WIN_BUILD) to run Wine from";
  // The probe main DLL of the Windows tests, packed with a data file in a subfolder.
  add("probe_main.dll", test::windows_fixture("probe_main.dll"));
  add("data/readme.txt", test::text_bytes("data"));
  const fs::path out = out_dir / "app.exe";
  ASSERT_EQ(pack({"build", app.string(), "--main", "probe_main.dll", "-o", out.string(), "--level", "3"}).exit_code, 0);
  const test::run_result run = test::run_under_wine(out, {"--show", "two words", "--exit", "7"});
  EXPECT_EQ(run.exit_code, 7) << run.err.substr(0, 2000);
  EXPECT_NE(run.out.find("argc=5\n"), std::string::npos) << run.out.substr(0, 2000);
  EXPECT_NE(run.out.find("argv[2]=two words\n"), std::string::npos);
  EXPECT_EQ(run.err, "");
}

TEST_F(PackCommand, TheStaleFolderSweepNeverFollowsALink) {
  if (std::string(QUARNE_WINE_RUN).empty()) GTEST_SKIP() << "no Windows build tree (QUARNE_WIN_BUILD) to run Wine from";
  // Links are made here, on Linux: Wine shows them to the launcher as links.
  add("probe_main.dll", test::windows_fixture("probe_main.dll"));
  const fs::path out = out_dir / "app.exe";
  ASSERT_EQ(pack({"build", app.string(), "--main", "probe_main.dll", "-o", out.string(), "--level", "1"}).exit_code, 0);
  const fs::path temp = scratch / "temp", elsewhere = scratch / "elsewhere", inner = scratch / "inner",
                 empty = scratch / "empty";
  test::write_file(elsewhere / "keep.txt", test::text_bytes("keep"));
  test::write_file(inner / "keep.txt", test::text_bytes("keep"));
  fs::create_directories(empty);
  fs::create_directories(temp / "onefile_1_3" / "a" / "b");
  // A link named like a stale target folder, and a stale folder holding
  // links to a full folder and, deeper down, to an empty one (which a removal
  // through the link's name would take). (Wine shows a link to a file as
  // the file itself, and deletes what it points to: only Windows shows such
  // a link as a link.)
  fs::create_directory_symlink(elsewhere, temp / "onefile_1_2");
  test::write_file(temp / "onefile_1_3" / "main.dll", test::text_bytes("left"));
  fs::create_directory_symlink(inner, temp / "onefile_1_3" / "link");
  fs::create_directory_symlink(empty, temp / "onefile_1_3" / "a" / "empty_link");
  test::write_file(temp / "onefile_1_3" / "a" / "b" / "c.txt", test::text_bytes("left"));

  const test::run_result run = test::run_under_wine(out, {"--exit", "3"}, temp);
  EXPECT_EQ(run.exit_code, 3) << run.err.substr(0, 2000);
  EXPECT_TRUE(fs::is_symlink(temp / "onefile_1_2"));
  EXPECT_EQ(test::folder_names(elsewhere), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(test::folder_names(inner), std::vector<std::string>{"keep.txt"});
  EXPECT_TRUE(fs::is_directory(empty)) << "the empty folder a link points to stays";
  EXPECT_FALSE(fs::exists(temp / "onefile_1_3" / "main.dll")) << "what is no link in the stale folder goes";
  EXPECT_FALSE(fs::exists(temp / "onefile_1_3" / "a" / "b" / "c.txt"));
}

TEST_F(PackCommand, TheStaleFolderSweepRemovesOnlyTheUsersOwnFolders) {
  if (std::string(QUARNE_WINE_RUN).empty()) GTEST_SKIP() << "no Windows build tree (QUARNE_WIN_BUILD) to run Wine from";
  if (::geteuid() != 0) GTEST_SKIP() << "not root: a folder cannot be given to another user";
  // Wine shows a folder's Unix owner as its owner: another Unix user is another owner.
  add("probe_main.dll", test::windows_fixture("probe_main.dll"));
  const fs::path out = out_dir / "app.exe";
  ASSERT_EQ(pack({"build", app.string(), "--main", "probe_main.dll", "-o", out.string(), "--level", "1"}).exit_code, 0);
  const fs::path temp = scratch / "temp", theirs = temp / "onefile_1_2", mine = temp / "onefile_1_3";
  test::write_file(theirs / "main.dll", test::text_bytes("theirs"));
  test::write_file(mine / "main.dll", test::text_bytes("mine"));
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);

  const test::run_result run = test::run_under_wine(out, {"--exit", "3"}, temp);
  EXPECT_EQ(run.exit_code, 3) << run.err.substr(0, 2000);
  EXPECT_EQ(test::read_file(theirs / "main.dll"), test::text_bytes("theirs")) << "another user's folder stays";
  EXPECT_FALSE(fs::exists(mine)) << "this user's stale folder goes";
}
