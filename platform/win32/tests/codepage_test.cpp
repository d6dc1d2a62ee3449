// UTF-16 <-> UTF-8 conversion: size queries, counted and NUL-terminated texts, short buffers,
// surrogate pairs and invalid characters.
#include <gtest/gtest.h>

#include <string>

#include "base/status.h"
#include "win32/codepage.h"

namespace {

TEST(CodePage, WideToUtf8CountsAndConverts) {
  const char16_t* text = u"a\u00e9\u20ac\U0001F600";  // 1 + 2 + 3 + 4 bytes
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr), 11);  // with the NUL
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, 5, nullptr, 0, nullptr, nullptr), 10);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, 3, nullptr, 0, nullptr, nullptr), 6);
  char out[16] = {};
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, nullptr, nullptr), 11);
  EXPECT_EQ(std::string(out), "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");

  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, out, 10, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(CodePage, Utf8ToWide) {
  const char* text = "a\xc3\xa9\xf0\x9f\x98\x80";
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0), 5);  // a, e-acute, a pair, NUL
  char16_t out[8] = {};
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, text, 7, out, 8), 4);
  EXPECT_EQ(std::u16string(out, 4), u"a\u00e9\U0001F600");
}

TEST(CodePage, InvalidInputAndArguments) {
  // A lone surrogate: U+FFFD by default, refused under WC_ERR_INVALID_CHARS.
  const char16_t lone[] = {u'a', 0xD800, u'b'};
  char out[8] = {};
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, 3, out, 8, nullptr, nullptr), 5);
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, 3, out, 8, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  for (const char* bad : {"\xc0\xaf", "\xed\xa0\x80", "\xe2\x82", "\xf4\x90\x80\x80", "\x80"}) {
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bad, -1, nullptr, 0), 0) << bad;
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    EXPECT_GT(MultiByteToWideChar(CP_UTF8, 0, bad, -1, nullptr, 0), 0);
  }
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(1252, 0, u"a", 1, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a", 0, nullptr, 0), 0);
}

}  // namespace
