// The window painters: the caption band and its buttons (pixels read back from the window), button
// tracking, hit testing and its notifications, sizing limits, the reduced styles and the blends of a
// title image.
#include "KxUIWndPainter.h"
#include "kx_fixture.h"

namespace {

// A pixel of a skin image.
COLORREF SkinPixel(CBitmap& image, int x, int y) { return BitmapPixel(HBITMAP(image.m_hObject), x, y); }

COLORREF CaptionImagePixel(int button, bool active, int state, int x = 8, int y = 8) {
  LoadSkinImages();
  return SkinPixel(CaptionButtons[CaptionButtonIndex(button, active ? 1 : 0, state)], x, y);
}

// The client area's pixels.
struct ClientPicture : Picture {
  explicit ClientPicture(HWND w) : Picture(w, PW_CLIENTONLY) {}
};

std::vector<UINT> notifications;
LRESULT hitTestAnswer = 0;
LRESULT NotifiedProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NOTIFY) {
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    EXPECT_EQ(header->hwndFrom, hwnd);
    notifications.push_back(header->code);
    if (header->code == NM_PAINTER_HITTEST && hitTestAnswer) reinterpret_cast<NMPAINTERHITTEST*>(lParam)->code = hitTestAnswer;
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

class PainterTest : public UserTest {
 protected:
  HWND Window(DWORD style, int width = 320, int height = 200) {
    HWND w = CreateWindowExW(0, kClass, u"", style, 40, 40, width, height, nullptr, nullptr, nullptr, nullptr);
    SetWindowLongPtrW(w, GWLP_WNDPROC, LONG_PTR(&NotifiedProc));
    notifications.clear();
    hitTestAnswer = 0;
    return w;
  }
  // Shows the window active and painted.
  void Show(HWND w) {
    ShowWindow(w, SW_SHOW);
    SetActiveWindow(w);
    Pump();
    RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    Pump();
  }
  // Whether the client pixel at the centre of button `button` (at x) shows its image for the state.
  static bool ShowsButton(HWND w, int x, int y, int button, bool active, int state) {
    return ClientPicture(w).At(x + 8, y + 8) == CaptionImagePixel(button, active, state);
  }
};

TEST_F(PainterTest, CloseOnlyDialog) {
  HWND w = Window(WS_POPUP | WS_CAPTION | WS_SYSMENU);
  CKxUIWndPainter painter;
  ASSERT_TRUE(painter.Install(CWnd::FromHandle(w)));
  EXPECT_FALSE(painter.Install(CWnd::FromHandle(w)));  // once per window
  CKxUIWndPainter second;
  EXPECT_FALSE(second.Install(CWnd::FromHandle(w)));
  Show(w);
  RECT client;
  GetClientRect(w, &client);
  CRect close;
  ASSERT_TRUE(painter.GetSysButtonRect(2, close));
  EXPECT_EQ(close, CRect(client.right - 23, 5, client.right - 5, 23));
  CRect none;
  EXPECT_FALSE(painter.GetSysButtonRect(1, none));
  EXPECT_FALSE(painter.GetSysButtonRect(0, none));
  EXPECT_FALSE(painter.GetSysButtonRect(3, none));
  EXPECT_TRUE(ShowsButton(w, close.left, close.top, 2, true, KX_DRAW_NORMAL));
  // Where a maximize button would be: the caption band.
  ClientPicture pic(w);
  EXPECT_NE(pic.At(client.right - 42 + 8, 13), CaptionImagePixel(1, true, KX_DRAW_NORMAL));
  EXPECT_EQ(pic.At(client.right / 2, 40), COLORREF(0x262626));  // the dark background below the band
  CRect menu(1, 1, 2, 2);
  painter.GetMenuButtonRect(menu);
  EXPECT_TRUE(menu.IsRectEmpty());
  UINT tool = 0;
  EXPECT_TRUE(painter.OnToolHitTest(close.CenterPoint(), &tool, nullptr));
  EXPECT_EQ(tool, 50004u);
  EXPECT_FALSE(painter.OnToolHitTest(CPoint(5, 5), &tool, nullptr));
  DestroyWindow(w);
  EXPECT_EQ(painter.GetInstalledWnd(), nullptr);  // uninstalled on WM_NCDESTROY
}

TEST_F(PainterTest, AllButtonsActiveInactiveAndMaximised) {
  HWND w = Window(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME);
  CKxUIWndPainter painter;
  ASSERT_TRUE(painter.Install(CWnd::FromHandle(w)));
  // The window keeps the reduced style; the painter the asked one.
  EXPECT_EQ(DWORD(GetWindowLongW(w, GWL_STYLE)) & ~WS_CLIPSIBLINGS, WS_POPUP | WS_DLGFRAME | WS_BORDER | WS_SYSMENU | WS_MINIMIZEBOX);
  Show(w);
  Show(w);  // the box takes its width from the layout before
  RECT client;
  GetClientRect(w, &client);
  const int xs[3] = {client.right - 61, client.right - 42, client.right - 23};
  for (int b = 0; b < 3; ++b) EXPECT_TRUE(ShowsButton(w, xs[b], 5, b, true, KX_DRAW_NORMAL)) << b;
  CRect box;
  painter.GetSysButtonRect(0, box);
  EXPECT_EQ(box.left, xs[0]);
  SendMessageW(w, WM_NCACTIVATE, FALSE, 0);
  for (int b = 0; b < 3; ++b) EXPECT_TRUE(ShowsButton(w, xs[b], 5, b, false, KX_DRAW_NORMAL)) << b;
  EXPECT_NE(CaptionImagePixel(2, false, KX_DRAW_NORMAL), CaptionImagePixel(2, true, KX_DRAW_NORMAL));
  // Maximised: the middle button restores.
  SendMessageW(w, WM_NCACTIVATE, TRUE, 0);
  ShowWindow(w, SW_MAXIMIZE);
  Show(w);
  Show(w);
  GetClientRect(w, &client);
  EXPECT_TRUE(ShowsButton(w, client.right - 42, 5, 3, true, KX_DRAW_NORMAL));
  UINT tool = 0;
  EXPECT_TRUE(painter.OnToolHitTest(CPoint(client.right - 42 + 8, 13), &tool, nullptr));
  EXPECT_EQ(tool, 50003u);
  DestroyWindow(w);
}

TEST_F(PainterTest, ButtonTracking) {
  HWND w = Window(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
  CKxUIWndPainter painter;
  ASSERT_TRUE(painter.Install(CWnd::FromHandle(w)));
  Show(w);
  CRect close;
  ASSERT_TRUE(painter.GetSysButtonRect(2, close));
  const CPoint on = close.CenterPoint(), off(close.left - 60, 60);
  auto commands = [&] {
    std::vector<WPARAM> seen;
    MSG msg;
    while (PeekMessageW(&msg, w, WM_SYSCOMMAND, WM_SYSCOMMAND, PM_REMOVE)) seen.push_back(msg.wParam);
    return seen;
  };
  // Hover, press, drag off and back, drag off and release: no command.
  SendMessageW(w, WM_MOUSEMOVE, 0, MAKELPARAM(on.x, on.y));
  EXPECT_TRUE(ShowsButton(w, close.left, close.top, 2, true, KX_DRAW_HOVER));
  SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(on.x, on.y));
  EXPECT_EQ(GetCapture(), w);
  EXPECT_TRUE(ShowsButton(w, close.left, close.top, 2, true, KX_DRAW_PRESSED));
  SendMessageW(w, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(off.x, off.y));
  EXPECT_TRUE(ShowsButton(w, close.left, close.top, 2, true, KX_DRAW_NORMAL));
  SendMessageW(w, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(on.x, on.y));
  EXPECT_TRUE(ShowsButton(w, close.left, close.top, 2, true, KX_DRAW_PRESSED));
  SendMessageW(w, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(off.x, off.y));
  SendMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(off.x, off.y));
  EXPECT_TRUE(commands().empty());
  EXPECT_NE(GetCapture(), w);
  EXPECT_TRUE(ShowsButton(w, close.left, close.top, 2, true, KX_DRAW_NORMAL));
  // A click on it closes; on minimize minimizes.
  SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(on.x, on.y));
  SendMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(on.x, on.y));
  CRect minimize;
  ASSERT_TRUE(painter.GetSysButtonRect(0, minimize));
  SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(minimize.left + 3, minimize.top + 3));
  SendMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(minimize.left + 3, minimize.top + 3));
  EXPECT_EQ(commands(), (std::vector<WPARAM>{SC_CLOSE, SC_MINIMIZE}));
  // A disabled close is drawn disabled and ignores clicks.
  painter.EnableCloseButton(0);
  RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  EXPECT_TRUE(ShowsButton(w, close.left, close.top, 2, true, KX_DRAW_DISABLED));
  SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(on.x, on.y));
  EXPECT_NE(GetCapture(), w);
  SendMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(on.x, on.y));
  EXPECT_TRUE(commands().empty());
  DestroyWindow(w);
}

