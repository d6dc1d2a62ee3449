// Counted strings, number conversions and bounded formatting.

#include <gtest/gtest.h>

#include <string>

#include "kernel/kernel.h"

namespace {

std::u16string Text(const UNICODE_STRING& s) { return std::u16string(jov::View(s)); }

TEST(RtlStringTest, CompareUsesTheUpcaseTable) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    bool caseInsensitive;
    int sign;
  };
  const Case cases[] = {
      {u"abc", u"abc", false, 0},        {u"abc", u"ABC", false, 1},   {u"abc", u"ABC", true, 0},
      {u"abc", u"abcd", true, -1},       {u"b", u"A", true, 1},        {u"\u00e9t\u00e9", u"\u00c9T\u00c9", true, 0},
      {u"\u0131", u"I", true, 1},        {u"", u"", true, 0},          {u"_", u"a", true, 1} /* upcased: 0x5F > 0x41 */,
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << jov::Utf16ToUtf8(c.a) << " vs " << jov::Utf16ToUtf8(c.b));
    UNICODE_STRING a, b;
    RtlInitUnicodeString(&a, c.a);
    RtlInitUnicodeString(&b, c.b);
    LONG r = RtlCompareUnicodeString(&a, &b, c.caseInsensitive);
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
    EXPECT_EQ(RtlEqualUnicodeString(&a, &b, c.caseInsensitive), c.sign == 0);
  }
  UNICODE_STRING prefix, full;
  RtlInitUnicodeString(&prefix, u"\\DIR");
  RtlInitUnicodeString(&full, u"\\dir\\file");
  EXPECT_TRUE(RtlPrefixUnicodeString(&prefix, &full, TRUE));
  EXPECT_FALSE(RtlPrefixUnicodeString(&prefix, &full, FALSE));
  EXPECT_FALSE(RtlPrefixUnicodeString(&full, &prefix, TRUE));
}

