// The minifilter's byte and text comparisons.
#include <gtest/gtest.h>

#include "jovmf.h"

using namespace jov::jovmf;

namespace {

TEST(JovmfComparisons, EqualBytesAndCaseBlindPrefixes) {
  EXPECT_EQ(DrulmfCountEqualBytes("abcdef", "abcxef", 6, 10), 3u);
  EXPECT_EQ(DrulmfCountEqualBytes("abcdef", "abcdef", 6, 4), 4u);  // no further than the room
  EXPECT_EQ(DrulmfCountEqualBytes("abc", "xyz", 0, 3), 0u);
  EXPECT_EQ(DrulmfCountEqualBytes("abc", "abc", 3, 0), 0u);
  EXPECT_EQ(DrulmfCompareNoCase(u"Folder\\File", u"FOLDER\\file", 22), 22u);
  EXPECT_EQ(DrulmfCompareNoCase(u"Folder", u"Fol", 12), 6u);  // the zero unit of the shorter text
  EXPECT_EQ(DrulmfCompareNoCase(u"abcd", u"abXd", 8), 4u);
  EXPECT_EQ(DrulmfCompareNoCase(u"\u00e9t\u00e9", u"\u00c9T\u00c9", 6), 6u);
}

TEST(JovmfComparisons, StringsAndBuffersAgainstAConstant) {
  std::u16string text = u"\\System Volume Information";
  UNICODE_STRING name = jov::MakeUnicodeString(text);
  const SIZE_T bytes = text.size() * 2;
  const struct {
    PCWSTR constant;
    SIZE_T bytes;
    UCHAR exact, ignoreCase;
    bool equal;
  } cases[] = {
      {u"\\System Volume Information", bytes, 1, 0, true},
      {u"\\system volume information", bytes, 1, 0, false},
      {u"\\system volume information", bytes, 1, 1, true},
      {u"\\System", 14, 0, 0, true},   // a longer string whose start matches
      {u"\\System", 14, 1, 0, false},  // unless its length must be exact
      {u"\\System Volume Information and more", bytes + 18, 0, 0, false},  // shorter than asked
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DrulmfStringEquals(&name, c.constant, c.bytes, c.exact, c.ignoreCase), c.equal)
        << jov::Utf16ToUtf8(c.constant) << " " << int(c.exact) << int(c.ignoreCase);
  }
  EXPECT_FALSE(DrulmfStringEquals(nullptr, u"x", 2, 0, 0));
  EXPECT_FALSE(DrulmfStringEquals(&name, nullptr, 2, 0, 0));
  UNICODE_STRING empty{};
  EXPECT_FALSE(DrulmfStringEquals(&empty, u"", 0, 0, 0));

  EXPECT_TRUE(DrulmfBufferEquals(u"JOVUDF", 12, u"jovudf", 12, 12, 1));
  EXPECT_FALSE(DrulmfBufferEquals(u"JOVUDF", 12, u"jovudf", 12, 12, 0));
  EXPECT_TRUE(DrulmfBufferEquals(u"JOVUDF", 12, u"JOV", 6, 6, 0));
  EXPECT_FALSE(DrulmfBufferEquals(u"JOVUDF", 12, u"JOV", 6, 8, 0));
  EXPECT_FALSE(DrulmfBufferEquals(nullptr, 0, u"JOV", 6, 0, 0));
}

}  // namespace
