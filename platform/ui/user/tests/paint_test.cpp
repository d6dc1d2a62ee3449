// Painting: WM_PAINT from the queue, BeginPaint's order, clipping of children, the non-client
// area's pixels, scroll bars.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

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

// A parent that does not clip its children paints over them (its class background here): each of its
// paints has them drawn again after it, also one of the parent alone.
TEST_F(UserTest, AChildIsDrawnAgainOverAParentThatPaintsOverIt) {
  HWND top = CreateWindowExW(0, kClass, u"Over", WS_OVERLAPPEDWINDOW, 0, 0, 200, 150, nullptr, nullptr, nullptr, nullptr);
  HWND child = CreateWindowExW(0, kClass, nullptr, WS_CHILD | WS_VISIBLE, 20, 20, 40, 30, top, HMENU(1), nullptr, nullptr);
  SetWindowLongPtrW(child, GWLP_WNDPROC, LONG_PTR(RedChild));
  ShowWindow(top, SW_SHOW);
  Pump();
  RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_NOCHILDREN);
  Pump();
  const int frame = GetSystemMetrics(SM_CXFRAME), caption = GetSystemMetrics(SM_CYCAPTION) - 1;
  EXPECT_TRUE(Near(Picture(top).At(frame + 30, frame + caption + 30), RGB(255, 0, 0)));
  DestroyWindow(top);
}

TEST_F(UserTest, ChildrenOfAHiddenWindowStayUnpainted) {
  HWND top = CreateWindowExW(0, kClass, u"Panes", WS_OVERLAPPEDWINDOW, 0, 0, 200, 150, nullptr, nullptr, nullptr, nullptr);
  HWND pane = CreateWindowExW(0, kClass, nullptr, WS_CHILD, 10, 10, 100, 60, top, HMENU(1), nullptr, nullptr);
  HWND child = CreateWindowExW(0, kClass, nullptr, WS_CHILD | WS_VISIBLE, 5, 5, 40, 30, pane, HMENU(2), nullptr, nullptr);
  SetWindowLongPtrW(child, GWLP_WNDPROC, LONG_PTR(RedChild));
  ShowWindow(top, SW_SHOW);
  messageLog.Label(child, "child");
  auto childPaints = [] {
    size_t n = 0;
    for (const std::string& entry : messageLog.Take()) n += entry == "child:0x0464";
    return n;
  };
  // Neither the queue nor an immediate update paints a visible child of a hidden window, nor draws it.
  Pump();
  UpdateWindow(top);
  RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  HDC dc = GetDC(child);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  RECT all{0, 0, 40, 30};
  FillRect(dc, &all, red);
  DeleteObject(red);
  ReleaseDC(child, dc);
  EXPECT_EQ(childPaints(), 0u);
  POINT at{20, 20};
  MapWindowPoints(child, top, &at, 1);
  RECT frame;
  GetWindowRect(top, &frame);
  POINT origin{0, 0};
  ClientToScreen(top, &origin);
  at.x += origin.x - frame.left;
  at.y += origin.y - frame.top;
  EXPECT_FALSE(Near(Picture(top).At(at.x, at.y), RGB(255, 0, 0)));
  // Shown, it paints.
  ShowWindow(pane, SW_SHOW);
  Pump();
  EXPECT_EQ(childPaints(), 1u);
  EXPECT_TRUE(Near(Picture(top).At(at.x, at.y), RGB(255, 0, 0)));
  DestroyWindow(top);
}

// What a child leaves when it is hidden, moved or shrunk is painted again by its parent, wherever the
// parent stands (here a pane inside a top-level window away from the screen's origin).
TEST_F(UserTest, WhatAChildUncoversIsPaintedAgain) {
  HWND top = CreateWindowExW(0, kClass, u"Uncover", WS_OVERLAPPEDWINDOW, 140, 90, 300, 200, nullptr, nullptr, nullptr,
                             nullptr);
  HWND pane = CreateWindowExW(0, kClass, nullptr, WS_CHILD | WS_VISIBLE, 30, 20, 200, 120, top, HMENU(1), nullptr, nullptr);
  ShowWindow(top, SW_SHOW);
  RECT frame;
  GetWindowRect(top, &frame);
  // A point of the pane's client area in the top-level window's picture.
  auto at = [&](int x, int y) {
    POINT p{x, y};
    ClientToScreen(pane, &p);
    return POINT{p.x - frame.left, p.y - frame.top};
  };
  auto red = [&](int x, int y) {
    const POINT p = at(x, y);
    return Near(Picture(top).At(p.x, p.y), RGB(255, 0, 0));
  };
  struct Case {
    const char* what;
    std::function<void(HWND)> change;
    POINT left;  // a point of the pane the child no longer covers
  };
  const Case cases[] = {
      {"hidden", [](HWND c) { ShowWindow(c, SW_HIDE); }, {25, 25}},
      {"moved", [](HWND c) { SetWindowPos(c, nullptr, 100, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER); }, {25, 25}},
      {"shrunk", [](HWND c) { SetWindowPos(c, nullptr, 0, 0, 10, 10, SWP_NOMOVE | SWP_NOZORDER); }, {40, 30}},
  };
  for (const Case& c : cases) {
    HWND child = CreateWindowExW(0, kClass, nullptr, WS_CHILD | WS_VISIBLE, 10, 10, 40, 30, pane, HMENU(2), nullptr,
                                 nullptr);
    SetWindowLongPtrW(child, GWLP_WNDPROC, LONG_PTR(RedChild));
    Pump();
    ASSERT_TRUE(red(c.left.x, c.left.y)) << c.what;
    c.change(child);
    Pump();
    EXPECT_FALSE(red(c.left.x, c.left.y)) << c.what;
    DestroyWindow(child);
    Pump();
  }
  DestroyWindow(top);
}

