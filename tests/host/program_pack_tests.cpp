// `quarne-pack build` with a program as the main entry: what the image takes
// from the program (subsystem, icons, version strings, execution level),
// read back by the packer's own listing and by an independent reader
// (pe_listing.py), what options override, and that Wine runs the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "format/settings_block.h"
#include "packer/pe/resource_writer.h"
#include "packer/resources/settings_patch.h"
#include "tests/host/host_support.h"
#include "tests/support/test_blocks.h"

namespace fs = std::filesystem;
using namespace quarne;

namespace {

using listing = std::vector<std::vector<std::string>>;

// Each test puts its files into app, lets pack() build an image from them, and reads the image
// back through show() (the independent reader) or list() (the packer itself). GoogleTest makes a
// new fixture for every test, so the scratch folder and the counter start afresh each time.
class ProgramMain : public ::testing::Test {
 protected:
  test::scratch_folder scratch;
  // Initialized from scratch, so it has to stay declared after it: members are initialized in the
  // order of their declaration.
  const fs::path app = scratch / "app";

  // Packs app with --main MAIN and the options; the image's path.
  fs::path pack(const std::string& main, std::vector<std::string> options = {}) {
    // The number keeps a second pack() from overwriting the image of the first. show() draws from
    // the same counter, so pack, show, pack gives packed1.exe, dump2, packed3.exe.
    const fs::path out = scratch / ("packed" + std::to_string(++count) + ".exe");
    std::vector<std::string> arguments = {QUARNE_PACK, "build", app.string(), "--main", main, "-o", out.string(),
                                          "--level", "1"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const test::run_result r = test::run_program(arguments);
    // A failed build is recorded but the path is still returned, because GoogleTest's ASSERT
    // macros cannot be used in a function that returns a value. Later reads of the missing image
    // then fail as well; the first failure, with the packer's error text, is the one to look at.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return out;
  }
  // What pe_listing.py shows: the subsystem, the version strings, the
  // requested execution level, and each icon's data with its group entry.
  struct shown {
    std::string subsystem, execution_level;
    std::map<std::string, std::string> strings;
    std::vector<std::string> group;  // "WIDTH HEIGHT BITS BYTES ID", in group order
    std::vector<bytes> icons;        // in id order
  };
  // Each listing line is a row of words with its keyword at index 0, so the values start at index
  // 1. The reader also leaves the data of the resources in the dump folder, and the icons are
  // taken from there.
  shown show(const fs::path& image) {
    const fs::path dump = scratch / ("dump" + std::to_string(++count));
    fs::create_directories(dump);
    const listing lines = test::pe_listing(image, dump);
    shown s;
    // at() throws when the reader printed no such line, which fails the test instead of reading
    // past the end of an empty vector.
    s.subsystem = test::lines_of(lines, "subsystem").at(0).at(1);
    for (const auto& l : test::lines_of(lines, "version_string")) s.strings[test::unquote(l[1])] = test::unquote(l[2]);
    // The element name is compared by its end only, so anything in front of the local name does
    // not matter. execution_level stays empty when there is no such element, and the last one wins
    // if there are several.
    for (const auto& l : test::lines_of(lines, "manifest_element"))
      if (l[2].ends_with("requestedExecutionLevel")) s.execution_level = test::unquote(l[3]);
    for (const auto& l : test::lines_of(lines, "group_entry")) s.group.push_back(l[1] + " " + l[2] + " " + l[6] + " " + l[7] + " " + l[8]);
    // Type 3 is RT_ICON, one picture per resource. The dump file's name is made of the type, name
    // and language of the line, so icon 2 in language 0 is read from 3-2-0.bin.
    for (const auto& l : test::lines_of(lines, "resource"))
      if (l[1] == "3") s.icons.push_back(test::read_file(dump / ("3-" + l[2] + "-" + l[3] + ".bin")));
    return s;
  }
  std::string list(const fs::path& image) {
    const test::run_result r = test::run_program({QUARNE_PACK, "list", image.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }
  int count = 0;
};

// Expected icons are read from the source program with the same show(), so only their number is
// fixed here. The program is then packed twice, once without options and once with some, to tell
// inherited values from overridden ones.
TEST_F(ProgramMain, AGuiProgramLendsItsIconVersionAndLevelAndOptionsOverrideThem) {
  test::write_file(app / "gui.exe", test::windows_fixture("gui_probe.exe"));
  shown program = show(app / "gui.exe");
  // Must be an ASSERT: icons[0] and icons[1] are indexed further down.
  ASSERT_EQ(program.icons.size(), 2u);

  const fs::path taken_image = pack("gui.exe");
  // Not const, because operator[] on the string map may insert. A string that the image lacks
  // therefore reads as empty and fails its comparison.
  shown taken = show(taken_image);
  // In the PE header 2 is the Windows GUI subsystem and 3 the console one.
  EXPECT_EQ(taken.subsystem, "2");
  EXPECT_EQ(taken.icons, program.icons) << "the icons, byte for byte";
  // The byte count in a group entry has to equal the size of the icon data, and its last word is
  // the id under which that data is stored. The 16 pixel icon comes first with id 1, the 32 pixel
  // one second with id 2.
  EXPECT_EQ(taken.group, (std::vector<std::string>{"16 16 32 " + std::to_string(program.icons[0].size()) + " 1",
                                                   "32 32 32 " + std::to_string(program.icons[1].size()) + " 2"}));
  EXPECT_EQ(taken.strings["CompanyName"], "Probe Works");
  EXPECT_EQ(taken.strings["ProductName"], "Gui Probe");
  EXPECT_EQ(taken.strings["FileDescription"], "A window that probes");
  // The two version strings differ on purpose of the check: a writer that put one value into both
  // would fail on one of these lines.
  EXPECT_EQ(taken.strings["FileVersion"], "3.1.4-beta");
  EXPECT_EQ(taken.strings["ProductVersion"], "3.1.4.2");
  EXPECT_EQ(taken.execution_level, "level=requireAdministrator");

  const fs::path overridden_image = pack("gui.exe", {"--company", "Other", "--product", "Renamed", "--version", "1.2.3.4",
                                                     "--subsystem", "console"});
  shown overridden = show(overridden_image);
  EXPECT_EQ(overridden.subsystem, "3");
  EXPECT_EQ(overridden.icons, program.icons) << "no --icon: still the program's";
  EXPECT_EQ(overridden.strings["CompanyName"], "Other");
  EXPECT_EQ(overridden.strings["ProductName"], "Renamed");
  // --product also replaces the description, and --version below replaces both version strings.
  // The level was not given as an option, so it stays the program's.
  EXPECT_EQ(overridden.strings["FileDescription"], "Renamed");
  EXPECT_EQ(overridden.strings["FileVersion"], "1.2.3.4");
  EXPECT_EQ(overridden.strings["ProductVersion"], "1.2.3.4");
  EXPECT_EQ(overridden.execution_level, "level=requireAdministrator");

  // The packer's own reader says the same.
  const std::string text = list(overridden_image);
  for (const char* line : {"company:           Other\n", "version:           1.2.3.4\n", "main entry:        program\n",
                           "subsystem:         console\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  const std::string taken_text = list(taken_image);
  for (const char* line : {"company:           Probe Works\n", "version:           3.1.4.2\n", "subsystem:         windows\n"})
    EXPECT_NE(taken_text.find(line), std::string::npos) << line << taken_text;
}

// No option besides --main, so whatever the program does not supply has to come from the packer's
// defaults: icon, company and execution level.
TEST_F(ProgramMain, AConsoleToolWithADllPackedWithMainAloneRunsAsItself) {
  test::write_file(app / "tool.exe", test::windows_fixture("helper_program.exe"));
  test::write_file(app / "helper.dll", test::windows_fixture("helper.dll"));
  const fs::path image = pack("tool.exe");
  shown s = show(image);
  EXPECT_EQ(s.subsystem, "3") << "the program's own subsystem";
  EXPECT_EQ(s.icons.size(), 7u) << "a program without an icon gets the default one";
  EXPECT_EQ(s.strings["CompanyName"], "Quarne");
  EXPECT_EQ(s.execution_level, "level=asInvoker");
  EXPECT_NE(list(image).find("main entry:        program\n"), std::string::npos);

  // The exit code 42 depends on helper.dll, so it shows three things at once: both files were
  // unpacked, the DLL was found beside the program, and the program's exit code came back through
  // the launcher.
  const test::run_result r = test::run_under_wine(image);
  EXPECT_EQ(r.exit_code, 42) << "the answer of the helper.dll beside it" << r.out << r.err;
  EXPECT_EQ(r.out + r.err, "");
}

// Writes the helper program with this manifest (none when empty) and
// helper.dll beside it into app.
void write_program_with_manifest(const fs::path& app, const std::string& manifest) {
  const bytes program = test::windows_fixture("helper_program.exe");
  // Left empty, the list gives a program without a manifest. Otherwise it holds one resource of
  // type 24 (RT_MANIFEST), name 1, language 0, whose span points into the manifest string, so that
  // string has to live until write_resources returns.
  std::vector<pe::resource> resources;
  if (!manifest.empty())
    resources.push_back({24, 1, 0, std::span(reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size())});
  // The file names are the same on every call, so a test looping over manifests replaces the
  // program of the previous round before it packs again.
  test::write_file(app / "tool.exe", pe::write_resources(program, resources));
  test::write_file(app / "helper.dll", test::windows_fixture("helper.dll"));
}

std::string manifest_with(const std::string& inside) {
  return R"(<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">)" + inside + "</assembly>";
}

// The level attribute comes first in its element, and show() keeps just the first attribute word:
// asInvoker is read back as level=asInvoker, without uiAccess.
std::string level_manifest(const std::string& level) {
  return manifest_with(R"(<trustInfo xmlns="urn:schemas-microsoft-com:asm.v3"><security><requestedPrivileges>)"
                       R"(<requestedExecutionLevel level=")" + level +
                       R"(" uiAccess="false"/></requestedPrivileges></security></trustInfo>)");
}

// Tries all nine pairs of the program's level and the requested one: six are accepted, three
// refused. It runs the packer directly because pack() expects every build to succeed.
TEST_F(ProgramMain, ALevelBelowTheProgramsOwnIsRefused) {
  // Windows refuses to start such a program from a process without
  // administrator rights on every run; the build refuses it once.
  const std::string levels[] = {"asInvoker", "highestAvailable", "requireAdministrator"};
  // The array goes from the lowest level to the highest, so comparing indexes compares levels.
  // With own 1 (highestAvailable), given 0 is refused while 1 and 2 are accepted.
  for (int own = 0; own < 3; ++own) {
    write_program_with_manifest(app, level_manifest(levels[own]));
    for (int given = 0; given < 3; ++given) {
      SCOPED_TRACE(levels[own] + " packed " + levels[given]);
      const fs::path out = scratch / "leveled.exe";
      const test::run_result r = test::run_program({QUARNE_PACK, "build", app.string(), "--main", "tool.exe", "-o",
                                                    out.string(), "--level", "1", "--execution-level", levels[given]});
      if (given >= own) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(show(out).execution_level, "level=" + levels[given]);
        // Every pair writes to the same path. Without this removal the image of an accepted pair
        // would still be there when a refused pair checks that no file was left.
        fs::remove(out);
        continue;
      }
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "quarne-pack build: --execution-level " + levels[given] + " is below the program's own level " +
                           levels[own] + ": the program would never start\n");
      EXPECT_FALSE(fs::exists(out));
    }
  }
}

// A dependency on an assembly of the program's own moves its start to after the unpacking; a
// manifest without one, or naming just the system's assembly, does not. The cases check the kind
// stored in the image, the end of the test that the launcher can run the later kind.
TEST_F(ProgramMain, AProgramWithItsOwnSideBySideAssembliesStartsOnceEveryFileIsWritten) {
  const std::string common_controls =
      R"(<dependentAssembly><assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0" )"
      R"(processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*"/></dependentAssembly>)";
  const std::string own =
      R"(<dependentAssembly><assemblyIdentity type="win32" name="Probe.Private" version="1.0.0.0"/></dependentAssembly>)";
  // Two cases guard the manifest reading itself. With both dependencies present the program's own
  // comes second, so stopping at the first one would miss it; with prefixed elements a search for
  // the plain tag names would find nothing.
  const struct {
    const char* what;
    std::string manifest;
    std::uint32_t kind;
  } cases[] = {
      {"no manifest", "", main_kind_program},
      {"levels only", level_manifest("asInvoker"), main_kind_program},
      {"the system's assembly", manifest_with("<dependency>" + common_controls + "</dependency>"), main_kind_program},
      {"its own assembly", manifest_with("<dependency>" + own + "</dependency>"), main_kind_program_after_unpacking},
      {"both, its own second", manifest_with("<dependency>" + common_controls + "</dependency><dependency>" + own +
                                             "</dependency>"),
       main_kind_program_after_unpacking},
      {"its own, prefixed",
       R"(<asmv1:assembly xmlns:asmv1="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0"><asmv1:dependency>)"
       R"(<asmv1:dependentAssembly><asmv1:assemblyIdentity type="win32" name="Probe.Private" version="1.0.0.0"/>)"
       R"(</asmv1:dependentAssembly></asmv1:dependency></asmv1:assembly>)",
       main_kind_program_after_unpacking},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_program_with_manifest(app, c.manifest);
    const fs::path image = pack("tool.exe");
    // The exact kind is read from the settings block, because the packer's listing prints
    // "program" for both kinds.
    EXPECT_EQ(read_settings_block(test::read_file(image)).main_kind, c.kind);
    EXPECT_NE(list(image).find("main entry:        program\n"), std::string::npos);
  }
  // The launcher starts such a program after the unpacking. Wine binds
  // assemblies only as the program loads, so the plain program serves,
  // marked so.
  write_program_with_manifest(app, "");
  bytes image = test::read_file(pack("tool.exe"));
  const std::string magic = "QUARNE-SETTINGS";
  const auto at = std::search(image.begin(), image.end(), magic.begin(), magic.end() + 1);
  // The match is written through below, so the test must stop here if the magic was not found.
  ASSERT_NE(at, image.end());
  // The magic opens the settings block, so field offsets count from the match. One byte is stored,
  // which relies on the kind's value fitting into the lowest byte of the field.
  at[offsetof(settings_block, main_kind)] = main_kind_program_after_unpacking;
  test::write_file(scratch / "after.exe", image);
  const test::run_result r = test::run_under_wine(scratch / "after.exe");
  EXPECT_EQ(r.exit_code, 42) << r.out << r.err;
}

