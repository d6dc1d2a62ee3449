// Fonts, text measurement, DrawTextW's layout flags and the text page picture.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <memory>
#include <thread>

#include "pixels.h"
#include "ui/gdi_surface.h"

using namespace jov::gdi::test;

namespace {

HFONT Font(int height, const char16_t* face, int weight = FW_NORMAL, BYTE charset = ANSI_CHARSET) {
  return CreateFontW(height, 0, 0, 0, weight, 0, 0, 0, charset, 0, 0, ANTIALIASED_QUALITY, 0, face);
}

SIZE Extent(HDC dc, std::u16string_view s) {
  SIZE size{};
  GetTextExtentPoint32W(dc, s.data(), int(s.size()), &size);
  return size;
}

struct TextCanvas : Canvas {
  TextCanvas(int w, int h, HFONT f) : Canvas(w, h), font(f) { oldFont = SelectObject(dc, font); }
  ~TextCanvas() {
    SelectObject(dc, oldFont);
    DeleteObject(font);
  }
  HFONT font;
  HGDIOBJ oldFont;
};

}  // namespace

TEST(GdiFonts, NamedFacesMapToMetricCompatibleFonts) {
  struct Case {
    const char16_t* face;
    BYTE charset;
    const char* family;
  } cases[] = {
      {u"Arial", ANSI_CHARSET, "Liberation Sans"},
      {u"arial", ANSI_CHARSET, "Liberation Sans"},
      {u"MS Sans Serif", ANSI_CHARSET, "Liberation Sans"},
      {u"MS UI Gothic", SHIFTJIS_CHARSET, "IPAPGothic"},
      {u"", SHIFTJIS_CHARSET, "IPAPGothic"},
  };
  for (const auto& c : cases) {
    LOGFONTW lf{};
    lf.lfCharSet = c.charset;
    std::char_traits<char16_t>::copy(lf.lfFaceName, c.face, std::char_traits<char16_t>::length(c.face));
    QFont font = jov::gdi::QtFont(lf);
    // The family is really installed, not a fallback.
    EXPECT_EQ(QFontInfo(font).family().toStdString(), c.family) << QString::fromUtf16(c.face).toStdString();
  }
  // The LOGFONT keeps what the program asked for.
  HFONT f = Font(-12, u"MS UI Gothic", FW_BOLD, SHIFTJIS_CHARSET);
  LOGFONTW lf{};
  GetObjectW(f, sizeof lf, &lf);
  EXPECT_EQ(lf.lfCharSet, SHIFTJIS_CHARSET);
  EXPECT_EQ(lf.lfQuality, ANTIALIASED_QUALITY);
  EXPECT_EQ(std::u16string(lf.lfFaceName), u"MS UI Gothic");
  DeleteObject(f);
  EXPECT_EQ(CreateFontW(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, u"A face name longer than thirty-one chars"), nullptr);
}

TEST(GdiFonts, HeightsFollowTheLogfontRules) {
  {
    TextCanvas c(4, 4, Font(-12, u"Arial"));
    TEXTMETRICW tm{};
    ASSERT_TRUE(GetTextMetricsW(c.dc, &tm));
    EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, 12);  // negative: the character height
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    EXPECT_EQ(tm.tmWeight, FW_NORMAL);
    EXPECT_EQ(tm.tmPitchAndFamily & 1, 1);  // variable pitch
  }
  {
    TextCanvas c(4, 4, Font(20, u"Arial", FW_BOLD));
    TEXTMETRICW tm{};
    GetTextMetricsW(c.dc, &tm);
    EXPECT_NEAR(tm.tmHeight, 20, 1);  // positive: the cell height
    EXPECT_EQ(tm.tmWeight, FW_BOLD);
  }
  // Points to pixels as the programs convert them: 9 points at 96 dpi.
  Canvas c(1, 1);
  EXPECT_EQ(-MulDiv(9, GetDeviceCaps(c.dc, LOGPIXELSY), 72), -12);
}

