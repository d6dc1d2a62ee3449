#include "structures/osta_unicode.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "base/text.h"
#include "testing/driver_log.h"
#include "structures/udf_crc.h"

namespace {

std::u16string Hex(ULONG value, int digits) {
  std::u16string text;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) text += u"0123456789ABCDEF"[(value >> shift) & 0xF];
  return text;
}

// The expected form with its "#hhhh" (or "#hhhhhhhh") placeholder replaced by the CRC of the input.
std::u16string WithCrc(std::u16string expected, const std::u16string& input) {
  if (auto at = expected.find(u"#hhhhhhhh"); at != std::u16string::npos) {
    return expected.replace(at + 1, 8, Hex(UdfUnicodeCrc32(input.data(), static_cast<LONG>(input.size())), 8));
  }
  if (auto at = expected.find(u"#hhhh"); at != std::u16string::npos) {
    return expected.replace(at + 1, 4, Hex(UdfUnicodeCrc(input.data(), static_cast<LONG>(input.size())), 4));
  }
  return expected;
}

using Translation = LONG (*)(WCHAR*, const WCHAR*, LONG);

struct TranslationCase {
  std::u16string input;
  std::u16string expected;  // with a CRC placeholder
};

void ExpectTranslations(Translation translate, std::initializer_list<TranslationCase> cases) {
  for (const auto& c : cases) {
    std::vector<WCHAR> out(UDF_TRANSLATED_NAME_BUFFER_CHARS, u'\xFFFF');
    LONG n = translate(out.data(), c.input.data(), static_cast<LONG>(c.input.size()));
    ASSERT_GE(n, 1);
    EXPECT_LE(n, UDF_MAX_TRANSLATED_NAME_CHARS);
    EXPECT_EQ(std::u16string(out.data(), n), WithCrc(c.expected, c.input)) << jov::Utf16ToUtf8(c.input);
  }
}

std::u16string Repeat(char16_t c, size_t n) { return std::u16string(n, c); }

// A name of n characters that are all legal and not periods.
std::u16string Letters(size_t n) {
  std::u16string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char16_t>(u'a' + i % 26);
  return s;
}

TEST(OstaUnicodeTest, TransName) {
  const std::u16string long200 = Letters(196) + u".txt";
  const std::u16string long130 = Letters(126) + u".txt";
  const std::u16string long125 = Letters(60) + u"?" + Letters(60) + u".txt";
  ExpectTranslations(UDFTransName, {
      {u"report.txt", u"report.txt"},
      {u"a?b.txt", u"a_b#hhhh.txt"},
      {u"a??b", u"a_b#hhhh"},
      {u"a\x7F\x7F:b", u"a_b#hhhh"},
      {u"tab\there", u"tab_here#hhhh"},
      {u"name.", u"name#hhhh"},
      {u"name. ", u"name#hhhh"},
      {u"name  ", u"name#hhhh"},
      {u"...", u"#hhhh"},
      {u"   ", u"#hhhh"},
      {u"file.abcdef", u"file.abcdef"},
      {u"file?.abcdef", u"file_.abcdef#hhhh"},
      {u"a.b:c", u"a#hhhh.b_c"},
      {u"a.b  c", u"a.b  c"},
      {u"x.ab ", u"x#hhhh.ab"},
      {u"x?.ab ", u"x_#hhhh.ab"},
      {u"\u00e9t\u00e9.doc", u"\u00e9t\u00e9.doc"},
      {Letters(127), Letters(127)},
      {Letters(128), Letters(122) + u"#hhhh"},
      {long200, long200.substr(0, 122) + u"#hhhh"},
      {long130, long130.substr(0, 118) + u"#hhhh.txt"},
      {long125, long125.substr(0, 60) + u"_" + long125.substr(61, 57) + u"#hhhh.txt"},
  });
  WCHAR out[UDF_TRANSLATED_NAME_BUFFER_CHARS];
  EXPECT_EQ(UDFTransName(out, u"x", 0), 0);
}

TEST(OstaUnicodeTest, TransNameClearsNoMoreThanItsBuffer) {
  // An input longer than the output buffer: the translation stays inside the buffer's 256 characters.
  const std::u16string input = Letters(300) + u".";
  std::vector<WCHAR> out(UDF_TRANSLATED_NAME_BUFFER_CHARS);
  EXPECT_EQ(std::u16string(out.data(), UDFTransName(out.data(), input.data(), static_cast<LONG>(input.size()))),
            WithCrc(Letters(122) + u"#hhhh", input));
}

TEST(OstaUnicodeTest, TransNameCrc32) {
  const std::u16string long130 = Letters(126) + u".txt";
  const std::u16string long200 = Letters(200);
  ExpectTranslations(UDFTransNameCrc32, {
      {u"report.txt", u"report#hhhhhhhh.txt"},
      {u"report", u"report#hhhhhhhh"},
      {u"a?b.t:t", u"a?b#hhhhhhhh.t:t"},
      {u"name.", u"name.#hhhhhhhh"},
      {u"file.abcdef", u"file.abcdef#hhhhhhhh"},
      {long130, long130.substr(0, 114) + u"#hhhhhhhh.txt"},
      {long200, long200.substr(0, 118) + u"#hhhhhhhh"},
  });
}

