// The rules for entry names: what the packer refuses before writing anything,
// and what `extract` refuses to write.
#include <gtest/gtest.h>

#include "packer/text/entry_name.h"
#include "packer/text/short_name.h"
#include "packer/text/shown_text.h"
#include "packer/text/utf.h"

using namespace quarne;

TEST(EntryNames, RefusesWhatWouldEscapeTheTargetFolderOrMeanSomethingElseOnWindows) {
  struct name_case {
    std::u16string name;
    // Matched as a substring of the reported problem, so a row may quote just the start of a long
    // message, as the C:x.dll row does.
    std::string problem;  // empty: accepted
  };
  // Several rows sit in pairs on either side of a limit: 1023 units pass and 1024 fail, LPT9 is
  // reserved but LPT10 and COM0 are not. Device names match in any case and with any extension,
  // even with a blank before the dot (com1 .log), but not as a mere prefix (CONSOLE.txt).
  const std::vector<name_case> cases = {
      {u"main.dll", ""},
      {u"lib\\sub\\x.pyd", ""},
      {u".hidden", ""},
      {u"a.b.c", ""},
      {u"CONSOLE.txt", ""},
      {u"COM0", ""},
      {u"LPT10", ""},
      {u"nul_device", ""},
      {std::u16string(1023, u'n'), ""},
      {u"", "the name is empty"},
      {std::u16string(1024, u'n'), "the name is longer than 1023 UTF-16 units (1024)"},
      {u"\\abs.dll", "an empty path component"},
      {u"dir\\", "an empty path component"},
      {u"a\\\\b", "an empty path component"},
      {u".", "a '.' component"},
      {u"a\\..\\..\\b", "a '..' component"},
      {u"C:\\x.dll", "a ':', which names a drive or a file stream on Windows"},
      {u"C:x.dll", "a ':', which names a drive"},
      {u"file.txt:stream", "a ':', which names a drive"},
      {u"a/b", "a character Windows file names cannot hold"},
      {u"what?", "a character Windows file names cannot hold"},
      {u"tab\there", "a character Windows file names cannot hold"},
      {u"name.", "a component ending in a dot or blank, which Windows drops ('name.')"},
      {u"dir \\x", "a component ending in a dot or blank"},
      {u"CON", "a device name Windows reserves ('CON')"},
      {u"sub\\nul.txt", "a device name Windows reserves ('nul.txt')"},
      {u"Aux.tar.gz", "a device name Windows reserves"},
      {u"com1 .log", "a device name Windows reserves"},
      {u"LPT9", "a device name Windows reserves"},
      {u"COM\u00b9", "a device name Windows reserves"},
      {u"conout$", "a device name Windows reserves"},
  };
  for (const name_case& c : cases) {
    const std::string problem = entry_name_problem(c.name);
    // Cut to 40 units so that a failure in a 1023-unit row stays readable.
    SCOPED_TRACE(utf16_to_utf8(c.name.substr(0, 40)));
    // Accepted names need an exact comparison, because find("") succeeds at 0 in any string and
    // would let every refusal pass.
    if (c.problem.empty())
      EXPECT_EQ(problem, "");
    else
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
  }
}

TEST(EntryNames, CaseFoldingTakesTheNamesWindowsTakesForOne) {
  EXPECT_EQ(windows_case_fold(u"Lib\\Data.TXT"), windows_case_fold(u"lib\\data.txt"));
  EXPECT_EQ(windows_case_fold(u"\u00e9t\u00e9"), u"\u00c9T\u00c9");
  // No single offset or parity rule gives these: U+0101 and U+013A both drop by one, though one is
  // odd and the other even, and U+00FF rises to U+0178.
  EXPECT_EQ(windows_case_fold(u"\u0101\u013a\u017e\u00ff"), u"\u0100\u0139\u017d\u0178");
  EXPECT_EQ(windows_case_fold(u"\u03b1\u0434\u0451"), u"\u0391\u0414\u0401");
  EXPECT_EQ(windows_case_fold(u"\u0561\u24d0\uff41"), u"\u0531\u24b6\uff21") << "Armenian, circled, full width";
  // Not letters with a case pair: unchanged.
  EXPECT_EQ(windows_case_fold(u"\u00df\u00f7\u0131_1"), u"\u00df\u00f7\u0131_1");
}

TEST(EntryNames, Utf16ToUtf8ReplacesLoneSurrogates) {
  EXPECT_EQ(utf16_to_utf8(u"a\u00e9\u20ac\U0001F600"), "a\u00e9\u20ac\U0001F600");
  // Built from single units because a string literal cannot spell a lone surrogate. The y must
  // survive, so the unit after an unpaired high surrogate is not swallowed.
  EXPECT_EQ(utf16_to_utf8(std::u16string{u'x', char16_t(0xD800), u'y'}), "x\uFFFDy");
  EXPECT_EQ(utf8_to_utf16(utf16_to_utf8(u"z\\\u00e9.txt")), u"z\\\u00e9.txt");
}

