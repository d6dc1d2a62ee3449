// Skinned popup menus opened by TrackPopupMenu under the manager's hook (pixels of the open menu),
// the owner-drawn preparation, chained subclassing, and the common helpers.
#include <chrono>

#include "KxSkinMenu.h"
#include "kx_fixture.h"

namespace {

// An owner whose WindowProc prepares popups as the library's dialogs do, counts the sizes asked,
// and photographs the open popup when it gets WM_USER.
class Owner : public CWnd {
 public:
  int measured = 0;
  std::function<void(HWND popup)> whileOpen;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_INITMENUPOPUP)
      CKxUICommonAPI::InitPopupMenu(this, CMenu::FromHandle(HMENU(wParam)), LOWORD(lParam), HIWORD(lParam), FALSE);
    if (message == WM_MEASUREITEM) ++measured;
    if (message == WM_USER) {
      HWND popup = FindWindowW(u"#32768", nullptr);
      if (whileOpen) whileOpen(popup);
      PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
      return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

class MenuTest : public UserTest {
 protected:
  void SetUp() override {
    UserTest::SetUp();
    ASSERT_TRUE(owner.CreateEx(0, AfxRegisterWndClass(0), u"Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200,
                               nullptr, nullptr));
    ASSERT_TRUE(CKxSkinMenuMgr::GetInstance().InstallHook());
  }
  void TearDown() override {
    CKxSkinMenuMgr::GetInstance().Unhook();
    CKxSkinMenuMgr::SetConnectedTextWindow(nullptr);
    owner.DestroyWindow();
  }
  // Opens the menu and runs `check` while it is up.
  void Open(HMENU menu, std::function<void(HWND)> check) {
    owner.whileOpen = std::move(check);
    owner.PostMessage(WM_USER);
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 40, 40, 0, owner.m_hWnd, nullptr), 0);
    owner.whileOpen = nullptr;
  }
  Owner owner;
};

// An item's rectangle as the skinned menu draws it: relative to the first item, less its frame.
CRect Relative(HWND popup, HMENU menu, int item) {
  CRect first, r;
  GetMenuItemRect(popup, menu, 0, first);
  GetMenuItemRect(popup, menu, UINT(item), r);
  r.DeflateRect(1, 0, 1, 1);
  r.OffsetRect(-(first.left + 1), -first.top);
  return r;
}

bool HasInk(const Picture& pic, int left, int top, int right, int bottom) {
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x)
      if (GetRValue(pic.At(x, y)) > 150) return true;  // light text on the dark band
  return false;
}

