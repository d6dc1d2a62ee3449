// Block transfers, fills, lines and clipping, checked pixel by pixel (exact values).
#include <gtest/gtest.h>

#include <QBuffer>

#include "pixels.h"
#include "ui/gdi_surface.h"

using namespace jov::gdi::test;

namespace {

HBRUSH Solid(COLORREF c) { return CreateSolidBrush(c); }

void Fill(HDC dc, int l, int t, int r, int b, COLORREF c) {
  RECT rect{l, t, r, b};
  HBRUSH brush = Solid(c);
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

}  // namespace

TEST(GdiBlit, RasterOperationsCombinePatternSourceAndDestination) {
  const COLORREF src = RGB(0xF0, 0x0F, 0x55), dst = RGB(0x3C, 0xA5, 0x0F), pat = RGB(0x81, 0x42, 0xFF);
  struct Case {
    const char* name;
    DWORD rop;
    COLORREF expected;
  } cases[] = {
      {"SRCCOPY", SRCCOPY, src},
      {"SRCPAINT", SRCPAINT, src | dst},
      {"SRCAND", SRCAND, src & dst},
      {"SRCINVERT", SRCINVERT, src ^ dst},
      {"NOTSRCCOPY", NOTSRCCOPY, ~src & 0xFFFFFF},
      {"DSTINVERT", DSTINVERT, ~dst & 0xFFFFFF},
      {"MERGECOPY", MERGECOPY, src & pat},
      {"PATCOPY", PATCOPY, pat},
      {"PATINVERT", PATINVERT, pat ^ dst},
      {"BLACKNESS", BLACKNESS, 0},
      {"WHITENESS", WHITENESS, 0xFFFFFF},
  };
  Canvas source(2, 2), target(2, 2);
  Fill(source.dc, 0, 0, 2, 2, src);
  HBRUSH brush = Solid(pat);
  SelectObject(target.dc, brush);
  for (const auto& c : cases) {
    Fill(target.dc, 0, 0, 2, 2, dst);
    ASSERT_TRUE(BitBlt(target.dc, 0, 0, 2, 2, source.dc, 0, 0, c.rop)) << c.name;
    EXPECT_EQ(GetPixel(target.dc, 1, 1), c.expected) << c.name;
  }
  SelectObject(target.dc, GetStockObject(WHITE_BRUSH));
  DeleteObject(brush);
}

TEST(GdiBlit, MonochromeConversionsUseTheBackgroundAndTextColours) {
  Canvas color(2, 1);
  Fill(color.dc, 0, 0, 1, 1, RGB(10, 20, 30));
  Fill(color.dc, 1, 0, 2, 1, RGB(200, 0, 0));
  HDC monoDC = CreateCompatibleDC(nullptr);
  HBITMAP mono = CreateBitmap(2, 1, 1, 1, nullptr);
  HGDIOBJ old = SelectObject(monoDC, mono);
  // Colour to monochrome: the source's background colour becomes white, everything else black.
  SetBkColor(color.dc, RGB(10, 20, 30));
  BitBlt(monoDC, 0, 0, 2, 1, color.dc, 0, 0, SRCCOPY);
  EXPECT_EQ(GetPixel(monoDC, 0, 0), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(monoDC, 1, 0), RGB(0, 0, 0));
  // Monochrome to colour: black takes the destination's text colour, white its background colour.
  SetTextColor(color.dc, RGB(1, 2, 3));
  SetBkColor(color.dc, RGB(4, 5, 6));
  BitBlt(color.dc, 0, 0, 2, 1, monoDC, 0, 0, SRCCOPY);
  EXPECT_EQ(GetPixel(color.dc, 0, 0), RGB(4, 5, 6));
  EXPECT_EQ(GetPixel(color.dc, 1, 0), RGB(1, 2, 3));
  SelectObject(monoDC, old);
  DeleteObject(mono);
  DeleteDC(monoDC);
}

TEST(GdiBlit, StretchBltColorOnColorTakesTheNearestPixel) {
  Canvas source(2, 2), target(6, 4);
  Fill(source.dc, 0, 0, 1, 1, RGB(255, 0, 0));
  Fill(source.dc, 1, 0, 2, 1, RGB(0, 255, 0));
  Fill(source.dc, 0, 1, 1, 2, RGB(0, 0, 255));
  Fill(source.dc, 1, 1, 2, 2, RGB(0, 0, 0));
  EXPECT_EQ(SetStretchBltMode(target.dc, COLORONCOLOR), BLACKONWHITE);
  ASSERT_TRUE(StretchBlt(target.dc, 0, 0, 4, 4, source.dc, 0, 0, 2, 2, SRCCOPY));
  EXPECT_EQ(GetPixel(target.dc, 1, 1), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(target.dc, 2, 1), RGB(0, 255, 0));
  EXPECT_EQ(GetPixel(target.dc, 1, 2), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(target.dc, 3, 3), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(target.dc, 4, 0), RGB(255, 255, 255));  // outside the destination
  // HALFTONE averages: two columns, black and white, shrink to one grey pixel.
  Canvas halves(2, 1), one(1, 1);
  Fill(halves.dc, 0, 0, 1, 1, RGB(0, 0, 0));
  SetStretchBltMode(one.dc, HALFTONE);
  ASSERT_TRUE(StretchBlt(one.dc, 0, 0, 1, 1, halves.dc, 0, 0, 2, 1, SRCCOPY));
  EXPECT_NEAR(GetRValue(GetPixel(one.dc, 0, 0)), 128, 2);
  // A negative width mirrors.
  ASSERT_TRUE(StretchBlt(target.dc, 5, 0, -2, 1, source.dc, 0, 0, 2, 1, SRCCOPY));
  EXPECT_EQ(GetPixel(target.dc, 3, 0), RGB(0, 255, 0));
  EXPECT_EQ(GetPixel(target.dc, 4, 0), RGB(255, 0, 0));
}

TEST(GdiBlit, TransparentBltLeavesTheKeyColour) {
  Canvas source(4, 1), target(8, 1);
  Fill(source.dc, 0, 0, 2, 1, RGB(255, 0, 255));
  Fill(source.dc, 2, 0, 4, 1, RGB(0, 128, 0));
  Fill(target.dc, 0, 0, 8, 1, RGB(9, 9, 9));
  ASSERT_TRUE(TransparentBlt(target.dc, 0, 0, 8, 1, source.dc, 0, 0, 4, 1, RGB(255, 0, 255)));
  for (int x = 0; x < 4; ++x) EXPECT_EQ(GetPixel(target.dc, x, 0), RGB(9, 9, 9)) << x;
  for (int x = 4; x < 8; ++x) EXPECT_EQ(GetPixel(target.dc, x, 0), RGB(0, 128, 0)) << x;
  EXPECT_FALSE(TransparentBlt(target.dc, 0, 0, -1, 1, source.dc, 0, 0, 4, 1, 0));
}

TEST(GdiBlit, AlphaBlendGivesTheDocumentedBytes) {
  struct Case {
    const char* name;
    uint32_t source;  // premultiplied 0xAARRGGBB
    BYTE constant;
    BYTE format;
    uint32_t expected;  // over opaque blue
  } cases[] = {
      {"half-transparent red, per-pixel alpha", 0x80800000u, 255, AC_SRC_ALPHA, 0xFF80007Fu},
      {"opaque red, constant alpha 128", 0xFFFF0000u, 128, 0, 0xFF80007Fu},
      {"opaque red, both alphas", 0xFFFF0000u, 128, AC_SRC_ALPHA, 0xFF80007Fu},
      {"transparent pixel", 0x00000000u, 255, AC_SRC_ALPHA, 0xFF0000FFu},
      {"opaque green", 0xFF00FF00u, 255, AC_SRC_ALPHA, 0xFF00FF00u},
  };
  HDC srcDC = CreateCompatibleDC(nullptr);
  HDC dstDC = CreateCompatibleDC(nullptr);
  uint32_t* dstBits = nullptr;
  HBITMAP dst = SolidDib(2, 2, 0xFF0000FFu, &dstBits);
  SelectObject(dstDC, dst);
  for (const auto& c : cases) {
    HBITMAP src = SolidDib(2, 2, c.source);
    HGDIOBJ old = SelectObject(srcDC, src);
    std::fill(dstBits, dstBits + 4, 0xFF0000FFu);
    ASSERT_TRUE(AlphaBlend(dstDC, 0, 0, 2, 2, srcDC, 0, 0, 2, 2, BLENDFUNCTION{AC_SRC_OVER, 0, c.constant, c.format}))
        << c.name;
    EXPECT_EQ(dstBits[3], c.expected) << c.name << std::hex << " got " << dstBits[3];
    SelectObject(srcDC, old);
    DeleteObject(src);
  }
  HBITMAP src = SolidDib(2, 2, 0);
  SelectObject(srcDC, src);
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  SetLastError(0);
  EXPECT_FALSE(AlphaBlend(dstDC, 0, 0, 2, 2, srcDC, 1, 1, 2, 2, blend));  // source outside its bitmap
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(AlphaBlend(dstDC, 0, 0, -2, 2, srcDC, 0, 0, 2, 2, blend));
  EXPECT_FALSE(AlphaBlend(dstDC, 0, 0, 2, 2, srcDC, 0, 0, 2, 2, BLENDFUNCTION{1, 0, 255, 0}));
  DeleteDC(srcDC);
  DeleteDC(dstDC);
  DeleteObject(src);
  DeleteObject(dst);
}

TEST(GdiBlit, BottomUpDibRowsAndDibTransfers) {
  BITMAPINFO info{};
  info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 2, 3, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(dib, nullptr);
  // The first row in memory is the bottom row of the picture.
  static_cast<uint32_t*>(bits)[0] = 0xFFFF0000u;
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, dib);
  EXPECT_EQ(GetPixel(dc, 0, 2), RGB(255, 0, 0));
  Fill(dc, 1, 0, 2, 1, RGB(0, 0, 255));  // top row, right pixel
  EXPECT_EQ(static_cast<uint32_t*>(bits)[2 * 2 + 1] & 0xFFFFFF, 0x0000FFu);
  // Drawing through Qt lands in the same rows: a wide line across the bottom of the picture.
  HPEN wide = CreatePen(PS_SOLID, 2, RGB(0, 255, 0));
  HGDIOBJ oldPen = SelectObject(dc, wide);
  MoveToEx(dc, -1, 3, nullptr);
  LineTo(dc, 3, 3);
  SelectObject(dc, oldPen);
  DeleteObject(wide);
  EXPECT_EQ(static_cast<uint32_t*>(bits)[0] & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(static_cast<uint32_t*>(bits)[2 * 2] & 0xFFFFFF, 0u);

  // GetDIBits / SetDIBits round trip in 24 bits, top-down.
  Canvas canvas(3, 2);
  Fill(canvas.dc, 0, 0, 3, 1, RGB(1, 2, 3));
  BITMAPINFO want{};
  ASSERT_EQ(GetDIBits(canvas.dc, canvas.bitmap, 0, 2, nullptr, &want, DIB_RGB_COLORS), 2);
  EXPECT_EQ(want.bmiHeader.biBitCount, 32);
  want.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 3, -2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  uint8_t rows[2 * 12] = {};
  ASSERT_EQ(GetDIBits(canvas.dc, canvas.bitmap, 0, 2, rows, &want, DIB_RGB_COLORS), 2);
  EXPECT_EQ(rows[0], 3);   // blue first
  EXPECT_EQ(rows[2], 1);
  EXPECT_EQ(rows[12], 255);
  rows[12] = 7;
  rows[13] = 8;
  rows[14] = 9;
  ASSERT_EQ(SetDIBits(canvas.dc, canvas.bitmap, 0, 2, rows, &want, DIB_RGB_COLORS), 2);
  EXPECT_EQ(GetPixel(canvas.dc, 0, 1), RGB(9, 8, 7));
  // One bit a pixel: white is 1, everything else 0, rows padded to four bytes.
  BITMAPINFO* mono = static_cast<BITMAPINFO*>(calloc(1, sizeof(BITMAPINFO) + sizeof(RGBQUAD)));
  mono->bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 3, -2, 1, 1, BI_RGB, 0, 0, 0, 0, 0};
  uint8_t maskRows[8] = {};
  ASSERT_EQ(GetDIBits(canvas.dc, canvas.bitmap, 0, 2, maskRows, mono, DIB_RGB_COLORS), 2);
  EXPECT_EQ(maskRows[0], 0x00);  // the coloured top row
  EXPECT_EQ(maskRows[4], 0x60);  // bottom row: (9,8,7) then white, white
  EXPECT_EQ(mono->bmiColors[1].rgbRed, 255);
  free(mono);
  uint8_t device[3 * 2 * 4];
  EXPECT_EQ(GetBitmapBits(canvas.bitmap, sizeof device, device), LONG(sizeof device));
  EXPECT_EQ(device[12], 7);
  DeleteDC(dc);
  DeleteObject(dib);
}