TEST_F(PainterTest, HitTestNotificationsAndSizing) {
  HWND w = Window(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME);
  CKxUIWndPainter painter;
  ASSERT_TRUE(painter.Install(CWnd::FromHandle(w)));
  Show(w);
  RECT r;
  GetWindowRect(w, &r);
  POINT origin{0, 0};
  ClientToScreen(w, &origin);
  struct Case {
    POINT screen;
    LRESULT code;
  };
  for (Case c : {Case{{r.left + 1, r.top + 1}, HTTOPLEFT}, Case{{r.right - 1, r.bottom - 2}, HTBOTTOMRIGHT},
                 Case{{r.left + 1, r.top + 60}, HTLEFT},
                 Case{{origin.x + 100, origin.y + 10}, HTCAPTION}, Case{{origin.x + 100, origin.y + 60}, HTCLIENT}}) {
    EXPECT_EQ(SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(c.screen.x, c.screen.y)), c.code)
        << c.screen.x - r.left << "," << c.screen.y - r.top;
  }
  CRect close;
  painter.GetSysButtonRect(2, close);
  EXPECT_EQ(SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(origin.x + close.left + 4, origin.y + close.top + 4)), HTCLIENT);
  // The window may change the answer.
  hitTestAnswer = HTNOWHERE + 100;
  EXPECT_EQ(SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(origin.x + 100, origin.y + 60)), HTNOWHERE + 100);
  hitTestAnswer = 0;
  notifications.clear();
  RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  EXPECT_NE(std::find(notifications.begin(), notifications.end(), NM_PAINTER_ERASE), notifications.end());
  EXPECT_NE(std::find(notifications.begin(), notifications.end(), NM_PAINTER_PAINT), notifications.end());

  // Sizing below the minimum keeps the window's rectangle; above it the proposal stands.
  painter.SetMinimamLimitSize(CSize(300, 150));
  RECT proposed{r.left, r.top, r.left + 200, r.bottom};
  SendMessageW(w, WM_SIZING, WMSZ_RIGHT, LPARAM(&proposed));
  EXPECT_TRUE(EqualRect(&proposed, &r));
  proposed = {r.left, r.top, r.left + 400, r.top + 160};
  SendMessageW(w, WM_SIZING, WMSZ_BOTTOMRIGHT, LPARAM(&proposed));
  EXPECT_EQ(proposed.right, r.left + 400);
  // The title bar's rectangle: 32 rows; its button box on request.
  TITLEBARINFO info{sizeof info};
  SendMessageW(w, 0x0600, 0, LPARAM(&info));
  EXPECT_EQ(info.rcTitleBar.bottom - info.rcTitleBar.top, 32);
  info.rgstate[0] = 3;
  SendMessageW(w, 0x0600, 0, LPARAM(&info));
  EXPECT_EQ(info.rcTitleBar.left, origin.x);
  EXPECT_TRUE(IsRectEmpty(&info.rcTitleBar));
  DestroyWindow(w);
}

