// Painting: WM_PAINT from the queue, BeginPaint's order, clipping of children, the non-client
// area's pixels, scroll bars.
#include <gtest/gtest.h>

#include <cstdlib>

#include "user_fixture.h"

namespace {

bool Near(COLORREF a, COLORREF b, int tolerance = 8) {
  return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance && std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
         std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

LRESULT RedChild(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  messageLog.Add(hwnd, message == WM_PAINT ? WM_USER + 100 : message);
  if (message == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    RECT all{-50, -50, 500, 500};  // beyond the window: the DC clips it
    FillRect(dc, &all, red);
    DeleteObject(red);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST_F(UserTest, PaintingFillsTheFrameTheBackgroundAndClipsChildren) {
  HWND top = CreateWindowExW(0, kClass, u"Paint", WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_CLIPCHILDREN, 0, 0, 200, 150,
                             nullptr, nullptr, nullptr, nullptr);
  HWND child = CreateWindowExW(0, kClass, nullptr, WS_CHILD | WS_VISIBLE, 20, 20, 40, 30, top, HMENU(1), nullptr, nullptr);
  SetWindowLongPtrW(child, GWLP_WNDPROC, LONG_PTR(RedChild));
  ShowWindow(top, SW_SHOW);
  messageLog.Label(top, "top");
  messageLog.Label(child, "child");
  messageLog.Take();
  Pump();
  // The parent paints before its child.
  EXPECT_EQ(messageLog.Take(), Names({"child:0x0464"}));
  Picture pic(top);
  const int frame = GetSystemMetrics(SM_CXFRAME), caption = GetSystemMetrics(SM_CYCAPTION) - 1;
  EXPECT_TRUE(Near(pic.At(60, frame + caption / 2), GetSysColor(COLOR_ACTIVECAPTION)));  // active caption
  EXPECT_TRUE(Near(pic.At(frame + 5, frame + caption + 5), GetSysColor(COLOR_WINDOW)));    // class background
  EXPECT_TRUE(Near(pic.At(frame + 30, frame + caption + 30), RGB(255, 0, 0)));            // the child
  EXPECT_TRUE(Near(pic.At(frame + 70, frame + caption + 30), GetSysColor(COLOR_WINDOW)));  // child clipped
  // The vertical scroll bar sits at the client area's right, its arrow a raised button with a triangle.
  RECT client;
  GetClientRect(top, &client);
  const int half = GetSystemMetrics(SM_CXVSCROLL) / 2;
  EXPECT_TRUE(Near(pic.At(frame + client.right + 3, frame + caption + 3), GetSysColor(COLOR_BTNFACE)));
  EXPECT_TRUE(Near(pic.At(frame + client.right + half, frame + caption + half), GetSysColor(COLOR_BTNTEXT)));
  // An invalidated part comes back as one WM_PAINT; validating it takes it away.
  InvalidateRect(child, nullptr, TRUE);
  EXPECT_TRUE(GetUpdateRect(child, nullptr, FALSE));
  ValidateRect(child, nullptr);
  EXPECT_FALSE(GetUpdateRect(child, nullptr, FALSE));
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, child, WM_PAINT, WM_PAINT, PM_NOREMOVE));
  RedrawWindow(child, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  EXPECT_EQ(messageLog.Take(), Names({"child:0x0464"}));
  // A WS_CLIPCHILDREN parent invalidates its children only when told to.
  InvalidateRect(top, nullptr, TRUE);
  EXPECT_FALSE(GetUpdateRect(child, nullptr, FALSE));
  RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
  EXPECT_TRUE(GetUpdateRect(child, nullptr, FALSE));
  Pump();
  DestroyWindow(top);
}

TEST_F(UserTest, ScrollInfoKeepsThePositionInRange) {
  HWND w = CreateWindowExW(0, kClass, nullptr, WS_POPUP | WS_VSCROLL, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 10, 95, 0};
  EXPECT_EQ(SetScrollInfo(w, SB_VERT, &si, FALSE), 90);  // at most max - page + 1
  EXPECT_EQ(GetScrollPos(w, SB_VERT), 90);
  EXPECT_EQ(SetScrollPos(w, SB_VERT, -5, FALSE), 90);
  EXPECT_EQ(GetScrollPos(w, SB_VERT), 0);
  SetScrollRange(w, SB_VERT, 10, 20, FALSE);
  int lo, hi;
  GetScrollRange(w, SB_VERT, &lo, &hi);
  EXPECT_EQ(lo, 10);
  EXPECT_EQ(hi, 20);
  SCROLLINFO out{sizeof out, SIF_ALL};
  EXPECT_TRUE(GetScrollInfo(w, SB_VERT, &out));
  EXPECT_EQ(out.nPos, 10);
  EXPECT_EQ(out.nPage, 10u);
  EXPECT_FALSE(GetScrollInfo(w, 7, &out));
  DestroyWindow(w);
}

TEST_F(UserTest, MetricsAreThoseOfWindows10) {
  EXPECT_EQ(GetSystemMetrics(SM_CYCAPTION), 23);
  EXPECT_EQ(GetSystemMetrics(SM_CXVSCROLL), 17);
  EXPECT_EQ(GetSystemMetrics(SM_CXFRAME), 4);
  NONCLIENTMETRICSW ncm{};
  ncm.cbSize = 500;  // the size the programs pass
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, 500, &ncm, 0));
  EXPECT_EQ(ncm.iScrollWidth, 17);
  EXPECT_EQ(std::u16string(ncm.lfMessageFont.lfFaceName), u"Segoe UI");
  ncm.cbSize = 12;
  EXPECT_FALSE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, 12, &ncm, 0));
  DWORD timeout = 0;
  SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0);
  SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
  EXPECT_EQ(timeout, 0u);
}

}  // namespace