// Packing a DLL gives the windows subsystem and the asInvoker level unless an option says
// otherwise.
TEST_F(ProgramMain, ADllMainKeepsTodaysResourcesAndTakesASubsystem) {
  test::write_file(app / "main.dll", test::minimal_dll());
  shown plain = show(pack("main.dll"));
  EXPECT_EQ(plain.subsystem, "2");
  EXPECT_EQ(plain.execution_level, "level=asInvoker");
  const fs::path console = pack("main.dll", {"--subsystem", "console"});
  EXPECT_EQ(show(console).subsystem, "3");
  const std::string text = list(console);
  EXPECT_NE(text.find("main entry:        dll\n"), std::string::npos) << text;

  // A settings block of the layout before the main kind reads as a DLL main,
  // whatever follows its strings.
  bytes image = test::read_file(pack("main.dll"));
  const std::string magic = "QUARNE-SETTINGS";
  const auto at = std::search(image.begin(), image.end(), magic.begin(), magic.end() + 1);
  ASSERT_NE(at, image.end());
  // Offset 16 directly follows the 15 characters of the magic and its terminating zero. The value
  // 2 there marks the older layout.
  at[16] = 2;
  // The sizes add up to 1600 characters of two bytes, so this is 20 + 3200 = 3220, the first byte
  // after the strings. It is set to a nonzero value to show that the reader ignores it in the
  // older layout. The target folder checked below shows that the strings are still read.
  at[20 + 2 * (256 + 256 + 24 + 1024 + 40)] = 1;
  test::write_file(scratch / "older.exe", image);
  const std::string older = list(scratch / "older.exe");
  EXPECT_NE(older.find("main entry:        dll\n"), std::string::npos) << older;
  EXPECT_NE(older.find("target folder:     {TEMP}\\onefile_{PID}_{TIME}\n"), std::string::npos) << older;
}

}  // namespace