TEST(GdiBlit, ImageFilesDecodeWithTheirAlpha) {
  QImage picture(3, 2, QImage::Format_ARGB32);
  picture.fill(qRgba(255, 0, 0, 128));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  HBITMAP b = jov::gdi::DecodeImageFile(png.constData(), size_t(png.size()));
  ASSERT_NE(b, nullptr);
  DIBSECTION ds{};
  ASSERT_EQ(GetObjectW(b, sizeof ds, &ds), int(sizeof ds));
  EXPECT_EQ(ds.dsBm.bmWidth, 3);
  EXPECT_EQ(ds.dsBm.bmHeight, 2);
  EXPECT_EQ(static_cast<uint32_t*>(ds.dsBm.bmBits)[0], 0x80800000u);  // premultiplied
  DeleteObject(b);

  QByteArray bmp;
  QBuffer bmpBuffer(&bmp);
  bmpBuffer.open(QIODevice::WriteOnly);
  picture.convertToFormat(QImage::Format_RGB32).save(&bmpBuffer, "BMP");
  b = jov::gdi::DecodeImageFile(bmp.constData(), size_t(bmp.size()));
  ASSERT_NE(b, nullptr);
  GetObjectW(b, sizeof ds, &ds);
  EXPECT_EQ(static_cast<uint32_t*>(ds.dsBm.bmBits)[0] >> 24, 0xFFu);
  DeleteObject(b);

  SetLastError(0);
  EXPECT_EQ(jov::gdi::DecodeImageFile("GIF89a", 6), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  EXPECT_EQ(jov::gdi::DecodeImageFile(png.constData(), 20), nullptr);  // cut short
}

TEST(GdiShapes, LinesRectanglesAndPenStyles) {
  Canvas c(16, 8);
  // LineTo leaves out its end point.
  MoveToEx(c.dc, 0, 0, nullptr);
  LineTo(c.dc, 4, 0);
  EXPECT_EQ(GetPixel(c.dc, 3, 0), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(c.dc, 4, 0), RGB(255, 255, 255));
  POINT at{};
  MoveToEx(c.dc, 0, 0, &at);
  EXPECT_EQ(at.x, 4);

  struct Case {
    const char* name;
    HPEN pen;
    const char* pattern;  // 12 pixels, '#' drawn
  };
  LOGBRUSH lb{BS_SOLID, RGB(0, 0, 0), 0};
  Case cases[] = {
      {"PS_SOLID", CreatePen(PS_SOLID, 1, 0), "############"},
      {"PS_DOT", CreatePen(PS_DOT, 1, 0), "###...###..."},
      {"PS_ALTERNATE", ExtCreatePen(PS_COSMETIC | PS_ALTERNATE, 1, &lb, 0, nullptr), "#.#.#.#.#.#."},
      {"geometric PS_DOT", ExtCreatePen(PS_GEOMETRIC | PS_DOT, 1, &lb, 0, nullptr), "#.#.#.#.#.#."},
  };
  SetBkMode(c.dc, TRANSPARENT);
  for (const auto& k : cases) {
    ASSERT_NE(k.pen, nullptr) << k.name;
    Fill(c.dc, 0, 2, 16, 3, RGB(255, 255, 255));
    HGDIOBJ old = SelectObject(c.dc, k.pen);
    MoveToEx(c.dc, 0, 2, nullptr);
    LineTo(c.dc, 12, 2);
    SelectObject(c.dc, old);
    std::string got;
    for (int x = 0; x < 12; ++x) got += GetPixel(c.dc, x, 2) == 0 ? '#' : '.';
    EXPECT_EQ(got, k.pattern) << k.name;
    DeleteObject(k.pen);
  }
  // In opaque mode a cosmetic dotted line fills its gaps with the background colour.
  SetBkMode(c.dc, OPAQUE);
  SetBkColor(c.dc, RGB(0, 0, 255));
  HPEN dots = CreatePen(PS_DOT, 0, RGB(0, 0, 0));
  HGDIOBJ oldPen = SelectObject(c.dc, dots);
  MoveToEx(c.dc, 0, 3, nullptr);
  LineTo(c.dc, 6, 3);
  EXPECT_EQ(GetPixel(c.dc, 2, 3), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(c.dc, 3, 3), RGB(0, 0, 255));
  SelectObject(c.dc, oldPen);
  DeleteObject(dots);
  SetBkColor(c.dc, RGB(255, 255, 255));

  // Rectangle: outline inside the right and bottom edges, brush inside; a null pen fills one less.
  HBRUSH red = Solid(RGB(255, 0, 0));
  SelectObject(c.dc, red);
  Rectangle(c.dc, 0, 4, 4, 8);
  EXPECT_EQ(GetPixel(c.dc, 3, 7), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(c.dc, 1, 5), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(c.dc, 4, 7), RGB(255, 255, 255));
  SelectObject(c.dc, GetStockObject(NULL_PEN));
  Rectangle(c.dc, 8, 4, 12, 8);
  EXPECT_EQ(GetPixel(c.dc, 10, 6), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(c.dc, 11, 6), RGB(255, 255, 255));
  SelectObject(c.dc, GetStockObject(BLACK_PEN));
  SelectObject(c.dc, GetStockObject(WHITE_BRUSH));
  DeleteObject(red);

  // ExtTextOutW with ETO_OPAQUE and no text fills the rectangle exactly with the background colour.
  SetBkColor(c.dc, RGB(10, 20, 30));
  RECT solid{4, 4, 6, 6};
  ASSERT_TRUE(ExtTextOutW(c.dc, 0, 0, ETO_OPAQUE, &solid, nullptr, 0, nullptr));
  EXPECT_EQ(GetPixel(c.dc, 5, 5), RGB(10, 20, 30));
  EXPECT_EQ(GetPixel(c.dc, 6, 5), RGB(255, 255, 255));
  SetBkColor(c.dc, RGB(255, 255, 255));

  // FrameRect draws a one-pixel border; FillRect takes a system colour index plus one.
  RECT r{12, 4, 16, 8};
  FillRect(c.dc, &r, reinterpret_cast<HBRUSH>(COLOR_HIGHLIGHT + 1));
  EXPECT_EQ(GetPixel(c.dc, 13, 5), GetSysColor(COLOR_HIGHLIGHT));
  FrameRect(c.dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  EXPECT_EQ(GetPixel(c.dc, 12, 4), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(c.dc, 15, 7), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(c.dc, 13, 5), GetSysColor(COLOR_HIGHLIGHT));
}

TEST(GdiRegions, CombineTypesAndBoxes) {
  HRGN a = CreateRectRgn(0, 0, 10, 10);
  HRGN b = CreateRectRgn(5, 0, 15, 10);
  HRGN c = CreateRectRgn(20, 20, 30, 30);
  HRGN out = CreateRectRgn(0, 0, 0, 0);
  struct Case {
    int mode;
    HRGN second;
    int type;
    RECT box;
  } cases[] = {
      {RGN_AND, b, SIMPLEREGION, {5, 0, 10, 10}},   {RGN_OR, b, SIMPLEREGION, {0, 0, 15, 10}},
      {RGN_OR, c, COMPLEXREGION, {0, 0, 30, 30}},   {RGN_XOR, b, COMPLEXREGION, {0, 0, 15, 10}},
      {RGN_DIFF, b, SIMPLEREGION, {0, 0, 5, 10}},   {RGN_AND, c, NULLREGION, {0, 0, 0, 0}},
      {RGN_COPY, nullptr, SIMPLEREGION, {0, 0, 10, 10}},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(CombineRgn(out, a, k.second, k.mode), k.type) << k.mode;
    RECT box{};
    EXPECT_EQ(GetRgnBox(out, &box), k.type);
    EXPECT_EQ(box.left, k.box.left);
    EXPECT_EQ(box.right, k.box.right);
    EXPECT_EQ(box.bottom, k.box.bottom);
  }
  EXPECT_EQ(CombineRgn(out, a, nullptr, RGN_AND), ERROR);
  for (HRGN r : {a, b, c, out}) DeleteObject(r);
}

TEST(GdiRegions, ClippingLimitsEveryDrawingCall) {
  Canvas c(20, 10);
  HRGN clip = CreateRectRgn(0, 0, 5, 10);
  HRGN second = CreateRectRgn(10, 0, 15, 10);
  CombineRgn(clip, clip, second, RGN_OR);
  EXPECT_EQ(SelectClipRgn(c.dc, clip), COMPLEXREGION);
  DeleteObject(clip);  // the DC keeps its own copy
  Fill(c.dc, 0, 0, 20, 10, RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(c.dc, 4, 0), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(c.dc, 5, 0), CLR_INVALID);  // outside the clip region
  EXPECT_EQ(GetPixel(c.dc, 12, 0), RGB(0, 0, 0));
  RECT box{};
  EXPECT_EQ(GetClipBox(c.dc, &box), COMPLEXREGION);
  EXPECT_EQ(box.right, 15);
  EXPECT_EQ(ExcludeClipRect(c.dc, 0, 0, 5, 10), SIMPLEREGION);
  EXPECT_EQ(IntersectClipRect(c.dc, 0, 0, 12, 5), SIMPLEREGION);
  // Clip regions are in device units; IntersectClipRect takes logical ones.
  SetViewportOrgEx(c.dc, 2, 0, nullptr);
  GetClipBox(c.dc, &box);
  EXPECT_EQ(box.left, 8);
  EXPECT_EQ(box.right, 10);
  EXPECT_EQ(SelectClipRgn(c.dc, nullptr), SIMPLEREGION);
  GetClipBox(c.dc, &box);
  EXPECT_EQ(box.left, -2);
  EXPECT_EQ(box.right, 18);
  DeleteObject(second);
}

TEST(GdiBlit, ScrollDCMovesBitsAndReportsTheUncoveredArea) {
  Canvas c(10, 10);
  Fill(c.dc, 0, 0, 10, 1, RGB(255, 0, 0));
  HRGN update = CreateRectRgn(0, 0, 0, 0);
  RECT updateRect{};
  RECT all{0, 0, 10, 10};
  ASSERT_TRUE(ScrollDC(c.dc, 0, 3, &all, &all, update, &updateRect));
  EXPECT_EQ(GetPixel(c.dc, 5, 3), RGB(255, 0, 0));
  RECT box{};
  EXPECT_EQ(GetRgnBox(update, &box), SIMPLEREGION);
  EXPECT_EQ(box.top, 0);
  EXPECT_EQ(box.bottom, 3);
  EXPECT_EQ(updateRect.bottom, 3);
  DeleteObject(update);
}

TEST(GdiBlit, DrawStateBitmapNormalAndDisabled) {
  Canvas picture(2, 1);
  Fill(picture.dc, 0, 0, 1, 1, RGB(0, 0, 0));
  SelectObject(picture.dc, picture.old);  // the bitmap must not be selected elsewhere for drawing
  Canvas c(4, 3);
  ASSERT_TRUE(DrawStateW(c.dc, nullptr, nullptr, reinterpret_cast<LPARAM>(picture.bitmap), 0, 0, 0, 0, 0,
                         DST_BITMAP | DSS_NORMAL));
  EXPECT_EQ(GetPixel(c.dc, 0, 0), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(c.dc, 1, 0), RGB(255, 255, 255));
  ASSERT_TRUE(DrawStateW(c.dc, nullptr, nullptr, reinterpret_cast<LPARAM>(picture.bitmap), 0, 1, 1, 0, 0,
                         DST_BITMAP | DSS_DISABLED));
  EXPECT_EQ(GetPixel(c.dc, 1, 1), GetSysColor(COLOR_3DSHADOW));
  EXPECT_EQ(GetPixel(c.dc, 2, 2), GetSysColor(COLOR_3DHILIGHT));
  picture.old = SelectObject(picture.dc, picture.bitmap);

  // Text: disabled text is drawn twice, in the highlight colour one pixel down and right, then in
  // the shadow colour; without a size its own extent is used.
  Canvas t(60, 20);
  WCHAR label[] = u"&Text";
  ASSERT_TRUE(DrawStateW(t.dc, nullptr, nullptr, reinterpret_cast<LPARAM>(label), 0, 2, 2, 0, 0,
                         DST_PREFIXTEXT | DSS_DISABLED));
  bool shadow = false;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 60; ++x) shadow |= GetPixel(t.dc, x, y) == GetSysColor(COLOR_3DSHADOW);
  EXPECT_TRUE(shadow);
}