TEST_F(MenuTest, SkinnedPopupDrawsEveryKindOfItem) {
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 10, u"&Open\tCtrl+O");
  AppendMenuW(menu, MF_STRING | MF_CHECKED, 11, u"Checked");
  MENUITEMINFOW radio{sizeof radio, MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING, MFT_RADIOCHECK, MFS_CHECKED, 12};
  radio.dwTypeData = const_cast<LPWSTR>(u"Radio");
  InsertMenuItemW(menu, 2, TRUE, &radio);
  radio.fState = 0;
  radio.wID = 13;
  radio.dwTypeData = const_cast<LPWSTR>(u"Radio off");
  InsertMenuItemW(menu, 3, TRUE, &radio);
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  HMENU sub = CreatePopupMenu();
  AppendMenuW(sub, MF_STRING, 20, u"Inside");
  AppendMenuW(menu, MF_POPUP, UINT_PTR(sub), u"More");
  CBitmap check, arrow;
  ASSERT_TRUE(check.LoadBitmap(618));
  ASSERT_TRUE(arrow.LoadBitmap(643));
  bool photographed = false;
  Open(menu, [&](HWND popup) {
    CKxSkinMenu* skin = CKxSkinMenuMgr::GetInstance().SkinMenuOf(popup);
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(skin->m_hMenu, menu);
    SendMessageW(popup, 0x01E5, 0, 0);  // the first item highlighted
    RedrawWindow(popup, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
    Picture pic(popup);
    photographed = true;
    EXPECT_EQ(pic.At(0, 0), COLORREF(0x161616));
    // "&Open\tCtrl+O": highlighted; "Open" at the left of the text, "Ctrl+O" ending 10 pixels before
    // the content's right end.
    const CRect open = Relative(popup, menu, 0);
    const int content = open.left + 10, right = open.right;
    EXPECT_EQ(pic.At(content + 2, open.top + 3), COLORREF(0xD87800));
    EXPECT_TRUE(HasInk(pic, content + 20, open.top + 1, content + 60, open.bottom));
    EXPECT_TRUE(HasInk(pic, right - 40, open.top + 1, right - 10, open.bottom));
    EXPECT_FALSE(HasInk(pic, right - 9, open.top + 1, right, open.bottom));
    // The check mark at its own size, left of the text.
    const CRect checked = Relative(popup, menu, 1);
    const int cy = (checked.top + 1 + checked.bottom) / 2;
    EXPECT_EQ(pic.At(checked.left + 10 - 5 + 4, cy - 9 + 9), BitmapPixel(HBITMAP(check.m_hObject), 4, 9));
    EXPECT_EQ(pic.At(checked.left + 10 + 2, checked.top + 3), COLORREF(0x4E4E4E));  // not highlighted
    // The radio item's dot; none on the unchecked one.
    const CRect on = Relative(popup, menu, 2), off = Relative(popup, menu, 3);
    EXPECT_TRUE(Near(pic.At(on.left + 10 + 3, (on.top + 1 + on.bottom) / 2), 0xDCDCDC, 40));
    EXPECT_EQ(pic.At(off.left + 10 + 3, (off.top + 1 + off.bottom) / 2), COLORREF(0x4E4E4E));
    // The separator's line and the submenu's arrow.
    const CRect separator = Relative(popup, menu, 4);
    EXPECT_EQ(pic.At(40, (separator.top + 1 + separator.bottom) / 2), COLORREF(0x151515));
    const CRect more = Relative(popup, menu, 5);
    const int my = (more.top + 1 + more.bottom) / 2;
    EXPECT_EQ(pic.At(more.right - 5 + 4, my - 9 + 9), BitmapPixel(HBITMAP(arrow.m_hObject), 4, 9));
  });
  EXPECT_TRUE(photographed);
  EXPECT_EQ(owner.measured, 6);
  DestroyMenu(menu);
}

TEST_F(MenuTest, OwnerDrawnOnceAndItsSizesKept) {
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 10, u"Short");
  AppendMenuW(menu, MF_STRING, 11, u"A much longer item");
  CRect first[2], second[2];
  Open(menu, [&](HWND popup) {
    for (int i = 0; i < 2; ++i) GetMenuItemRect(popup, menu, UINT(i), first[i]);
  });
  EXPECT_EQ(owner.measured, 2);
  // Every item measured as the widest and tallest text; the object went with the last measure.
  EXPECT_EQ(first[0].Width(), first[1].Width());
  EXPECT_EQ(first[0].Height(), first[1].Height());
  EXPECT_EQ(CMenu::FromHandlePermanent(menu), nullptr);
  MENUITEMINFOW info{sizeof info, MIIM_FTYPE};
  GetMenuItemInfoW(menu, 0, TRUE, &info);
  EXPECT_TRUE(info.fType & MFT_OWNERDRAW);
  Open(menu, [&](HWND popup) {
    for (int i = 0; i < 2; ++i) GetMenuItemRect(popup, menu, UINT(i), second[i]);
  });
  EXPECT_EQ(owner.measured, 2);  // the second opening asks nothing again
  EXPECT_EQ(first[1].Size(), second[1].Size());
  // The system menu and missing arguments are not prepared.
  EXPECT_FALSE(CKxUICommonAPI::InitPopupMenu(&owner, CMenu::FromHandle(menu), 0, TRUE, FALSE));
  EXPECT_FALSE(CKxUICommonAPI::InitPopupMenu(nullptr, CMenu::FromHandle(menu), 0, FALSE, FALSE));
  DestroyMenu(menu);
}

