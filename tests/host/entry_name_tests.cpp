// The rules for entry names: what the packer refuses before writing anything,
// and what `extract` refuses to write.
#include <gtest/gtest.h>

#include "packer/text/entry_name.h"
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