// The pairs `build` refuses in one folder of a Windows image: a name of the
// 8.3 short form beside a long name NTFS could abbreviate to it.
TEST(ShortNames, ALongNameCouldTakeTheShortNameOfAnotherEntry) {
  struct pair_case {
    std::u16string long_name, short_name;
    bool clash;
  };
  const std::vector<pair_case> cases = {
      {u"ABCDEFGHIJ.TXT", u"ABCDEF~1.TXT", true},
      {u"abcdefghij.txt", u"abcdef~1.txt", true},          // letter case ignored
      {u"abcdefghij.txt", u"ABCDEF~7.TXT", true},          // a later number when ~1 is taken
      {u"abcdefghij.txt", u"ABCDE~12.TXT", true},          // a shorter start for two digits
      {u"abcdefghij.txt", u"AB12F0~1.TXT", true},          // the hashed form: two characters and four hex digits
      {u"ab cd ef gh.txt", u"ABCDEF~1.TXT", true},         // blanks dropped
      {u"a.b.c.d.e.f.g.txt", u"ABCDEF~1.TXT", true},       // periods but the last dropped
      {u"a+b,c;d=e[f].txt", u"A_B_C_~1.TXT", true},        // +,;=[] become "_"
      {u"caf\u00e9-menu.html", u"CAFX-M~1.HTM", true},     // beyond ASCII: any one character
      {u"program files", u"PROGRA~1", true},               // a folder's name
      {u"report.html", u"REPORT~1.HTM", true},             // the extension cut to three
      {u"ab.json", u"AB~1.JSO", true},                     // a base shorter than six
      {u"Readme.txt", u"README~1.TXT", true},              // not upper case: it may get one
      {u".gitignore", u"GITIGN~1", true},                  // all extension: taken as the base
      {u"ABCDEFGHIJ.TXT", u"ABCDEF~1.DOC", false},         // another extension
      {u"abcdefghij", u"ABCDEF~1.TXT", false},             // the short one has an extension the long one lacks
      {u"abcdefghij.txt", u"ABCDEF~1", false},             // and the other way round
      {u"abcdefghij.txt", u"ABCXEF~1.TXT", false},         // another start
      {u"abcdefghij.txt", u"XB12F0~1.TXT", false},         // a hashed form of other characters
      {u"README.TXT", u"README~1.TXT", false},             // a valid 8.3 name in upper case gets none
      {u"ABCDEF~2.TXT", u"ABCDEF~1.TXT", false},           // nor does another short form
      {u"abcdef~1.txt", u"ABCDEF~1.TXT", false},           // the same name (a letter case clash, refused as such)
      {u"abcdefghij.txt", u"abcdefghij.txt", false},       // no short form
      {u"abcdefghij.txt", u"ABCDEFG~1.TXT", false},        // seven characters before "~": no short form
      {u"abcdefghij.txt", u"ABCDEF~.TXT", false},          // no number
      {u"abcdefghij.txt", u"ABCDEF~1X.TXT", false},        // not only digits
      {u"abcdefghij.txtx", u"ABCDEF~1.TXTX", false},       // an extension of four
  };
  for (const pair_case& c : cases) {
    SCOPED_TRACE(utf16_to_utf8(c.long_name) + " / " + utf16_to_utf8(c.short_name));
    EXPECT_EQ(could_abbreviate_to(c.long_name, c.short_name), c.clash);
  }
  for (const std::u16string name : {u"ABCDEF~1.TXT", u"A~1", u"PROGR~12", u"x~0.a"}) EXPECT_TRUE(has_short_form(name));
  for (const std::u16string name : {u"ABCDEFGHIJ.TXT", u"~1.txt", u"A~B", u"ABCDEFG~1", u"A~1.", u"A B~1", u"PROGRA~12"})
    EXPECT_FALSE(has_short_form(name)) << utf16_to_utf8(name);
}

// Control characters in names reach messages and listings as \xNN, one per
// byte; ordinary UTF-8 as it is.
TEST(ShownText, ControlCharactersAndBrokenUtf8AreShownEscaped) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain/name.txt", "plain/name.txt"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"red\x1b[31m", "red\\x1b[31m"},
      {"two\nlines\r", "two\\x0alines\\x0d"},
      {"tab\there", "tab\\x09here"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"csi\xc2\x9b" "2J", "csi\\xc2\\x9b2J"},                 // U+009B, a C1 control
      {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},                        // U+00A0 is no control
      {"latin1 caf\xe9", "latin1 caf\\xe9"},                   // not UTF-8
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(shown_text(text), shown) << shown;
}