TEST_F(MenuTest, ContextMenuOfTheConnectedTextWindowKeepsTheSystemLook) {
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 10, u"Copy");
  CKxSkinMenuMgr::SetConnectedTextWindow(owner.m_hWnd);
  owner.SendMessage(WM_CONTEXTMENU, WPARAM(owner.m_hWnd), MAKELPARAM(50, 50));
  Open(menu, [&](HWND popup) {
    EXPECT_EQ(CKxSkinMenuMgr::GetInstance().SkinMenuOf(popup), nullptr);
    EXPECT_NE(Picture(popup).At(0, 0), COLORREF(0x161616));
  });
  // Another menu afterwards is skinned again.
  Open(menu, [&](HWND popup) { EXPECT_NE(CKxSkinMenuMgr::GetInstance().SkinMenuOf(popup), nullptr); });
  DestroyMenu(menu);
}

// Chained subclassing: the newest object first, the window's own procedure last.
std::vector<std::string> chainLog;
struct Link : CKxSubclassWnd {
  std::string name;
  explicit Link(std::string n) : name(std::move(n)) {}
  LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_USER) chainLog.push_back(name);
    return CKxSubclassWnd::WindowProc(hwnd, message, wParam, lParam);
  }
};

TEST_F(MenuTest, SubclassChains) {
  HWND w = Make(WS_OVERLAPPEDWINDOW, u"");
  const LONG_PTR own = GetWindowLongPtrW(w, GWLP_WNDPROC);
  Link a("a"), b("b"), c("c");
  ASSERT_TRUE(a.Subclass(w));
  ASSERT_TRUE(b.Subclass(w));
  ASSERT_TRUE(c.Subclass(w));
  EXPECT_FALSE(c.Subclass(w));  // attached already
  EXPECT_FALSE(Link("d").Subclass(reinterpret_cast<HWND>(uintptr_t(0x7FFF0))));
  chainLog.clear();
  EXPECT_EQ(SendMessageW(w, WM_USER, 0, 0), 42);  // the window's own procedure answers last
  EXPECT_EQ(chainLog, Names({"c", "b", "a"}));
  EXPECT_TRUE(b.Subclass(nullptr));
  chainLog.clear();
  SendMessageW(w, WM_USER, 0, 0);
  EXPECT_EQ(chainLog, Names({"c", "a"}));
  DestroyWindow(w);  // WM_NCDESTROY takes every object out
  EXPECT_EQ(a.GetSafeHwnd(), nullptr);
  EXPECT_EQ(c.GetSafeHwnd(), nullptr);
  HWND v = Make(WS_OVERLAPPEDWINDOW, u"");
  ASSERT_TRUE(a.Subclass(v));
  EXPECT_TRUE(a.Subclass(nullptr));
  EXPECT_EQ(GetWindowLongPtrW(v, GWLP_WNDPROC), own);
  DestroyWindow(v);
}

TEST_F(MenuTest, WaitForDoubleClick) {
  CPoint at;
  using Clock = std::chrono::steady_clock;
  // Nothing comes: the wait ends at its time.
  const auto start = Clock::now();
  EXPECT_FALSE(CKxUICommonAPI::WaitForDoubleClick(&owner, 80, at));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(80));
  EXPECT_EQ(GetCapture(), nullptr);
  // A double click.
  owner.PostMessage(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(5, 5));
  EXPECT_TRUE(CKxUICommonAPI::WaitForDoubleClick(&owner, 5000, at));
  // A WM_QUIT ends the wait and stays for the program's loop.
  PostQuitMessage(4);
  EXPECT_FALSE(CKxUICommonAPI::WaitForDoubleClick(&owner, 5000, at));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 4u);
  // Escape ends it; so does a capture someone holds already.
  owner.PostMessage(WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_FALSE(CKxUICommonAPI::WaitForDoubleClick(&owner, 5000, at));
  SetCapture(owner.m_hWnd);
  EXPECT_FALSE(CKxUICommonAPI::WaitForDoubleClick(&owner, 5000, at));
  ReleaseCapture();
}