TEST(TitleBlend, BytesInEightBitArithmetic) {
  struct Case {
    BYTE title, background, blended;
  };
  // T = 125 keeps the band; below 124 darkens; from 124 on lightens, wrapping past 255.
  for (Case c : {Case{0, 38, 0}, Case{123, 38, 36}, Case{124, 38, 33}, Case{125, 38, 38}, Case{200, 38, 163},
                 Case{255, 38, 255}, Case{0, 200, 0}, Case{123, 200, 192}, Case{124, 200, 199}, Case{125, 200, 200},
                 Case{200, 200, 233}, Case{255, 200, 255}})
    EXPECT_EQ(KxBlendTitleByte(c.title, c.background), c.blended) << int(c.title) << " over " << int(c.background);
  // The inactive look softens T towards 124 first.
  for (auto [title, soft] : {std::pair<BYTE, BYTE>{0, 86}, {123, 123}, {124, 124}, {125, 124}, {200, 146}, {255, 163}})
    EXPECT_EQ(KxSoftenTitleByte(title), soft) << int(title);
}

TEST_F(PainterTest, TitleImagesBlendOverTheBand) {
  HWND w = Window(WS_POPUP | WS_CAPTION | WS_SYSMENU);
  CKxUIWndPainter painter;
  ASSERT_TRUE(painter.Install(CWnd::FromHandle(w)));
  painter.SetCaptionText(u"Caption");
  // A title of 23 rows, so that the band's rows 5-27 lie over it one to one.
  CDC screen;
  screen.Attach(GetDC(nullptr));
  CBitmap title;
  ASSERT_TRUE(title.CreateCompatibleBitmap(&screen, 6, 23));
  {
    CDC memory;
    memory.CreateCompatibleDC(&screen);
    CBitmap* old = memory.SelectObject(&title);
    memory.FillSolidRect(0, 0, 6, 23, RGB(200, 124, 10));
    memory.SelectObject(old);
  }
  ReleaseDC(nullptr, screen.Detach());
  ASSERT_TRUE(painter.SetTitleBitmap(&title));
  Show(w);
  CBitmap bar;
  ASSERT_TRUE(CKxUICommonAPI::LoadBitmapFromCommUIEx(bar, 3021));
  for (int y : {0, 11, 22}) {
    const COLORREF band = SkinPixel(bar, 0, 5 + y), got = ClientPicture(w).At(15 + 2, 5 + y);
    EXPECT_EQ(GetRValue(got), KxBlendTitleByte(200, GetRValue(band))) << y;
    EXPECT_EQ(GetGValue(got), KxBlendTitleByte(124, GetGValue(band))) << y;
    EXPECT_EQ(GetBValue(got), KxBlendTitleByte(10, GetBValue(band))) << y;
  }
  SendMessageW(w, WM_NCACTIVATE, FALSE, 0);
  const COLORREF band = SkinPixel(bar, 1, 16), got = ClientPicture(w).At(15 + 2, 16);
  EXPECT_EQ(GetRValue(got), KxBlendTitleByte(KxSoftenTitleByte(200), GetRValue(band)));
  EXPECT_EQ(GetGValue(got), GetGValue(band));  // a softened 124 keeps the band
  EXPECT_EQ(GetBValue(got), KxBlendTitleByte(KxSoftenTitleByte(10), GetBValue(band)));
  DestroyWindow(w);
}