// A top-level window raised anew is drawn again whole: a grandchild under a child that clips its
// children comes back over the top-level window's background, which does not clip.
TEST_F(UserTest, ARaisedWindowDrawsItsGrandchildrenAgain) {
  HWND top = CreateWindowExW(0, kClass, u"Raised", WS_OVERLAPPEDWINDOW, 60, 40, 300, 200, nullptr, nullptr, nullptr,
                             nullptr);
  HWND client = CreateWindowExW(0, kClass, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 10, 10, 250, 150, top,
                                HMENU(1), nullptr, nullptr);
  HWND child = CreateWindowExW(0, kClass, nullptr, WS_CHILD | WS_VISIBLE, 20, 20, 60, 40, client, HMENU(2), nullptr,
                               nullptr);
  SetWindowLongPtrW(child, GWLP_WNDPROC, LONG_PTR(RedChild));
  ShowWindow(top, SW_SHOW);
  Pump();
  RECT frame;
  GetWindowRect(top, &frame);
  POINT at{30, 20};
  ClientToScreen(child, &at);
  at = {at.x - frame.left, at.y - frame.top};
  ASSERT_TRUE(Near(Picture(top).At(at.x, at.y), RGB(255, 0, 0)));
  for (HWND after : {HWND_TOPMOST, HWND_NOTOPMOST}) {
    SetWindowPos(top, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    Pump();
    EXPECT_TRUE(Near(Picture(top).At(at.x, at.y), RGB(255, 0, 0)));
  }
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

TEST_F(UserTest, NcActivateDrawsTheCaptionItsWParamAsks) {
  const int frame = GetSystemMetrics(SM_CXFRAME), caption = GetSystemMetrics(SM_CYCAPTION) - 1;
  const int x = 20, y = frame + caption / 2;  // left of the buttons; the windows have no title text
  HWND owner = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, u"");
  SetActiveWindow(owner);
  Pump();
  EXPECT_TRUE(Near(Picture(owner).At(x, y), GetSysColor(COLOR_ACTIVECAPTION)));
  // The caption follows the message, even while the window is still the active one.
  SendMessageW(owner, WM_NCACTIVATE, FALSE, 0);
  EXPECT_EQ(GetActiveWindow(), owner);
  EXPECT_TRUE(Near(Picture(owner).At(x, y), GetSysColor(COLOR_INACTIVECAPTION)));
  SendMessageW(owner, WM_NCACTIVATE, TRUE, 0);
  EXPECT_TRUE(Near(Picture(owner).At(x, y), GetSysColor(COLOR_ACTIVECAPTION)));
  // An owned dialog taking the activation leaves the owner with the inactive look, and a later
  // repaint of the owner's frame keeps it.
  HWND dialog = CreateWindowExW(WS_EX_DLGMODALFRAME, kClass, u"", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE,
                                20, 20, 100, 80, owner, nullptr, nullptr, nullptr);
  SetActiveWindow(dialog);
  Pump();
  EXPECT_TRUE(Near(Picture(owner).At(x, y), GetSysColor(COLOR_INACTIVECAPTION)));
  RedrawWindow(owner, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
  EXPECT_TRUE(Near(Picture(owner).At(x, y), GetSysColor(COLOR_INACTIVECAPTION)));
  EXPECT_TRUE(Near(Picture(dialog).At(x, GetSystemMetrics(SM_CYDLGFRAME) + caption / 2), GetSysColor(COLOR_ACTIVECAPTION)));
  DestroyWindow(dialog);
  Pump();
  EXPECT_TRUE(Near(Picture(owner).At(x, y), GetSysColor(COLOR_ACTIVECAPTION)));
  DestroyWindow(owner);
}

// The popup's pixels while it is up, taken when the owner gets WM_USER from the popup's loop.
COLORREF popupPixels[2][3];
LRESULT PopupPhotographer(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER) {
    Picture pic(FindWindowW(u"#32768", nullptr));
    // Item i spans rows 3 + 20 i to 23 + 20 i; its mark is centred at x 13.
    for (int i = 0; i < 2; ++i) {
      const int cy = 13 + 20 * i;
      popupPixels[i][0] = pic.At(13, cy);      // the bullet's centre
      popupPixels[i][1] = pic.At(10, cy - 3);  // outside a bullet, inside a filled square
      popupPixels[i][2] = pic.Has({10, cy, 14, cy + 4}, GetSysColor(COLOR_MENUTEXT)) ? 1 : 0;  // the check's stem
    }
    PostMessageW(hwnd, WM_KEYDOWN, VK_ESCAPE, 0);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST_F(UserTest, PopupMenuDrawsACheckMarkAndARadioBullet) {
  HWND owner = Make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, u"Owner");
  SetWindowLongPtrW(owner, GWLP_WNDPROC, LONG_PTR(PopupPhotographer));
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING | MF_CHECKED, 10, u"Check");
  MENUITEMINFOW info{sizeof info, MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING, MFT_STRING | MFT_RADIOCHECK,
                     MFS_CHECKED, 11};
  info.dwTypeData = const_cast<LPWSTR>(u"Radio");
  ASSERT_TRUE(InsertMenuItemW(menu, 1, TRUE, &info));
  MENUITEMINFOW back{sizeof back, MIIM_FTYPE | MIIM_STATE};
  ASSERT_TRUE(GetMenuItemInfoW(menu, 11, FALSE, &back));
  EXPECT_EQ(back.fType, MFT_RADIOCHECK);
  EXPECT_EQ(back.fState, MFS_CHECKED);
  // SetMenuItemInfoW keeps the type too: the first item becomes a radio item and back.
  MENUITEMINFOW radio{sizeof radio, MIIM_FTYPE, MFT_RADIOCHECK};
  ASSERT_TRUE(SetMenuItemInfoW(menu, 0, TRUE, &radio));
  ASSERT_TRUE(GetMenuItemInfoW(menu, 0, TRUE, &back));
  EXPECT_EQ(back.fType, MFT_RADIOCHECK);
  radio.fType = MFT_STRING;
  ASSERT_TRUE(SetMenuItemInfoW(menu, 0, TRUE, &radio));
  PostMessageW(owner, WM_USER, 0, 0);
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 30, 30, 0, owner, nullptr), 0);
  const COLORREF ink = GetSysColor(COLOR_MENUTEXT), face = GetSysColor(COLOR_MENU);
  // The check mark: a stroke down to its foot, no filled square.
  EXPECT_TRUE(popupPixels[0][2]);
  EXPECT_TRUE(Near(popupPixels[0][1], face));
  // The bullet: a round dot.
  EXPECT_TRUE(Near(popupPixels[1][0], ink));
  EXPECT_TRUE(Near(popupPixels[1][1], face));
  DestroyMenu(menu);
  DestroyWindow(owner);
}