namespace {

// Nothing is special to the shell inside single quotes except the quote itself, which is replaced
// by closing the quotes, an escaped quote, and opening them again: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A terminal's text without its control sequences (Wine's console draws
// every character with some) and carriage returns.
std::string terminal_text(const std::string& raw) {
  std::string text;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
      // Steps over the escape character and the bracket first, since the bracket itself lies
      // between @ and ~ and would end the search at once. The search stops on the sequence's final
      // character, which the outer loop then skips. A sequence that is cut off swallows the rest
      // of the text.
      i += 2;
      while (i < raw.size() && !(raw[i] >= '@' && raw[i] <= '~')) ++i;
    } else if (raw[i] != '\r') {
      text += raw[i];
    }
  }
  return text;
}

}  // namespace

// The program handles Ctrl+C itself, so the launcher has to outlast the interrupt, pass on the
// program's own exit code 5 and still remove the unpacked files.
TEST_F(ProgramMain, CtrlCInAConsoleImageBelongsToTheProgram) {
  // Wine gives a console program a console only on a terminal: script(1)
  // runs the run in a pseudo-terminal.
  test::write_file(app / "tool.exe", test::windows_fixture("program_probe.exe"));
  const fs::path image = pack("tool.exe");
  const fs::path temp = scratch / "temp";
  fs::create_directories(temp);
  const fs::path bin = fs::path(QUARNE_WINE_RUN).parent_path() / "bin";
  // script takes the whole command as one string and hands it to a shell, so each word is quoted
  // separately to survive spaces and the backslashes of Windows paths.
  std::string command;
  for (const std::string& word :
       {std::string(QUARNE_WINE_RUN), (bin / "interrupt.exe").string(), test::wine_path(temp), test::wine_path(image)})
    command += shell_quoted(word) + " ";
  const test::run_result r = test::run_program({"/usr/bin/script", "-qec", command, "/dev/null"});
  const std::string out = terminal_text(r.out);
  EXPECT_EQ(r.exit_code, 0) << out << r.err;
  EXPECT_NE(out.find("caught\n"), std::string::npos) << "the program's handler ran\n" << out;
  EXPECT_NE(out.find("launcher_exit=5\n"), std::string::npos) << "the program went on to its end\n" << out;
  EXPECT_TRUE(fs::is_empty(temp)) << "the folder is gone";
}

