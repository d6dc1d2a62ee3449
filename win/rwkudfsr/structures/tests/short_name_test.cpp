#include "structures/short_name.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "testing/driver_log.h"
#include "structures/udf_crc.h"

namespace {

// The expected short name with its "#xyz" placeholder replaced by the CRC characters of the long name.
std::u16string WithCrc(std::u16string expected, const std::u16string& longName) {
  auto at = expected.find(u"#xyz");
  if (at == std::u16string::npos) return expected;
  constexpr char16_t alphabet[] = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ#_~-@";
  const USHORT crc = UdfUnicodeCrc(longName.data(), static_cast<LONG>(longName.size()));
  expected[at + 1] = alphabet[crc / 1681];
  expected[at + 2] = alphabet[crc % 1681 / 41];
  expected[at + 3] = alphabet[crc % 41];
  return expected;
}

TEST(ShortNameTest, MakeShortName) {
  const struct {
    std::u16string longName;
    std::u16string expected;
  } cases[] = {
      {u"readme.txt", u"README.TXT"},
      {u"abc", u"ABC"},
      {u"abcdefgh", u"ABCDEFGH"},
      {u"CON", u"CON"},
      {u"LongFileName.text", u"LONG#xyz.TEX"},
      {u"a b.c", u"AB#xyz.C"},
      {u"a+b.c", u"A_B#xyz.C"},
      {u"a+++b.c", u"A_B#xyz.C"},
      {u".profile", u"#xyz.PRO"},
      {u"archive.", u"ARCH#xyz"},
      {u"abcdefghi", u"ABCD#xyz"},
      {u"a.b.c", u"AB#xyz.C"},
      {u"x.t t", u"X#xyz.TT"},
      {u"x.a+;b", u"X#xyz.A_B"},
      {u"x.;;", u"X#xyz._"},
      {u"\u00e9t\u00e9.doc", u"\u00e9T\u00e9.DOC"},
      {u"a\u4e2d.b", u"A\u4e2d.B"},
      {u"tab\there", u"TAB_#xyz"},
      {u"  ", u"#xyz"},
  };
  for (const auto& c : cases) {
    WCHAR out[256] = {};
    USHORT n = UDFMakeShortName(out, c.longName.data(), static_cast<USHORT>(c.longName.size()));
    EXPECT_EQ(std::u16string(out, n), WithCrc(c.expected, c.longName)) << jov::Utf16ToUtf8(c.longName);
    EXPECT_LE(n, 12);
  }
  WCHAR out[256] = {};
  EXPECT_EQ(UDFMakeShortName(out, u"", 0), 0);
  EXPECT_EQ(out[0], 0);
}

TEST(ShortNameTest, CharacterRules) {
  for (WCHAR c : std::u16string_view(u"\"&*+,/:;<=>?[\\]^|\x01\x1F")) EXPECT_FALSE(IsFileNameCharLegal(c)) << int(c);
  for (WCHAR c : std::u16string_view(u" !#$%'()-.@_`{}~0aZ\x7F\u00e9\uFFFF"))
    EXPECT_TRUE(IsFileNameCharLegal(c)) << int(c);
  EXPECT_EQ(UDFUpcaseAsciiChar(u'a'), u'A');
  EXPECT_EQ(UDFUpcaseAsciiChar(u'z'), u'Z');
  EXPECT_EQ(UDFUpcaseAsciiChar(u'{'), u'{');
  EXPECT_EQ(UDFUpcaseAsciiChar(u'\u00e9'), u'\u00e9');
  EXPECT_TRUE(UDFIsCharPrintable(u'\x01'));
  EXPECT_FALSE(UDFIsReservedDeviceName(u"CON", 3));
}

using ShortNameLogTest = DriverLogTest;

TEST_F(ShortNameLogTest, IllegalCharactersLogADebugLine) {
  StartLog(2);
  WCHAR out[256] = {};
  EXPECT_EQ(UDFMakeShortName(out, u"a+b", 3), 7);  // A_B#xyz
  EXPECT_EQ(StopLog(),
            (std::vector<DriverLogLine>{{'D', "IsFileNameCharLegal", "Function returns. Value is 00000000"}}));
}

}  // namespace
