#include "base/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace jov {
namespace {

// Counted strings whose buffers are not NUL-terminated: the formatter must stop at Length.
WCHAR g_wideChars[] = {u'p', u'a', u't', u'h', u'X', u'Y'};
char g_narrowChars[] = {'a', 'n', 's', 'i', 'Q'};
const UNICODE_STRING g_unicode = {8, 12, g_wideChars};
const UNICODE_STRING g_oddUnicode = {5, 12, g_wideChars};
const UNICODE_STRING g_noBuffer = {4, 4, nullptr};
const ANSI_STRING g_ansi = {4, 5, g_narrowChars};
const char g_abc[] = {'a', 'b', 'c'};  // no NUL: a precision must stop the read

struct NarrowCase {
  const char* format;
  std::vector<FormatArg> args;
  std::string expected;
};

struct WideCase {
  const WCHAR* format;
  std::vector<FormatArg> args;
  std::u16string expected;
};

TEST(FormatTest, NarrowFormats) {
  const NarrowCase cases[] = {
      // Integers, sizes as the platform reads them.
      {"%d|%i", {42, -7}, "42|-7"},
      {"%u", {-1}, "4294967295"},
      {"%d", {int64_t{0x100000001}}, "1"},
      {"%hu", {70000}, "4464"},
      {"%hhd", {300}, "44"},
      {"%hd", {int64_t{-1}}, "-1"},
      {"%I64d", {INT64_MIN}, "-9223372036854775808"},
      {"%lld|%I64u", {INT64_MAX, UINT64_MAX}, "9223372036854775807|18446744073709551615"},
      {"%I64x|%llX", {uint64_t{0xABCDEF0123}, uint64_t{0xABCDEF0123}}, "abcdef0123|ABCDEF0123"},
      {"%I32d|%ld", {int64_t{0x1FFFFFFFF}, int64_t{0x1FFFFFFFF}}, "-1|-1"},
      {"%Iu|%zu|%ju|%tu",
       {UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX},
       "18446744073709551615|18446744073709551615|18446744073709551615|18446744073709551615"},
      {"%x|%X|%o", {255, 255, 8}, "ff|FF|10"},
      // Flags, widths, precisions.
      {"[%5d][%-5d][%05d][%-05d]", {42, 42, -42, 42}, "[   42][42   ][-0042][42   ]"},
      {"[%+d][%+d][% d][%+ d]", {5, -5, 5, 5}, "[+5][-5][ 5][+5]"},
      {"[%.3d][%8.3d][%08.3d][%.0d][%.0x]", {7, -7, 7, 0, 0}, "[007][    -007][     007][][]"},
      {"[%#x][%#X][%#x][%#o][%#o]", {255, 255, 0, 8, 0}, "[0xff][0XFF][0][010][0]"},
      {"[%#010x]", {255}, "[0x000000ff]"},
      {"[%02hu:%02hu:%03hu]", {uint16_t{9}, uint16_t{5}, uint16_t{31}}, "[09:05:031]"},
      // Widths and precisions from the arguments.
      {"[%*d][%-*d][%*d]", {5, 42, 4, 7, -4, 7}, "[   42][7   ][7   ]"},
      {"[%.*d][%.*s][%*.*s]", {3, 7, 2, "abcdef", 4, 1, "xyz"}, "[007][ab][   x]"},
      {"[%.*d]", {-1, 7}, "[7]"},
      {"[%.3s]", {g_abc}, "[abc]"},
      // Pointers.
      {"%p", {reinterpret_cast<const void*>(0x1234abcd)}, "000000001234ABCD"},
      {"%p", {nullptr}, "0000000000000000"},
      // Strings: narrow by default, wide with S, l and w; counted strings print Length bytes.
      {"%s|%hs|%S|%ls|%ws", {"a", "b", u"c", u"d", u"e"}, "a|b|c|d|e"},
      {"%ls", {u"\u00e9\u20ac"}, "\xC3\xA9\xE2\x82\xAC"},
      {"%ls", {u"\U0001F600"}, "\xF0\x9F\x98\x80"},
      {"[%5s][%-5s][%.2s][%5.1s]", {"ab", "ab", "abcdef", "xyz"}, "[   ab][ab   ][ab][    x]"},
      {"[%.1ls][%.2ls]", {u"\U0001F600", u"\U0001F600"}, "[][\xF0\x9F\x98\x80]"},
      {"[%.1s][%.2s]", {"\xC3\xA9", "\xC3\xA9"}, "[][\xC3\xA9]"},
      {"[%3ls]", {u"\u00e9"}, "[  \xC3\xA9]"},
      {"%wZ|%Z|%wZ", {&g_unicode, &g_ansi, &g_oddUnicode}, "path|ansi|pa"},
      {"[%8wZ][%.2wZ][%wZ]", {&g_unicode, &g_unicode, &g_noBuffer}, "[    path][pa][]"},
      {"%s|%ls|%wZ",
       {static_cast<const char*>(nullptr), static_cast<const WCHAR*>(nullptr), nullptr},
       "(null)|(null)|(null)"},
      // Characters: c narrow, C/lc/wc wide; a NUL character prints nothing.
      {"%c%C%lc%wc%hc", {'a', u'b', u'c', u'd', 'e'}, "abcde"},
      {"%lc|%c", {u'\u00e9', 0xE9}, "\xC3\xA9|\xC3\xA9"},
      {"a%cb%lcc", {0, 0}, "abc"},
      {"[%3c][%-3c]", {'x', 'y'}, "[  x][y  ]"},
      // Floating point.
      {"%f|%.2f|%e|%g|%G",
       {1.5, 3.14159, 12345.678, 0.0001, 1e20},
       "1.500000|3.14|1.234568e+04|0.0001|1E+20"},
      {"[%08.3f][%-8.1f][%+.0f]", {-3.5, 2.25, 2.0}, "[-003.500][2.2     ][+2]"},
      {"%f", {2}, "2.000000"},
      // Percent signs and malformed formats are copied as written.
      {"100%%", {}, "100%"},
      {"100%", {}, "100%"},
      {"%k %d", {5}, "%k 5"},
      {"%n%d", {5}, "%n5"},
      {"[%-08", {}, "[%-08"},
      {"%I6d", {1}, "%I6d"},
      // Missing and mismatched arguments.
      {"a%db%sc%5d", {}, "abc"},
      {"%d %d", {1}, "1 "},
      {"[%s][%5s]", {42, 3.5}, "[][]"},
      {"[%s]", {reinterpret_cast<const void*>(0x10)}, "[]"},
      {"[%d][%x]", {"text", reinterpret_cast<const void*>(0xff)}, "[0][ff]"},
      {"[%d]", {-2.9}, "[-2]"},
      {"[%c][%f]", {"text", "text"}, "[][]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatArgs(c.format, c.args.data(), c.args.size()), c.expected) << c.format;
  }
}

TEST(FormatTest, WideFormats) {
  const WideCase cases[] = {
      // Strings: wide by default, narrow with S and h; narrow text is UTF-8.
      {u"%s|%ls|%ws|%S|%hs", {u"a", u"b", u"c", "d", "e"}, u"a|b|c|d|e"},
      {u"%hs|%S", {"\xC3\xA9", "\xE2\x82\xAC"}, u"\u00e9|\u20ac"},
      {u"%s", {u"\U0001F600"}, u"\U0001F600"},
      {u"[%.1s][%.2s]", {u"\U0001F600", u"\U0001F600"}, u"[][\U0001F600]"},
      {u"[%4s][%-4s]", {u"\U0001F600", u"ab"}, u"[  \U0001F600][ab  ]"},  // a pair is two units
      {u"[%.3hs]", {g_abc}, u"[abc]"},
      {u"%wZ|%Z", {&g_unicode, &g_ansi}, u"path|ansi"},
      {u"%s", {"\xFF"}, u"\uFFFD"},
      // Characters: c wide, C/hc narrow, lc/wc wide; a NUL prints nothing and ends nothing.
      {u"%c%C%lc%wc%hc%lC", {u'a', 'b', u'c', u'd', 'e', u'f'}, u"abcdef"},
      {u"%c|%C", {u'\u20ac', 0xE9}, u"\u20ac|\u00e9"},
      {u"a%cb%wcc", {0, 0}, u"abc"},
      // Numbers print the same as in a narrow format.
      {u"[%-6I64d][%#x][%p]",
       {int64_t{-12}, 26, reinterpret_cast<const void*>(0xAB)},
       u"[-12   ][0x1a][00000000000000AB]"},
      {u"%.1f|%e", {0.26, 1.0}, u"0.3|1.000000e+00"},
      // Malformed formats.
      {u"%y %", {}, u"%y %"},
      {u"%\u00e9%d", {3}, u"%\u00e93"},
      // The kernel line prefix and the user-mode line prefix.
      {u"[%wc:%p][%ws](%d):",
       {u'E', nullptr, u"YmfsCreate", 120},
       u"[E:0000000000000000][YmfsCreate](120):"},
      {u"[%lC:%08d] ", {u'E', 812}, u"[E:00000812] "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatArgs(c.format, c.args.data(), c.args.size()), c.expected) << Format("%ls", c.format);
  }
}

TEST(FormatTest, TypedHelpers) {
  const std::string narrow = "name";
  const std::u16string wide = u"\u00e9t\u00e9";
  EXPECT_EQ(Format(u"[%lc] [%02hu:%02hu:%02hu:%03hu.000] %s() %S=%d", u'I', uint16_t{9}, uint16_t{5},
                   uint16_t{7}, uint16_t{31}, wide, narrow, 3),
            u"[I] [09:05:07:031.000] \u00e9t\u00e9() name=3");
  EXPECT_EQ(Format("%ls:%hs:%u:%c", wide, narrow, 7u, 'x'), "\xC3\xA9t\xC3\xA9:name:7:x");
  EXPECT_EQ(Format("no arguments %%d"), "no arguments %d");
  EXPECT_EQ(Format(static_cast<const WCHAR*>(nullptr), 1), u"");
}

TEST(FormatTest, HugeWidthsAreBounded) {
  EXPECT_EQ(FormatArgs("%999999999999d", {1}).size(), 65536u);
  EXPECT_EQ(FormatArgs(u"%.2147483647d", {1}).size(), 65536u);
  EXPECT_EQ(FormatArgs("%*s", {-2147483647 - 1, "x"}).size(), 65536u);
  EXPECT_EQ(FormatArgs("%.400f", {1.0}).size(), 402u);
}

}  // namespace
}  // namespace jov