TEST_F(PainterTest, SystemPainterCaptionInTheNonClientArea) {
  HWND w = Window(WS_POPUP | WS_CAPTION | WS_SYSMENU);
  CKxUISystemWndPainter painter;
  ASSERT_TRUE(painter.Install(CWnd::FromHandle(w)));
  EXPECT_EQ(DWORD(GetWindowLongW(w, GWL_STYLE)) & ~WS_CLIPSIBLINGS, WS_POPUP | WS_BORDER);
  SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  Show(w);
  RECT r, client;
  GetWindowRect(w, &r);
  POINT origin{0, 0};
  ClientToScreen(w, &origin);
  EXPECT_EQ(origin.y - r.top, 25);  // 24 caption rows and the border
  Picture pic(w);
  // The menu button, the close button drawn disabled, and the caption text in white.
  CBitmap icon;
  ASSERT_TRUE(icon.LoadBitmap(616));
  EXPECT_EQ(pic.At(10 + 8, 4 + 8), SkinPixel(icon, 8, 8));
  const int width = r.right - r.left;
  CRect close;
  ASSERT_TRUE(painter.GetSysButtonRect(2, close));
  EXPECT_EQ(close, CRect(width - 23, 5, width - 6, 22));
  EXPECT_EQ(pic.At(close.left + 8, close.top + 8), CaptionImagePixel(2, true, KX_DRAW_DISABLED));
  EXPECT_EQ(painter.GetTitleLeftMargin(), 38);
  bool white = false;
  for (int x = 38; x < 120 && !white; ++x)
    for (int y = 6; y < 22 && !white; ++y) white = GetRValue(pic.At(x, y)) > 200 && GetBValue(pic.At(x, y)) > 200;
  EXPECT_TRUE(white) << "the caption text";
  GetClientRect(w, &client);
  EXPECT_EQ(Picture(w).At(origin.x - r.left + 30, origin.y - r.top + 30), COLORREF(0x262626));
  // Hit testing: the buttons and the menu button are the system menu; the close button never reacts.
  EXPECT_EQ(SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(r.left + close.left + 4, r.top + close.top + 4)), HTSYSMENU);
  EXPECT_EQ(SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(r.left + 15, r.top + 8)), HTSYSMENU);
  EXPECT_EQ(SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(r.left + 120, r.top + 12)), HTCAPTION);
  EXPECT_EQ(SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(origin.x + 20, origin.y + 20)), HTCLIENT);
  SendMessageW(w, WM_NCLBUTTONDOWN, HTSYSMENU, MAKELPARAM(r.left + close.left + 4, r.top + close.top + 4));
  SendMessageW(w, WM_NCLBUTTONUP, HTSYSMENU, MAKELPARAM(r.left + close.left + 4, r.top + close.top + 4));
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, w, WM_SYSCOMMAND, WM_SYSCOMMAND, PM_REMOVE));
  // The mouse menu command is swallowed.
  EXPECT_EQ(SendMessageW(w, WM_SYSCOMMAND, SC_MOUSEMENU + 3, 0), 0);
  DestroyWindow(w);
}

}  // namespace
