// The fixed character tables against known values, and the conversions built on them.

#include <gtest/gtest.h>

#include <string>

#include "kernel/kernel.h"

namespace {

TEST(RtlCharsTest, UpcaseAndDowncaseKnownValues) {
  struct Case {
    WCHAR lower;
    WCHAR upper;
  };
  // Pairs that map both ways.
  const Case pairs[] = {
      {u'a', u'A'},         {u'z', u'Z'},         {0x00E9, 0x00C9} /* é */, {0x00FE, 0x00DE} /* þ */,
      {0x00FF, 0x0178} /* ÿ */, {0x0101, 0x0100},  {0x017E, 0x017D} /* ž */, {0x03B1, 0x0391} /* α */,
      {0x03C9, 0x03A9} /* ω */, {0x0430, 0x0410} /* а */, {0x044F, 0x042F} /* я */, {0x0451, 0x0401} /* ё */,
      {0x0561, 0x0531} /* Armenian */, {0x24D0, 0x24B6} /* circled a */, {0xFF41, 0xFF21} /* fullwidth a */,
  };
  for (const Case& c : pairs) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.lower));
    EXPECT_EQ(RtlUpcaseUnicodeChar(c.lower), c.upper);
    EXPECT_EQ(RtlDowncaseUnicodeChar(c.upper), c.lower);
    EXPECT_EQ(RtlUpcaseUnicodeChar(c.upper), c.upper);
    EXPECT_EQ(RtlDowncaseUnicodeChar(c.lower), c.lower);
  }
  // Characters without a simple mapping, and letters outside ASCII that must never meet an ASCII one.
  for (WCHAR c : {WCHAR(u'1'), WCHAR(u'_'), WCHAR(0x00DF) /* ß */, WCHAR(0x0131) /* ı */, WCHAR(0x017F) /* ſ */,
                  WCHAR(0x212A) /* Kelvin */, WCHAR(0x4E00), WCHAR(0xD800), WCHAR(0xFFFF)}) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c));
    EXPECT_EQ(RtlUpcaseUnicodeChar(c), c);
    EXPECT_EQ(RtlDowncaseUnicodeChar(c), c);
  }
}

TEST(RtlCharsTest, Oem437KnownValuesAndRoundTrip) {
  struct Case {
    UCHAR oem;
    WCHAR unicode;
  };
  const Case cases[] = {
      {0x41, u'A'},   {0x7F, 0x007F}, {0x80, 0x00C7}, {0x81, 0x00FC}, {0x8E, 0x00C4}, {0x99, 0x00D6},
      {0x9A, 0x00DC}, {0x9B, 0x00A2}, {0x9E, 0x20A7}, {0xA5, 0x00D1}, {0xB0, 0x2591}, {0xC9, 0x2554},
      {0xDB, 0x2588}, {0xE1, 0x00DF}, {0xE3, 0x03C0}, {0xF8, 0x00B0}, {0xFE, 0x25A0}, {0xFF, 0x00A0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.oem));
    EXPECT_EQ(RtlOemCharToUnicode(c.oem), c.unicode);
    UCHAR back = 0;
    EXPECT_TRUE(RtlUnicodeCharToOem(c.unicode, &back));
    EXPECT_EQ(back, c.oem);
  }
  for (int b = 0; b < 256; ++b) {
    UCHAR back = 0;
    ASSERT_TRUE(RtlUnicodeCharToOem(RtlOemCharToUnicode(static_cast<UCHAR>(b)), &back));
    ASSERT_EQ(back, b);
  }
  UCHAR none = 0;
  EXPECT_FALSE(RtlUnicodeCharToOem(0x20AC /* euro */, &none));
  EXPECT_EQ(none, '?');
}

TEST(RtlCharsTest, Ansi1252KnownValues) {
  EXPECT_EQ(RtlAnsiCharToUnicode(0x80), 0x20AC);
  EXPECT_EQ(RtlAnsiCharToUnicode(0x9F), 0x0178);
  EXPECT_EQ(RtlAnsiCharToUnicode(0xE9), 0x00E9);
  UCHAR b = 0;
  EXPECT_TRUE(RtlUnicodeCharToAnsi(0x20AC, &b));
  EXPECT_EQ(b, 0x80);
  EXPECT_FALSE(RtlUnicodeCharToAnsi(0x2591, &b));
}

TEST(RtlCharsTest, UpcaseToOemForShortNames) {
  std::u16string name = u"r\u00e9sum\u00e9~1.t\u20acx";
  char oem[16] = {};
  ULONG written = 0;
  ASSERT_EQ(RtlUpcaseUnicodeToOemN(oem, sizeof oem, &written, name.data(), ULONG(name.size() * 2)), STATUS_SUCCESS);
  EXPECT_EQ(std::string(oem, written), "R\x90SUM\x90~1.T?X");

  // A destination that is too small keeps what fits and says so.
  char small[3];
  EXPECT_EQ(RtlUnicodeToOemN(small, sizeof small, &written, name.data(), ULONG(name.size() * 2)),
            STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(written, 3u);

  UNICODE_STRING source = jov::MakeUnicodeString(name);
  OEM_STRING converted{};
  ASSERT_EQ(RtlUpcaseUnicodeStringToOemString(&converted, &source, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(std::string(converted.Buffer, converted.Length), "R\x90SUM\x90~1.T?X");
  EXPECT_EQ(RtlUnicodeStringToOemSize(&source), name.size() + 1);
  UNICODE_STRING back{};
  ASSERT_EQ(RtlOemStringToUnicodeString(&back, &converted, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(jov::View(back), u"R\u00c9SUM\u00c9~1.T?X");
  RtlFreeOemString(&converted);
  RtlFreeUnicodeString(&back);
}

}  // namespace
