// One page drawn with every drawing call, compared with its picture.
#include <gtest/gtest.h>

#include "pixels.h"
#include "ui/imagelist.h"

using namespace jov::gdi::test;

namespace {

void Fill(HDC dc, int l, int t, int r, int b, COLORREF c) {
  RECT rect{l, t, r, b};
  HBRUSH brush = CreateSolidBrush(c);
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

}  // namespace

TEST(GdiPage, EveryCallOnOnePage) {
  Canvas page(320, 200);
  HDC dc = page.dc;
  Fill(dc, 0, 0, 320, 200, GetSysColor(COLOR_BTNFACE));

  // Shapes: a 3-D frame from lines, rectangles, an ellipse, pens.
  HPEN light = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_3DHILIGHT));
  HPEN shadow = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_3DSHADOW));
  HGDIOBJ oldPen = SelectObject(dc, light);
  MoveToEx(dc, 4, 43, nullptr);
  LineTo(dc, 4, 4);
  LineTo(dc, 60, 4);
  SelectObject(dc, shadow);
  LineTo(dc, 60, 43);
  LineTo(dc, 4, 43);
  HBRUSH teal = CreateSolidBrush(RGB(0, 128, 128));
  HGDIOBJ oldBrush = SelectObject(dc, teal);
  SelectObject(dc, GetStockObject(BLACK_PEN));
  Rectangle(dc, 8, 8, 30, 30);
  SelectObject(dc, GetStockObject(NULL_BRUSH));
  Ellipse(dc, 32, 8, 56, 40);
  HPEN dotted = CreatePen(PS_DOT, 1, RGB(200, 0, 0));
  SelectObject(dc, dotted);
  MoveToEx(dc, 8, 36, nullptr);
  LineTo(dc, 30, 36);
  LOGBRUSH lb{BS_SOLID, RGB(0, 0, 200), 0};
  HPEN focus = ExtCreatePen(PS_GEOMETRIC | PS_DOT, 1, &lb, 0, nullptr);
  SelectObject(dc, focus);
  MoveToEx(dc, 8, 39, nullptr);
  LineTo(dc, 30, 39);
  HPEN wide = CreatePen(PS_SOLID, 3, RGB(0, 100, 0));
  SelectObject(dc, wide);
  MoveToEx(dc, 66, 6, nullptr);
  LineTo(dc, 96, 40);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);

  // Fills: FrameRect, PatBlt, FillRgn through a complex region.
  RECT frame{100, 4, 140, 44};
  FrameRect(dc, &frame, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  SelectObject(dc, teal);
  PatBlt(dc, 104, 8, 32, 8, PATCOPY);
  PatBlt(dc, 104, 20, 32, 8, DSTINVERT);
  SelectObject(dc, oldBrush);
  HRGN rgn = CreateRectRgn(146, 4, 166, 24);
  HRGN rgn2 = CreateRectRgn(156, 14, 186, 44);
  CombineRgn(rgn, rgn, rgn2, RGN_XOR);
  HBRUSH purple = CreateSolidBrush(RGB(128, 0, 128));
  FillRgn(dc, rgn, purple);

  // Blits from a four-colour source: copy, OR, AND, stretch, colour key, alpha.
  Canvas src(8, 8);
  Fill(src.dc, 0, 0, 4, 4, RGB(255, 0, 0));
  Fill(src.dc, 4, 0, 8, 4, RGB(0, 255, 0));
  Fill(src.dc, 0, 4, 4, 8, RGB(0, 0, 255));
  Fill(src.dc, 4, 4, 8, 8, RGB(255, 0, 255));
  BitBlt(dc, 4, 50, 8, 8, src.dc, 0, 0, SRCCOPY);
  BitBlt(dc, 16, 50, 8, 8, src.dc, 0, 0, SRCPAINT);
  BitBlt(dc, 28, 50, 8, 8, src.dc, 0, 0, SRCAND);
  SetStretchBltMode(dc, COLORONCOLOR);
  StretchBlt(dc, 40, 50, 24, 24, src.dc, 0, 0, 8, 8, SRCCOPY);
  TransparentBlt(dc, 68, 50, 16, 16, src.dc, 0, 0, 8, 8, RGB(255, 0, 255));
  HDC alphaDC = CreateCompatibleDC(nullptr);
  HBITMAP half = SolidDib(16, 16, 0x80800000u);
  HGDIOBJ oldAlpha = SelectObject(alphaDC, half);
  AlphaBlend(dc, 88, 50, 16, 16, alphaDC, 0, 0, 16, 16, BLENDFUNCTION{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA});
  AlphaBlend(dc, 108, 50, 16, 16, src.dc, 0, 0, 8, 8, BLENDFUNCTION{AC_SRC_OVER, 0, 96, 0});
  SelectObject(alphaDC, oldAlpha);

  // DrawStateW normal and disabled.
  SelectObject(src.dc, src.old);
  DrawStateW(dc, nullptr, nullptr, reinterpret_cast<LPARAM>(src.bitmap), 0, 130, 50, 0, 0, DST_BITMAP);
  DrawStateW(dc, nullptr, nullptr, reinterpret_cast<LPARAM>(src.bitmap), 0, 142, 50, 0, 0, DST_BITMAP | DSS_DISABLED);

  // Image list with a masked image and an overlay.
  HIMAGELIST list = ImageList_Create(8, 8, ILC_COLOR24 | ILC_MASK, 2, 2);
  ImageList_AddMasked(list, src.bitmap, RGB(255, 0, 255));
  ImageList_SetOverlayImage(list, 0, 1);
  ImageList_Draw(list, 0, dc, 160, 50, ILD_TRANSPARENT | INDEXTOOVERLAYMASK(1));
  src.old = SelectObject(src.dc, src.bitmap);

  // Clipping with a viewport origin: a fill through a region with a hole.
  SaveDC(dc);
  SetViewportOrgEx(dc, 200, 50, nullptr);
  HRGN clip = CreateRectRgn(200, 50, 260, 80);
  HRGN hole = CreateRectRgn(215, 58, 245, 72);
  CombineRgn(clip, clip, hole, RGN_DIFF);
  SelectClipRgn(dc, clip);
  Fill(dc, -10, -10, 100, 100, RGB(255, 128, 0));
  RestoreDC(dc, -1);

  // ScrollDC moves a stripe down.
  Fill(dc, 270, 50, 310, 54, RGB(0, 0, 0));
  RECT scroll{270, 50, 310, 80};
  ScrollDC(dc, 0, 10, &scroll, &scroll, nullptr, nullptr);

  // Text.
  HFONT font = CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, ANTIALIASED_QUALITY, 0, u"Arial");
  HGDIOBJ oldFont = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  TextOutW(dc, 4, 90, u"TextOutW", 8);
  std::u16string s = u"&DrawTextW with an ellipsis at the end";
  RECT r{4, 110, 150, 126};
  DrawTextW(dc, s.data(), -1, &r, DT_SINGLELINE | DT_END_ELLIPSIS | DT_VCENTER);
  SelectObject(dc, oldFont);
  DeleteObject(font);

  for (HGDIOBJ o : {static_cast<HGDIOBJ>(light), static_cast<HGDIOBJ>(shadow), static_cast<HGDIOBJ>(teal),
                    static_cast<HGDIOBJ>(dotted), static_cast<HGDIOBJ>(focus), static_cast<HGDIOBJ>(wide),
                    static_cast<HGDIOBJ>(rgn), static_cast<HGDIOBJ>(rgn2), static_cast<HGDIOBJ>(purple),
                    static_cast<HGDIOBJ>(half), static_cast<HGDIOBJ>(clip), static_cast<HGDIOBJ>(hole)})
    EXPECT_TRUE(DeleteObject(o));
  DeleteDC(alphaDC);
  ImageList_Destroy(list);
  // Text and the ellipse's edge may vary slightly between FreeType and Qt builds.
  EXPECT_EQ(CompareWithReference(page.Picture(), "page", 48, 40), "");
}