TEST(OstaUnicodeTest, CompressSizeAndCompression) {
  const struct {
    std::u16string name;
    ULONG id;
    std::vector<UCHAR> compressed;
  } cases[] = {
      {u"AB", 8, {8, 'A', 'B'}},
      {u"", 16, {16}},
      {u"\u00e9A", 16, {16, 0x00, 0xE9, 0x00, 'A'}},
      {u"A\u4e2d", 16, {16, 0x00, 'A', 0x4E, 0x2D}},
      {u"\x7F", 8, {8, 0x7F}},
  };
  for (const auto& c : cases) {
    ULONG id = 0;
    const LONG count = static_cast<LONG>(c.name.size());
    EXPECT_EQ(UDFGetCompressSize(count, &id, c.name.data()), static_cast<LONG>(c.compressed.size()));
    EXPECT_EQ(id, c.id);
    std::vector<UCHAR> out(512, 0xCC);
    ASSERT_EQ(UDFCompressUnicode(count, id, c.name.data(), out.data()), static_cast<LONG>(c.compressed.size()));
    out.resize(c.compressed.size());
    EXPECT_EQ(out, c.compressed) << jov::Utf16ToUtf8(c.name);

    std::vector<WCHAR> back(255);
    LONG n = UDFUncompressUnicode(static_cast<LONG>(c.compressed.size()), c.compressed.data(), 255, back.data());
    EXPECT_EQ(std::u16string(back.data(), std::max<LONG>(n, 0)), c.name);
  }

  ULONG id = 0;
  const std::u16string longest = Repeat(u'\u00e9', 255);
  EXPECT_EQ(UDFGetCompressSize(255, &id, longest.data()), 511);
  const std::u16string tooLong = Repeat(u'a', 256);
  EXPECT_EQ(UDFGetCompressSize(256, &id, tooLong.data()), -1);
  EXPECT_EQ(UDFGetCompressSize(-1, &id, tooLong.data()), -1);
  UCHAR out[4];
  EXPECT_EQ(UDFCompressUnicode(1, 9, u"a", out), -1);
}

using OstaUnicodeLogTest = DriverLogTest;

TEST_F(OstaUnicodeLogTest, NamesThatCannotBeStoredAreLogged) {
  StartLog(1);
  ULONG id = 0;
  const std::u16string tooLong(256, u'a');
  EXPECT_EQ(UDFGetCompressSize(256, &id, tooLong.data()), -1);
  UCHAR out[4];
  EXPECT_EQ(UDFCompressUnicode(1, 9, u"a", out), -1);
  EXPECT_EQ(StopLog(), (std::vector<DriverLogLine>{
                             {'I', "UDFGetCompressSize", "Function returns. Value is -1"},
                             {'I', "UDFCompressUnicode", "Function returns -1. CompID=9"}}));
}

TEST(OstaUnicodeTest, Uncompress) {
  const struct {
    std::vector<UCHAR> compressed;
    LONG max;
    LONG result;
    std::u16string text;
  } cases[] = {
      {{16, 0x00, 0x41, 0x00, 0x42}, 255, 2, u"AB"},
      {{8, 'a', 'b', 'c'}, 255, 3, u"abc"},
      {{8, 'a', 'b', 'c'}, 2, 2, u"ab"},
      {{16, 0x4E, 0x2D, 0x00, 0x41}, 1, 1, u"\u4e2d"},
      {{8}, 255, 0, u""},
      {{16}, 255, 0, u""},
      {{9, 'a'}, 255, -1, u""},
      {{254, 'a', 'b'}, 255, -1, u""},
      {{0}, 255, -1, u""},
      // 16-bit names of an odd byte count: the last character has only its high byte, its low byte is 0.
      {{16, 0x00, 0x41, 0x42}, 255, 2, u"A\u4200"},
      {{16, 0x41}, 255, 1, u"\u4100"},
      {{16, 0x00, 0x41, 0x42}, 1, 1, u"A"},
  };
  for (const auto& c : cases) {
    std::vector<WCHAR> out(255, u'?');
    LONG n = UDFUncompressUnicode(static_cast<LONG>(c.compressed.size()), c.compressed.data(), c.max, out.data());
    EXPECT_EQ(n, c.result) << static_cast<int>(c.compressed[0]) << " " << c.compressed.size();
    if (n > 0) {
      EXPECT_EQ(std::u16string(out.data(), n), c.text);
    }
  }
  WCHAR out[1];
  EXPECT_EQ(UDFUncompressUnicode(0, nullptr, 255, out), 0);
}

TEST(OstaUnicodeTest, StringHelpers) {
  EXPECT_EQ(UDFUpcaseCompareLength(u"ABC", u"abd", 6), 4u);
  EXPECT_EQ(UDFUpcaseCompareLength(u"ABC", u"abc", 6), 6u);
  EXPECT_EQ(UDFUpcaseCompareLength(u"\u00e9x", u"\u00c9y", 2), 2u);
  EXPECT_EQ(UDFUpcaseCompareLength(u"\u00e9x", u"\u00c9y", 4), 2u);
  EXPECT_EQ(UDFUpcaseCompareLength(u"x", u"y", 1), 1u);  // no whole pair to compare

  const WCHAR text[] = u"ab:cd:";
  EXPECT_EQ(UDFFindChar(text, u':', 12), text + 2);
  EXPECT_EQ(UDFFindChar(text, u':', 4), nullptr);
  EXPECT_EQ(UDFFindChar(nullptr, u':', 12), nullptr);

  const struct {
    const char* digits;
    ULONG count;
    ULONG value;
  } hex[] = {
      {"1a2B", 4, 0x1A2B},   {"FFFFFFFF", 8, 0xFFFFFFFF}, {"123456789", 9, 0},  {"12g4", 4, 0},
      {"", 0, 0},            {nullptr, 2, 0},             {"00ff", 2, 0},       {"7fxx", 2, 0x7F},
  };
  for (const auto& h : hex) EXPECT_EQ(UDFHexToULong(h.digits, h.count), h.value) << (h.digits ? h.digits : "null");
}

}  // namespace