TEST(CommonAPI, Helpers) {
  CRect r(10, 10, 20, 20);
  CKxUICommonAPI::MixRect(r, CRect(0, 15, 5, 30));
  EXPECT_EQ(r, CRect(0, 10, 20, 30));
  CKxUICommonAPI::MixRect(r, CRect(0, 0, 0, 0));  // an empty rectangle counts too
  EXPECT_EQ(r, CRect(0, 0, 20, 30));
  _tagQyUIChildWndState state{3, 4, 10, 20};
  CKxUICommonAPI::GetRect(state, r);
  EXPECT_EQ(r, CRect(3, 4, 13, 24));
  for (auto [text, digits] : {std::pair{u"0123", TRUE}, {u"", FALSE}, {u"12a", FALSE}, {u" 1", FALSE}})
    EXPECT_EQ(CKxUICommonAPI::IsDigitString(text), digits);
  tagQYUI_NMHDR header{{}, 5};
  EXPECT_TRUE(CKxUICommonAPI::IsShiftKeyPress(&header));
  EXPECT_FALSE(CKxUICommonAPI::IsCtrlKeyPress(&header));
  EXPECT_TRUE(CKxUICommonAPI::IsAltKeyPress(CKxUICommonAPI::CastToNMHDR(&header)));
  CFont* font = CKxUICommonAPI::GetDefaultFont();
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(CKxUICommonAPI::GetDefaultFont(), font);
  LOGFONTW lf{};
  font->GetLogFont(&lf);
  EXPECT_EQ(lf.lfHeight, 8);
  EXPECT_EQ(lf.lfPitchAndFamily, FIXED_PITCH | FF_MODERN);
  // A rectangle with corner pieces: each at its own corner.
  CDC dc;
  dc.CreateCompatibleDC(nullptr);
  CBitmap canvas;
  CDC screen;
  screen.Attach(GetDC(nullptr));
  canvas.CreateCompatibleBitmap(&screen, 40, 40);
  ReleaseDC(nullptr, screen.Detach());
  CBitmap* old = dc.SelectObject(&canvas);
  CBitmap corners[4];
  ASSERT_TRUE(corners[0].LoadBitmap(5300));  // 11 x 11
  ASSERT_TRUE(corners[2].LoadBitmap(5307));
  EXPECT_TRUE(CKxUICommonAPI::DrawRect(&dc, CRect(0, 0, 40, 40), RGB(1, 2, 3), corners));
  EXPECT_EQ(dc.GetPixel(5, 5), BitmapPixel(HBITMAP(corners[0].m_hObject), 5, 5));
  EXPECT_EQ(dc.GetPixel(40 - 11 + 5, 40 - 11 + 5), BitmapPixel(HBITMAP(corners[2].m_hObject), 5, 5));
  EXPECT_EQ(dc.GetPixel(35, 5), RGB(1, 2, 3));  // no top-right piece
  EXPECT_FALSE(CKxUICommonAPI::DrawBitmap(&dc, nullptr, 0, 0));
  dc.SelectObject(old);
  CStaticBitmapEx held;
  EXPECT_TRUE(CKxUICommonAPI::LoadBitmapFromCommUIEx(held, 617));
  EXPECT_FALSE(CKxUICommonAPI::LoadBitmapFromCommUIEx(held, 618));  // holds one already
}

}  // namespace
