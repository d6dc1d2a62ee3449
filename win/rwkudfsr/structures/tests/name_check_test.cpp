#include "structures/name_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "testing/driver_log.h"
#include "kernel/kernel.h"

namespace {

std::vector<UCHAR> Bytes(std::string_view text) { return std::vector<UCHAR>(text.begin(), text.end()); }

TEST(NameCheckTest, Utf16ToUtf8) {
  const struct {
    std::u16string input;
    std::string expected;
  } cases[] = {
      {u"a", "a"},
      {u"\u00e9", "\xC3\xA9"},
      {u"\u07FF\u0800", "\xDF\xBF\xE0\xA0\x80"},
      {u"\uFFFF", "\xEF\xBF\xBF"},
      {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {u"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},
      {u"\xD800", "\xED\xA0\x80"},
      {u"\xDC00", "\xED\xB0\x80"},
      {u"\xD800x", "\xED\xA0\x80x"},
      {u"\xD800\xD83D\xDE00", "\xED\xA0\x80\xF0\x9F\x98\x80"},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    const ULONG count = static_cast<ULONG>(c.input.size());
    EXPECT_EQ(alstUTF16ToUTF8(c.input.data(), count, nullptr, 0), c.expected.size());
    // An output of exactly the needed size, so that the sanitizer sees any write past it.
    std::vector<UCHAR> out(c.expected.size());
    ASSERT_EQ(alstUTF16ToUTF8(c.input.data(), count, out.data(), static_cast<ULONG>(out.size())), c.expected.size());
    EXPECT_EQ(out, Bytes(c.expected)) << jov::Utf16ToUtf8(c.input);
  }
}

TEST(NameCheckTest, Utf16ToUtf8StopsWhenASequenceDoesNotFit) {
  std::vector<UCHAR> out(3, 0xCC);
  EXPECT_EQ(alstUTF16ToUTF8(u"a\u4e2d", 2, out.data(), 3), 0u);  // the 3-byte character would end one past
  EXPECT_EQ(out[1], 0xCC);
  EXPECT_EQ(alstUTF16ToUTF8(u"\xD83D\xDE00", 2, out.data(), 3), 0u);
  EXPECT_EQ(alstUTF16ToUTF8(u"abc", 3, out.data(), 3), 3u);
  EXPECT_EQ(alstUTF16ToUTF8(u"", 0, out.data(), 3), 0u);
}

TEST(NameCheckTest, Utf8Length) {
  const std::u16string path = u"\\dir\\\u00e9t\u00e9";
  const ULONG bytes = static_cast<ULONG>(path.size() * 2);
  EXPECT_EQ(alstGetUTF8Length(path.data(), bytes, 1023), 10u);
  EXPECT_EQ(alstGetUTF8Length(path.data(), bytes, 10), 10u);
  EXPECT_EQ(alstGetUTF8Length(path.data(), bytes, 9), 9u);    // too long: the limit
  EXPECT_EQ(alstGetUTF8Length(path.data(), 0, 1023), 1023u);  // empty: the limit
}

TEST(NameCheckTest, CheckAliasName) {
  const struct {
    std::u16string name;
    bool volume;
    bool wildcard;
    bool accepted;
  } cases[] = {
      {u"a.txt", false, false, true},
      {u"a b", false, false, true},
      {u".hidden", false, false, true},
      {u"\u00e9", false, false, true},
      {u"\xD83D\xDE00", false, false, true},
      {u"a.", false, false, false},
      {u"a ", false, false, false},
      {u"a:b", false, false, false},
      {u"a|b", false, false, false},
      {u"a\x7F", false, false, false},
      {u"a\x1F", false, false, false},
      {u"a\\b", false, false, false},
      {u"a*b", false, false, false},
      {u"a*b", false, true, true},
      {u"a?b", false, true, false},
      {u"\u00e9.", false, false, false},
      {u".\u00e9", false, false, true},
      {u".vol", true, false, false},
      {u"vol ", true, false, true},
      {u" vol", true, false, true},
      {u"vol.", true, false, false},
      {u"", false, false, false},
      {u"", true, false, true},
      {std::u16string(u"\0a", 2), false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(alstCheckAliasNameW(c.name.data(), static_cast<ULONG>(c.name.size() * 2), 381, c.volume, c.wildcard),
              c.accepted)
        << jov::Utf16ToUtf8(c.name) << " volume " << c.volume << " wildcard " << c.wildcard;
  }
}

using NameCheckLogTest = DriverLogTest;

TEST_F(NameCheckLogTest, RejectionsAndTheirLogLines) {
  using Lines = std::vector<DriverLogLine>;
  const Lines illegalByte = {{'E', "alstFnameIsSystemIllegal", "Function returns error.  Value is -1"},
                             {'E', "alstCheckAliasName", "Function returns error.  Value is 00000000"}};
  const struct {
    std::u16string name;
    bool volume;
    Lines lines;
  } cases[] = {
      {u".vol",
       true,
       {{'D', "alstIsillegalchar", "Function End.  Value is 1, Char is 2E"},
        {'E', "alstCheckAliasName", "Function returns error.  Illegal Volume Name"}}},
      {u"vol.",
       true,
       {{'D', "alstIsillegalchar", "Function End.  Value is 1, Char is 2E"},
        {'E', "alstCheckAliasName", "Function returns error.  Illegal File/Dir Name"}}},
      {u"a ",
       false,
       {{'D', "alstIsillegalchar", "Function End.  Value is 1, Char is 20"},
        {'E', "alstCheckAliasName", "Function returns error.  Illegal File/Dir Name"}}},
      {u"a:b", false, illegalByte},
      {u"a\x7F", false, illegalByte},
      {std::u16string(u"\0a", 2), false, {}},
  };
  for (const auto& c : cases) {
    StartLog(2);
    EXPECT_FALSE(alstCheckAliasNameW(c.name.data(), static_cast<ULONG>(c.name.size() * 2), 189, c.volume, FALSE));
    EXPECT_EQ(StopLog(), c.lines) << jov::Utf16ToUtf8(c.name);
  }
}

TEST(NameCheckTest, CheckAliasNameOfANameLongerThanItsBuffer) {
  const std::u16string label(190, u'v');
  EXPECT_FALSE(alstCheckAliasNameW(label.data(), 380, 189, FALSE, FALSE));
  EXPECT_TRUE(alstCheckAliasNameW(label.data(), 380, 189, TRUE, FALSE));
  EXPECT_TRUE(alstCheckAliasNameW(label.data(), 378, 189, FALSE, FALSE));
}

TEST(NameCheckTest, CheckAliasNameRaisesWhenThePoolIsExhausted) {
  const ULONG tag = jov::PoolTag("MqU8");
  jov::PoolFailAllocation(tag, 1);
  try {
    alstCheckAliasNameW(u"a", 2, 189, FALSE, FALSE);
    ADD_FAILURE() << "no raise";
  } catch (const jov::NtException& e) {
    EXPECT_EQ(e.Code(), STATUS_INSUFFICIENT_RESOURCES);
  }
  jov::PoolClearFailures();
  EXPECT_TRUE(alstCheckAliasNameW(u"a", 2, 189, FALSE, FALSE));
  for (const auto& usage : jov::PoolUsage("MqU8")) EXPECT_EQ(usage.blocks, 0u);
}

TEST(NameCheckTest, CheckAliasNameOnUtf8) {
  const struct {
    std::string name;  // zero-terminated by std::string
    ULONG length;
    bool accepted;
  } cases[] = {
      {"abc", 3, true},
      {"abc", 2, false},  // runs past the stated length
      {"\xC3\xA9", 2, true},
      {"\xC3", 1, false},  // truncated sequence: ends at the zero byte
      {"\xE4\xB8", 3, false},
      {"\xF0\x9F\x98", 4, false},
      {"\x80z", 2, false},  // continuation byte as a lead byte
      {"\xF8\x88\x80\x80\x80", 5, false},
      {"\xC3\xA9\xC3", 3, false},  // valid then truncated
  };
  for (const auto& c : cases) {
    // A buffer of exactly the text and its zero byte, so that the sanitizer sees any read past it.
    std::vector<UCHAR> buffer(c.name.begin(), c.name.end());
    buffer.push_back(0);
    EXPECT_EQ(alstCheckAliasName(buffer.data(), c.length, FALSE, FALSE), c.accepted) << c.name;
  }
  EXPECT_FALSE(alstCheckAliasName(nullptr, 3, FALSE, FALSE));
  const UCHAR empty[] = {0};
  EXPECT_FALSE(alstCheckAliasName(empty, 0, FALSE, FALSE));
  EXPECT_FALSE(alstCheckAliasName(empty, 4, FALSE, FALSE));
}

TEST(NameCheckTest, CharacterRules) {
  const UCHAR two[] = {0xC3, 0xA9, 0};
  const UCHAR three[] = {0xE2, 0x82, 0xAC, 0};
  const UCHAR four[] = {0xF0, 0x9F, 0x98, 0x80, 0};
  const UCHAR badSecond[] = {0xC3, 0x41, 0};
  const UCHAR lead80[] = {0x80, 0};
  const UCHAR leadF8[] = {0xF8, 0x80, 0};
  EXPECT_EQ(alstIsValidUtf8Char(reinterpret_cast<const UCHAR*>("a")), 1);
  EXPECT_EQ(alstIsValidUtf8Char(two), 2);
  EXPECT_EQ(alstIsValidUtf8Char(three), 3);
  EXPECT_EQ(alstIsValidUtf8Char(four), 4);
  EXPECT_EQ(alstIsValidUtf8Char(badSecond), -1);
  EXPECT_EQ(alstIsValidUtf8Char(lead80), -1);
  EXPECT_EQ(alstIsValidUtf8Char(leadF8), -1);

  for (UCHAR c : std::string_view("\\/:*?\"<>|\x7F\x01\x1F\x80\xFF"))
    EXPECT_EQ(alstFnameIsSystemIllegal(c, FALSE), -1) << int(c);
  for (UCHAR c : std::string_view(" .!#$%&'()+,;=@[]^_`{}~aZ0")) EXPECT_EQ(alstFnameIsSystemIllegal(c, FALSE), 0) << c;
  EXPECT_EQ(alstFnameIsSystemIllegal('*', TRUE), 0);
  EXPECT_EQ(alstFnameIsSystemIllegal('?', TRUE), -1);

  EXPECT_TRUE(alstIsillegalchar('.', FALSE));
  EXPECT_TRUE(alstIsillegalchar(' ', FALSE));
  EXPECT_TRUE(alstIsillegalchar('.', TRUE));
  EXPECT_FALSE(alstIsillegalchar(' ', TRUE));
  EXPECT_FALSE(alstIsillegalchar('a', FALSE));
}

}  // namespace
