#include "base/text.h"

#include <gtest/gtest.h>

namespace jov {
namespace {

TEST(TextTest, Utf8ToUtf16) {
  const struct {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"plain", u"plain"},
      {"\xC3\xA9\xE2\x82\xAC", u"\u00e9\u20ac"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      // Each broken piece becomes one U+FFFD and the next valid character survives.
      {"\xC0\x80", u"\uFFFD\uFFFD"},                      // overlong NUL
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},            // overlong '/'
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"a\x80z", u"a\uFFFDz"},        // stray continuation byte
      {"\xE2\x82z", u"\uFFFDz"},      // truncated inside the text
      {"z\xF0\x9F\x98", u"z\uFFFD"},  // truncated at the end
      {"\xFF\xFE", u"\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
  }
}

TEST(TextTest, Utf16ToUtf8) {
  const struct {
    std::u16string utf16;
    std::string utf8;
  } cases[] = {
      {u"", ""},
      {u"\u007f\u0080\u07ff\u0800\uffff", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {u"a\xD800", "a\xEF\xBF\xBD"},                  // lone high surrogate at the end
      {u"\xD800z", "\xEF\xBF\xBDz"},                  // high surrogate without its pair
      {u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // pair in the wrong order
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
  }
}

TEST(TextTest, CountedStrings) {
  EXPECT_EQ(WideLength(u"abc"), 3u);
  EXPECT_EQ(WideLength(nullptr), 0u);

  std::u16string storage = u"volume";
  UNICODE_STRING u = MakeUnicodeString(storage);
  EXPECT_EQ(u.Length, 12);
  EXPECT_GE(u.MaximumLength, u.Length);
  EXPECT_EQ(u.Buffer, storage.data());
  EXPECT_EQ(View(u), u"volume");
  u.Length = 7;  // an odd byte count drops the half character
  EXPECT_EQ(View(u), u"vol");

  const UNICODE_STRING fromLiteral = MakeUnicodeString(u"E:\\dir");
  EXPECT_EQ(fromLiteral.Length, 12);
  EXPECT_EQ(fromLiteral.MaximumLength, 14);
  const UNICODE_STRING empty = MakeUnicodeString(static_cast<const WCHAR*>(nullptr));
  EXPECT_EQ(empty.Length, 0);
  EXPECT_TRUE(View(empty).empty());

  std::u16string huge(40000, u'x');
  const UNICODE_STRING cut = MakeUnicodeString(huge);
  EXPECT_EQ(cut.Length, 65534);
  EXPECT_EQ(cut.MaximumLength, 65534);
  const UNICODE_STRING cutLiteral = MakeUnicodeString(huge.c_str());
  EXPECT_EQ(cutLiteral.Length, 65534);
  EXPECT_EQ(cutLiteral.MaximumLength, 65534);

  char text[] = {'a', 'n', 's', 'i', '!'};
  const ANSI_STRING a = {4, 5, text};
  EXPECT_EQ(View(a), "ansi");
}

}  // namespace
}  // namespace jov