TEST(GdiText, ExtentsAddUpAndTabsExpand) {
  TextCanvas c(4, 4, Font(-12, u"Arial"));
  SIZE ab = Extent(c.dc, u"Hello, World"), a = Extent(c.dc, u"Hello, "), b = Extent(c.dc, u"World");
  EXPECT_EQ(ab.cx, a.cx + b.cx);
  EXPECT_GT(ab.cx, 40);
  TEXTMETRICW tm{};
  GetTextMetricsW(c.dc, &tm);
  EXPECT_EQ(ab.cy, tm.tmHeight);
  // Default tab stops are eight average characters apart; one entry gives the interval.
  DWORD tabbed = GetTabbedTextExtentW(c.dc, u"a\tb", 3, 0, nullptr);
  EXPECT_EQ(int((tabbed & 0xFFFF)), 8 * tm.tmAveCharWidth + Extent(c.dc, u"b").cx);
  INT stop = 100;
  EXPECT_EQ(int(tabbed = GetTabbedTextExtentW(c.dc, u"a\tb", 3, 1, &stop)) & 0xFFFF, 100 + Extent(c.dc, u"b").cx);
  EXPECT_EQ(int(tabbed >> 16), tm.tmHeight);
}

TEST(GdiDrawText, LayoutFlags) {
  TextCanvas c(4, 4, Font(-12, u"Arial"));
  TEXTMETRICW tm{};
  GetTextMetricsW(c.dc, &tm);
  const int h = tm.tmHeight;
  const int file = Extent(c.dc, u"File").cx;
  const int words = Extent(c.dc, u"one two").cx;
  struct Case {
    const char* name;
    std::u16string text;
    UINT format;
    int width;  // of the rectangle given
    int expectedWidth, expectedHeight;
  } cases[] = {
      {"single line", u"File", DT_SINGLELINE, 500, file, h},
      {"prefix removed", u"&File", DT_SINGLELINE, 500, file, h},
      {"no prefix", u"&File", DT_SINGLELINE | DT_NOPREFIX, 500, Extent(c.dc, u"&File").cx, h},
      {"escaped ampersand", u"a&&b", DT_SINGLELINE, 500, Extent(c.dc, u"a&b").cx, h},
      {"hidden prefix measures the same", u"&File", DT_SINGLELINE | DT_HIDEPREFIX, 500, file, h},
      {"line breaks", u"File\r\nFile\nFile", 0, 500, file, 3 * h},
      {"single line ignores breaks", u"Fi\r\nle", DT_SINGLELINE, 500, file, h},
      {"word break", u"one two one two", DT_WORDBREAK, words + 2, words, 2 * h},
      {"long word stays whole", u"onetwoonetwo", DT_WORDBREAK, 10, Extent(c.dc, u"onetwoonetwo").cx, h},
      {"edit control breaks words", u"onetwoonetwo", DT_WORDBREAK | DT_EDITCONTROL, words, -1, 2 * h},
      {"tabs expand", u"a\tb", DT_SINGLELINE | DT_EXPANDTABS, 500, 8 * tm.tmAveCharWidth + Extent(c.dc, u"b").cx, h},
      {"ellipsis shortens", u"Hello, World", DT_SINGLELINE | DT_END_ELLIPSIS, 40, -1, h},
      {"empty text", u"", DT_SINGLELINE, 500, 0, h},
  };
  for (auto& k : cases) {
    RECT r{10, 20, 10 + k.width, 200};
    std::u16string text = k.text;
    int height = DrawTextW(c.dc, text.data(), int(text.size()), &r, k.format | DT_CALCRECT);
    EXPECT_EQ(height, k.expectedHeight) << k.name;
    EXPECT_EQ(r.bottom - r.top, k.expectedHeight) << k.name;
    EXPECT_EQ(r.left, 10) << k.name;
    if (k.expectedWidth >= 0) {
      EXPECT_EQ(r.right - r.left, k.expectedWidth) << k.name;
    } else {
      EXPECT_LE(r.right - r.left, k.width) << k.name;
    }
    EXPECT_EQ(text, k.text) << k.name;  // untouched without DT_MODIFYSTRING
  }
  // DT_TABSTOP takes the tab interval from the format's second byte (which DT_CALCRECT shares, so
  // it is seen in the drawing): the text after the tab starts that many average characters in;
  // no size means eight.
  for (UINT size : {2u, 0u}) {
    TextCanvas t(200, h, Font(-12, u"Arial"));
    std::u16string tabbed = u"\tl";
    RECT all{0, 0, 200, h};
    DrawTextW(t.dc, tabbed.data(), -1, &all, DT_SINGLELINE | DT_EXPANDTABS | DT_TABSTOP | (size << 8));
    int firstInk = -1;
    for (int x = 0; x < 200 && firstInk < 0; ++x)
      for (int y = 0; y < h; ++y)
        if (GetPixel(t.dc, x, y) != RGB(255, 255, 255)) {
          firstInk = x;
          break;
        }
    const int chars = size ? int(size) : 8;
    EXPECT_GE(firstInk, chars * tm.tmAveCharWidth) << size;
    EXPECT_LT(firstInk, (chars + 1) * tm.tmAveCharWidth) << size;
  }
  // DT_VCENTER and DT_BOTTOM report the offset of the text's bottom from the top.
  std::u16string one = u"x";
  RECT r{0, 0, 100, 10 + h};
  EXPECT_EQ(DrawTextW(c.dc, one.data(), 1, &r, DT_SINGLELINE | DT_VCENTER), 5 + h);
  EXPECT_EQ(DrawTextW(c.dc, one.data(), 1, &r, DT_SINGLELINE | DT_BOTTOM), 10 + h);
  EXPECT_EQ(DrawTextW(c.dc, one.data(), -1, &r, DT_SINGLELINE), h);
  SetLastError(0);
  EXPECT_EQ(DrawTextW(c.dc, one.data(), 1, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(GdiDrawText, ModifyStringWritesAtMostLengthPlusFour) {
  TextCanvas c(4, 4, Font(-12, u"Arial"));
  const std::u16string text = u"A long line of text that cannot fit";
  for (int width : {1, 20, 60, 150, 1000}) {
    // Exactly the room the call documents, so that AddressSanitizer sees any write past it.
    const size_t room = text.size() + 4;
    std::unique_ptr<WCHAR[]> buffer(new WCHAR[room]);
    std::char_traits<char16_t>::copy(buffer.get(), text.data(), text.size());
    std::fill(buffer.get() + text.size(), buffer.get() + room, u'#');
    RECT r{0, 0, width, 50};
    DrawTextW(c.dc, buffer.get(), int(text.size()), &r, DT_SINGLELINE | DT_END_ELLIPSIS | DT_MODIFYSTRING | DT_CALCRECT);
    std::u16string shown(buffer.get(), std::find(buffer.get(), buffer.get() + room, u'\0'));
    if (width >= 1000) {
      EXPECT_EQ(std::u16string(buffer.get(), text.size()), text) << width;  // it fits: unchanged
      continue;
    }
    ASSERT_LT(shown.size(), room) << width;
    EXPECT_EQ(shown.substr(shown.size() - 3), u"...") << width;
    EXPECT_EQ(text.substr(0, shown.size() - 3), shown.substr(0, shown.size() - 3)) << width;
    SIZE s = Extent(c.dc, shown);
    if (shown.size() > 3) {
      EXPECT_LE(s.cx, width) << width;
    }
  }
}

TEST(GdiText, OneFontDrawsTheSameInSeveralThreads) {
  HFONT font = Font(-12, u"Arial");
  auto draw = [font](QImage* out) {
    Canvas c(120, 20);
    HGDIOBJ old = SelectObject(c.dc, font);
    std::u16string s = u"Threads &share fonts";
    RECT r{0, 0, 120, 20};
    for (int i = 0; i < 20; ++i) DrawTextW(c.dc, s.data(), -1, &r, DT_SINGLELINE | DT_END_ELLIPSIS);
    SelectObject(c.dc, old);
    *out = c.Picture();
  };
  QImage here, there[2];
  std::thread a(draw, &there[0]), b(draw, &there[1]);
  draw(&here);
  a.join();
  b.join();
  EXPECT_EQ(here, there[0]);
  EXPECT_EQ(here, there[1]);
  DeleteObject(font);
}

TEST(GdiText, TextPageMatchesItsPicture) {
  Canvas c(240, 150);
  HFONT arial = Font(-12, u"Arial");
  HFONT bold = Font(-15, u"Arial", FW_BOLD);
  HFONT gothic = Font(-12, u"MS UI Gothic", FW_NORMAL, SHIFTJIS_CHARSET);
  HGDIOBJ old = SelectObject(c.dc, arial);
  SetBkMode(c.dc, TRANSPARENT);
  TextOutW(c.dc, 4, 2, u"TextOutW: Hello", 15);
  SetBkMode(c.dc, OPAQUE);
  SetBkColor(c.dc, RGB(255, 255, 0));
  SetTextColor(c.dc, RGB(0, 0, 160));
  RECT opaque{120, 2, 236, 18};
  ExtTextOutW(c.dc, 122, 2, ETO_OPAQUE, &opaque, u"ExtTextOutW", 11, nullptr);
  SetBkMode(c.dc, TRANSPARENT);
  SetTextColor(c.dc, RGB(0, 0, 0));
  RECT r{4, 20, 236, 36};
  std::u16string s = u"&File and &&more";
  DrawTextW(c.dc, s.data(), -1, &r, DT_SINGLELINE | DT_VCENTER);
  RECT right{4, 20, 236, 36};
  s = u"Right";
  DrawTextW(c.dc, s.data(), -1, &right, DT_SINGLELINE | DT_RIGHT);
  RECT ell{4, 38, 90, 54};
  s = u"An ellipsised line of text";
  DrawTextW(c.dc, s.data(), -1, &ell, DT_SINGLELINE | DT_END_ELLIPSIS);
  RECT center{90, 38, 236, 54};
  s = u"Centred\twith tab";
  DrawTextW(c.dc, s.data(), -1, &center, DT_SINGLELINE | DT_CENTER | DT_EXPANDTABS);
  RECT wrap{4, 56, 120, 110};
  s = u"Word break wraps this text onto several lines";
  DrawTextW(c.dc, s.data(), -1, &wrap, DT_WORDBREAK);
  SelectObject(c.dc, bold);
  RECT boldRect{124, 56, 236, 76};
  s = u"Bold 700";
  DrawTextW(c.dc, s.data(), -1, &boldRect, DT_SINGLELINE);
  SelectObject(c.dc, gothic);
  RECT jp{124, 80, 236, 100};
  s = u"日本語のテキスト";
  DrawTextW(c.dc, s.data(), -1, &jp, DT_SINGLELINE);
  SelectObject(c.dc, GetStockObject(DEFAULT_GUI_FONT));
  RECT gui{4, 114, 236, 130};
  s = u"DEFAULT_GUI_FONT &Options";
  DrawTextW(c.dc, s.data(), -1, &gui, DT_SINGLELINE | DT_HIDEPREFIX);
  SelectObject(c.dc, old);
  DeleteObject(arial);
  DeleteObject(bold);
  DeleteObject(gothic);
  // Glyph edges may differ slightly between FreeType builds.
  EXPECT_EQ(CompareWithReference(c.Picture(), "text_page", 48, 60), "");
}