TEST(RtlStringTest, AppendAndCopyRespectTheBuffer) {
  WCHAR buffer[8];
  UNICODE_STRING s;
  RtlInitEmptyUnicodeString(&s, buffer, sizeof buffer);
  EXPECT_EQ(RtlAppendUnicodeToString(&s, u"abc"), STATUS_SUCCESS);
  UNICODE_STRING tail;
  RtlInitUnicodeString(&tail, u"defg");
  EXPECT_EQ(RtlAppendUnicodeStringToString(&s, &tail), STATUS_SUCCESS);
  EXPECT_EQ(Text(s), u"abcdefg");
  EXPECT_EQ(buffer[7], 0);  // terminated while there is room
  EXPECT_EQ(RtlAppendUnicodeToString(&s, u"hi"), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(Text(s), u"abcdefg");
  EXPECT_EQ(RtlAppendUnicodeToString(&s, u"h"), STATUS_SUCCESS);
  EXPECT_EQ(s.Length, sizeof buffer);

  WCHAR small[3];
  UNICODE_STRING copy;
  RtlInitEmptyUnicodeString(&copy, small, sizeof small);
  RtlCopyUnicodeString(&copy, &s);
  EXPECT_EQ(Text(copy), u"abc");
  RtlCopyUnicodeString(&copy, nullptr);
  EXPECT_EQ(copy.Length, 0);
}

TEST(RtlStringTest, UpcaseInPlaceAllocatingAndTooSmall) {
  std::u16string storage = u"Dir\u00e9\u0430";
  UNICODE_STRING s = jov::MakeUnicodeString(storage);
  UNICODE_STRING upper{};
  ASSERT_EQ(RtlUpcaseUnicodeString(&upper, &s, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(Text(upper), u"DIR\u00c9\u0410");
  UNICODE_STRING lower{};
  ASSERT_EQ(RtlDowncaseUnicodeString(&lower, &upper, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(Text(lower), u"dir\u00e9\u0430");
  ASSERT_EQ(RtlUpcaseUnicodeString(&s, &s, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(storage, u"DIR\u00c9\u0410");

  // A component upcased in place inside a longer path leaves the rest of the path alone.
  std::u16string path = u"\\dir\\file";
  UNICODE_STRING component{6, USHORT((path.size() - 1) * 2), path.data() + 1};
  ASSERT_EQ(RtlUpcaseUnicodeString(&component, &component, FALSE), STATUS_SUCCESS);
  EXPECT_EQ(path, u"\\DIR\\file");

  WCHAR two[2];
  UNICODE_STRING small;
  RtlInitEmptyUnicodeString(&small, two, sizeof two);
  EXPECT_EQ(RtlUpcaseUnicodeString(&small, &s, FALSE), STATUS_BUFFER_OVERFLOW);
  RtlFreeUnicodeString(&upper);
  RtlFreeUnicodeString(&lower);
  EXPECT_EQ(upper.Buffer, nullptr);
}

TEST(RtlStringTest, AnsiConversionsBothWays) {
  ANSI_STRING ansi;
  RtlInitAnsiString(&ansi, "caf\xe9 \x80");
  UNICODE_STRING wide{};
  ASSERT_EQ(RtlAnsiStringToUnicodeString(&wide, &ansi, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(Text(wide), u"caf\u00e9 \u20ac");
  EXPECT_EQ(wide.Buffer[wide.Length / 2], 0);
  ANSI_STRING back{};
  ASSERT_EQ(RtlUnicodeStringToAnsiString(&back, &wide, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(std::string(back.Buffer, back.Length), "caf\xe9 \x80");
  RtlFreeUnicodeString(&wide);
  RtlFreeAnsiString(&back);
}

TEST(RtlStringTest, NumberConversions) {
  struct Parse {
    const char* text;
    ULONG base;
    ULONG value;
  };
  const Parse parses[] = {
      {"123", 10, 123},  {"  42x", 10, 42},  {"-5", 10, 0xFFFFFFFB}, {"ff", 16, 255},    {"0x1A", 0, 26},
      {"0b101", 0, 5},   {"0o17", 0, 15},    {"19", 8, 1},           {"", 10, 0},        {"FFFFFFFF", 16, 0xFFFFFFFF},
  };
  for (const Parse& p : parses) {
    SCOPED_TRACE(p.text);
    ULONG value = 1234;
    EXPECT_EQ(RtlCharToInteger(p.text, p.base, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, p.value);
    std::u16string wide = jov::Utf8ToUtf16(p.text);
    UNICODE_STRING s = jov::MakeUnicodeString(wide);
    EXPECT_EQ(RtlUnicodeStringToInteger(&s, p.base, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, p.value);
  }
  ULONG unused;
  EXPECT_EQ(RtlCharToInteger("1", 7, &unused), STATUS_INVALID_PARAMETER);

  WCHAR buffer[20];
  UNICODE_STRING s;
  RtlInitEmptyUnicodeString(&s, buffer, sizeof buffer);
  EXPECT_EQ(RtlInt64ToUnicodeString(0x1234ABCDull, 16, &s), STATUS_SUCCESS);
  EXPECT_EQ(Text(s), u"1234ABCD");
  EXPECT_EQ(RtlInt64ToUnicodeString(18446744073709551615ull, 10, &s), STATUS_SUCCESS);
  EXPECT_EQ(Text(s), u"18446744073709551615");
  EXPECT_EQ(RtlIntegerToUnicodeString(0, 2, &s), STATUS_SUCCESS);
  EXPECT_EQ(Text(s), u"0");
  RtlInitEmptyUnicodeString(&s, buffer, 6);
  EXPECT_EQ(RtlInt64ToUnicodeString(1234, 10, &s), STATUS_BUFFER_OVERFLOW);
}

TEST(RtlStringTest, StringCbPrintfCutsAndReportsOverflow) {
  WCHAR prefix[512];
  int vcb = 0;
  EXPECT_EQ(RtlStringCbPrintfW(prefix, sizeof prefix, u"[%wc:%p][%ws](%d):", u'E', &vcb, u"YmfsMountVolume", 120),
            STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(prefix).substr(0, 5), u"[E:00");
  EXPECT_NE(std::u16string(prefix).find(u"[YmfsMountVolume](120):"), std::u16string::npos);

  WCHAR small[8];
  EXPECT_EQ(RtlStringCbPrintfW(small, sizeof small, u"%s-%d", u"abcdef", 12345), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(std::u16string(small), u"abcdef-");

  // A format asking for more than it is given prints what it has and never reads further.
  EXPECT_EQ(RtlStringCbPrintfW(small, sizeof small, u"%d%s%s", 1), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(small), u"1");

  EXPECT_EQ(RtlStringCbPrintfW(small, 0, u"x"), STATUS_INVALID_PARAMETER);
  char header[16];
  EXPECT_EQ(RtlStringCbPrintfA(header, sizeof header, "#Date=%04d/%02d", 2026, 3), STATUS_SUCCESS);
  EXPECT_STREQ(header, "#Date=2026/03");
}

}  // namespace