TEST_F(UserTest, LeftScrollBarLiesLeftOfTheClientArea) {
  HWND w = CreateWindowExW(WS_EX_LEFTSCROLLBAR, kClass, nullptr, WS_POPUP | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL, 30, 30,
                           120, 90, nullptr, nullptr, nullptr, nullptr);
  const int bar = GetSystemMetrics(SM_CXVSCROLL), half = bar / 2;
  POINT origin{0, 0};
  ClientToScreen(w, &origin);
  EXPECT_EQ(origin.x, 30 + bar);
  RECT client;
  GetClientRect(w, &client);
  EXPECT_EQ(client.right, 120 - bar);
  EXPECT_EQ(SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(30 + half, 30 + 20)), HTVSCROLL);
  EXPECT_EQ(SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(30 + 120 - half, 30 + 20)), HTCLIENT);
  EXPECT_EQ(SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(30 + 60, 30 + 90 - half)), HTHSCROLL);
  Pump();
  Picture pic(w);
  // The up arrow's triangle at the top-left, the class background at the right edge.
  EXPECT_TRUE(Near(pic.At(half, half), GetSysColor(COLOR_BTNTEXT)));
  EXPECT_TRUE(Near(pic.At(120 - 3, 20), GetSysColor(COLOR_WINDOW)));
  DestroyWindow(w);
}

}  // namespace
