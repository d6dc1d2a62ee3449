// Device contexts, objects and their errors.
#include <gtest/gtest.h>

#include "pixels.h"
#include "ui/gdi_surface.h"

using namespace jov::gdi::test;

TEST(GdiObjects, BadHandlesFailWithInvalidHandle) {
  HDC bogus = reinterpret_cast<HDC>(0x1234);
  SetLastError(0);
  EXPECT_EQ(SelectObject(bogus, GetStockObject(BLACK_PEN)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SetLastError(0);
  EXPECT_FALSE(BitBlt(bogus, 0, 0, 1, 1, bogus, 0, 0, SRCCOPY));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(DeleteObject(reinterpret_cast<HGDIOBJ>(0x77)));
  EXPECT_FALSE(DeleteDC(bogus));
  EXPECT_EQ(DrawTextW(bogus, nullptr, 0, nullptr, 0), 0);

  // A deleted object's handle is dead; a handle of another kind is refused.
  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  ASSERT_TRUE(DeleteObject(brush));
  EXPECT_FALSE(DeleteObject(brush));
  HRGN region = CreateRectRgn(0, 0, 1, 1);
  SetLastError(0);
  EXPECT_EQ(SelectClipRgn(reinterpret_cast<HDC>(region), nullptr), ERROR);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  DeleteObject(region);
}

TEST(GdiObjects, StockObjectsAndGetObject) {
  EXPECT_NE(GetStockObject(NULL_BRUSH), nullptr);
  EXPECT_NE(GetStockObject(NULL_PEN), nullptr);
  EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_PEN)));  // stock objects stay
  EXPECT_EQ(GetObjectType(GetStockObject(BLACK_PEN)), OBJ_PEN);

  LOGFONTW lf{};
  ASSERT_EQ(GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf), int(sizeof lf));
  EXPECT_EQ(lf.lfHeight, -11);
  EXPECT_EQ(std::u16string(lf.lfFaceName), u"MS Shell Dlg");
  ASSERT_EQ(GetObjectW(GetStockObject(SYSTEM_FONT), sizeof lf, &lf), int(sizeof lf));
  EXPECT_EQ(lf.lfWeight, FW_BOLD);

  HBITMAP mono = CreateBitmap(17, 3, 1, 1, nullptr);
  BITMAP bm{};
  ASSERT_EQ(GetObjectW(mono, sizeof bm, &bm), int(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 17);
  EXPECT_EQ(bm.bmBitsPixel, 1);
  EXPECT_EQ(bm.bmWidthBytes, 4);  // word-aligned rows
  DeleteObject(mono);

  uint32_t* bits = nullptr;
  HBITMAP dib = SolidDib(5, 4, 0, &bits);
  DIBSECTION ds{};
  ASSERT_EQ(GetObjectW(dib, sizeof ds, &ds), int(sizeof ds));
  EXPECT_EQ(ds.dsBm.bmBits, bits);
  EXPECT_EQ(ds.dsBm.bmBitsPixel, 32);
  EXPECT_EQ(ds.dsBmih.biHeight, -4);
  DeleteObject(dib);
}

TEST(GdiDC, CompatibleBitmapFollowsTheSelectedBitmap) {
  // A fresh memory DC holds a 1x1 monochrome bitmap, so its compatible bitmaps are monochrome.
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP mono = CreateCompatibleBitmap(dc, 8, 8);
  BITMAP bm{};
  GetObjectW(mono, sizeof bm, &bm);
  EXPECT_EQ(bm.bmBitsPixel, 1);
  Canvas canvas(4, 4);
  HBITMAP color = CreateCompatibleBitmap(canvas.dc, 8, 8);
  GetObjectW(color, sizeof bm, &bm);
  EXPECT_EQ(bm.bmBitsPixel, 32);
  EXPECT_EQ(GetDeviceCaps(canvas.dc, BITSPIXEL), 32);
  EXPECT_EQ(GetDeviceCaps(canvas.dc, LOGPIXELSY), 96);

  // A bitmap is in one DC at a time; a selected bitmap is not deleted.
  ASSERT_NE(SelectObject(dc, color), nullptr);
  HDC other = CreateCompatibleDC(nullptr);
  EXPECT_EQ(SelectObject(other, color), nullptr);
  EXPECT_FALSE(DeleteObject(color));
  DeleteDC(dc);
  EXPECT_NE(SelectObject(other, color), nullptr);
  DeleteDC(other);
  EXPECT_TRUE(DeleteObject(color));
  DeleteObject(mono);
}