TEST_F(ProgramMain, CtrlCBeforeTheProgramStartsEndsTheRunWithoutIt) {
  // A payload that takes a while to unpack, on a loaded machine too; Ctrl+C comes while it does.
  test::write_file(app / "tool.exe", test::windows_fixture("program_probe.exe"));
  bytes payload(256u << 20);
  std::uint64_t state = 88172645463325252ULL;
  for (std::size_t i = 0; i < payload.size(); i += 8) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    std::memcpy(&payload[i], &state, 8);
  }
  test::write_file(app / "payload.bin", payload);
  const fs::path image = pack("tool.exe");
  const fs::path temp = scratch / "temp";
  fs::create_directories(temp);
  const fs::path bin = fs::path(QUARNE_WINE_RUN).parent_path() / "bin";
  std::string command;
  for (const std::string& word : {std::string(QUARNE_WINE_RUN), (bin / "interrupt.exe").string(), test::wine_path(temp),
                                  test::wine_path(image), std::string("early")})
    command += shell_quoted(word) + " ";
  const test::run_result r = test::run_program({"/usr/bin/script", "-qec", command, "/dev/null"});
  const std::string out = terminal_text(r.out);
  EXPECT_NE(out.find("started=0\n"), std::string::npos) << "the program never ran\n" << out;
  // Ended by the interrupt: 0xC000013A when the run ends itself or on
  // Windows, 0 when Wine's default handling ends it first; never the
  // program's code or a fatal report's.
  EXPECT_TRUE(out.find("launcher_exit=" + std::to_string(0xC000013Au) + "\n") != std::string::npos ||
              out.find("launcher_exit=0\n") != std::string::npos)
      << out;
  EXPECT_TRUE(fs::is_empty(temp)) << "the folder is gone";
}

TEST(ConsoleReports, AConsoleShowsAReportsPathAsTextWhateverItsCodePage) {
  // In code page 437 the path's UTF-8 bytes would show as other characters;
  // written as UTF-16 the console shows the path itself (the terminal gets
  // it back as UTF-8). script(1) gives the run a console, as above.
  const fs::path bin = fs::path(QUARNE_WINE_RUN).parent_path() / "bin";
  // The inner command is quoted as a whole so that the host's shell leaves the & to cmd, which
  // sets the code page and then runs the probe in the same console.
  const std::string command = shell_quoted(QUARNE_WINE_RUN) + " cmd /c " +
                              shell_quoted("chcp 437 & " + test::wine_path(bin / "report_probe.exe") + " open");
  const test::run_result r = test::run_program({"/usr/bin/script", "-qec", command, "/dev/null"});
  const std::string out = terminal_text(r.out);
  // C3 A9 is the UTF-8 form of the letter é. The text stops right after it, so the rest of the
  // path is not checked.
  EXPECT_NE(out.find("Error, failed to open 'C:\\t\\\xC3\xA9"), std::string::npos) << out << r.err;
}