TEST(GdiDC, MonochromeBitmapsStayBlackAndWhite) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP mono = CreateBitmap(40, 20, 1, 1, nullptr);
  HGDIOBJ old = SelectObject(dc, mono);
  PatBlt(dc, 0, 0, 40, 20, WHITENESS);
  SetBkMode(dc, TRANSPARENT);
  TextOutW(dc, 2, 2, u"Wg", 2);
  SelectObject(dc, GetStockObject(BLACK_BRUSH));
  Ellipse(dc, 20, 2, 38, 18);
  int black = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) {
      COLORREF c = GetPixel(dc, x, y);
      ASSERT_TRUE(c == RGB(0, 0, 0) || c == RGB(255, 255, 255)) << x << "," << y;
      black += c == 0;
    }
  EXPECT_GT(black, 20);
  SelectObject(dc, old);
  DeleteObject(mono);
  DeleteDC(dc);
}

TEST(GdiDC, OversizedBitmapsFailCleanly) {
  Canvas canvas(1, 1);
  SetLastError(0);
  EXPECT_EQ(CreateCompatibleBitmap(canvas.dc, 100000, 100000), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  BITMAPINFO info{};
  info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 70000, 70000, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = reinterpret_cast<void*>(1);
  EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(bits, nullptr);
  info.bmiHeader.biBitCount = 8;  // only 32-bit sections
  EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(GdiDC, SaveRestoreAndViewport) {
  Canvas canvas(10, 10);
  HDC dc = canvas.dc;
  SetTextColor(dc, RGB(1, 2, 3));
  SetViewportOrgEx(dc, 4, 5, nullptr);
  int level = SaveDC(dc);
  EXPECT_EQ(level, 1);
  SetTextColor(dc, RGB(9, 9, 9));
  SetViewportOrgEx(dc, 0, 0, nullptr);
  EXPECT_EQ(SaveDC(dc), 2);
  EXPECT_TRUE(RestoreDC(dc, -2));
  EXPECT_EQ(GetTextColor(dc), RGB(1, 2, 3));
  POINT org{};
  GetViewportOrgEx(dc, &org);
  EXPECT_EQ(org.x, 4);
  EXPECT_FALSE(RestoreDC(dc, 1));  // nothing saved any more

  POINT points[2] = {{0, 0}, {10, 20}};
  LPtoDP(dc, points, 2);
  EXPECT_EQ(points[1].x, 14);
  EXPECT_EQ(points[1].y, 25);
  DPtoLP(dc, points, 2);
  EXPECT_EQ(points[0].x, 0);

  // Drawing goes through the viewport origin.
  RECT r{0, 0, 1, 1};
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  SetViewportOrgEx(dc, 0, 0, nullptr);
  EXPECT_EQ(GetPixel(dc, 4, 5), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(dc, 3, 5), RGB(255, 255, 255));
}

TEST(GdiDC, MulDivRoundsAndRefusesOverflow) {
  struct Case {
    int a, b, c, expected;
  } cases[] = {{10, 3, 4, 8}, {-10, 3, 4, -8}, {5, 1, 2, 3}, {-5, 1, 2, -3}, {1, 1, 0, -1}, {0x40000000, 4, 1, -1}, {9, 96, 72, 12}};
  for (const auto& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
}

TEST(GdiDC, SurfaceDCDrawsThroughItsOriginAndVisibleArea) {
  auto surface = jov::gdi::CreateSurface(20, 20);
  HDC dc = jov::gdi::CreateSurfaceDC(surface, POINT{5, 5}, QRegion(0, 0, 10, 10));
  RECT all{-5, -5, 30, 30};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  EXPECT_EQ(surface->image.pixel(4, 4) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(surface->image.pixel(5, 5) & 0xFFFFFF, 0u);
  EXPECT_EQ(surface->image.pixel(14, 14) & 0xFFFFFF, 0u);
  EXPECT_EQ(surface->image.pixel(15, 15) & 0xFFFFFF, 0xFFFFFFu);
  RECT box{};
  EXPECT_EQ(GetClipBox(dc, &box), SIMPLEREGION);
  EXPECT_EQ(box.right, 10);
  EXPECT_EQ(GetObjectType(dc), OBJ_DC);
  EXPECT_EQ(SelectObject(dc, CreateBitmap(1, 1, 1, 1, nullptr)), nullptr);  // a window DC takes no bitmap
  DeleteDC(dc);
}
