// The custom-drawn window bases: the bitmap window's press tracking (a table of the user's ways),
// its bitmaps, the custom window's scroll helpers and the input-method key helper.
#include "KxUIBaseWnd.h"
#include "kx_fixture.h"

namespace {

std::vector<int> notified;
LRESULT consent = 1;
LRESULT ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NOTIFY) {
    const auto* record = reinterpret_cast<const tagQYUI_NMHDR*>(lParam);
    notified.push_back(int(record->hdr.code));
    return consent;
  }
  if (RunScriptStep(hwnd, message)) return 0;
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

class BaseWndTest : public UserTest {
 protected:
  void SetUp() override {
    UserTest::SetUp();
    parent = Make(WS_POPUP | WS_VISIBLE, u"");
    SetWindowPos(parent, nullptr, 300, 200, 200, 120, SWP_NOZORDER);
    SetWindowLongPtrW(parent, GWLP_WNDPROC, LONG_PTR(&ParentProc));
    other = Make(WS_POPUP | WS_VISIBLE, u"");
    notified.clear();
    consent = 1;
  }
  void TearDown() override {
    ReleaseCapture();
    DestroyWindow(other);
    DestroyWindow(parent);
  }
  POINT Screen(HWND w, int x, int y) {
    POINT p{x, y};
    ClientToScreen(w, &p);
    return p;
  }
  HWND parent = nullptr, other = nullptr;
};

TEST_F(BaseWndTest, BitmapWindowPressTable) {
  CKxUIBitmapWnd check;
  ASSERT_TRUE(check.Create(WS_CHILD | WS_VISIBLE, CRect(10, 10, 28, 28), CWnd::FromHandle(parent), 7));
  ASSERT_TRUE(check.LoadBitmaps(5100, 5104, 5103, 5100));
  const HWND w = check.m_hWnd;
  const POINT in = Screen(w, 9, 9), out = Screen(w, 60, 9);
  enum Kind { kMoveIn, kMoveOut, kUp, kEscape, kRight, kSteal };
  struct Case {
    const char* name;
    std::vector<Kind> steps;
    LRESULT consent;
    CKxUIBitmapWnd::BmpWndState after;
    std::vector<int> notified;
  };
  const std::vector<Case> cases = {
      {"click", {kUp}, 1, CKxUIBitmapWnd::BMP_SELECTED, {KXUI_NM_SELECTING}},
      {"click again", {kUp}, 1, CKxUIBitmapWnd::BMP_NORMAL, {KXUI_NM_DESELECTING}},
      {"out and released", {kMoveOut, kUp}, 1, CKxUIBitmapWnd::BMP_NORMAL, {}},
      {"out and back", {kMoveOut, kMoveIn, kUp}, 1, CKxUIBitmapWnd::BMP_SELECTED, {KXUI_NM_SELECTING}},
      {"escape", {kEscape}, 1, CKxUIBitmapWnd::BMP_SELECTED, {}},
      {"right press", {kRight}, 1, CKxUIBitmapWnd::BMP_SELECTED, {}},
      {"capture taken", {kSteal}, 1, CKxUIBitmapWnd::BMP_SELECTED, {}},
      {"parent refuses", {kUp}, 0, CKxUIBitmapWnd::BMP_SELECTED, {KXUI_NM_DESELECTING}},
  };
  for (const Case& c : cases) {
    std::vector<ScriptStep> steps;
    for (Kind k : c.steps) {
      switch (k) {
        case kMoveIn: steps.push_back({in, w, WM_MOUSEMOVE, MK_LBUTTON}); break;
        case kMoveOut: steps.push_back({out, w, WM_MOUSEMOVE, MK_LBUTTON}); break;
        case kUp: steps.push_back({steps.empty() ? in : steps.back().cursor, w, WM_LBUTTONUP}); break;
        case kEscape: steps.push_back({in, w, WM_KEYDOWN, VK_ESCAPE}); break;
        case kRight: steps.push_back({in, w, WM_RBUTTONDOWN, MK_RBUTTON}); break;
        case kSteal: steps.push_back({in, other, WM_CAPTURECHANGED}); break;
      }
    }
    consent = c.consent;
    notified.clear();
    StartScript(parent, steps);
    SetCursorPos(in.x, in.y);
    SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(9, 9));
    Pump();
    ReleaseCapture();
    EXPECT_EQ(check.GetState(), c.after) << c.name;
    EXPECT_EQ(notified, c.notified) << c.name;
  }
  // The second click of a double click does nothing.
  notified.clear();
  SendMessageW(w, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(9, 9));
  EXPECT_EQ(check.GetState(), CKxUIBitmapWnd::BMP_SELECTED);
  EXPECT_TRUE(notified.empty());
  // A WM_QUIT ends the tracking and stays for the program's own loop.
  PostQuitMessage(5);
  SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(9, 9));
  EXPECT_EQ(GetCapture(), nullptr);
  MSG quit;
  ASSERT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(quit.wParam, 5u);
  EXPECT_EQ(check.GetState(), CKxUIBitmapWnd::BMP_SELECTED);
  // A press while another window holds the capture does nothing at all.
  SetCapture(other);
  SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(9, 9));
  EXPECT_EQ(GetCapture(), other);
  EXPECT_TRUE(notified.empty());
  ReleaseCapture();
}

TEST_F(BaseWndTest, BitmapChoiceAndLoading) {
  CKxUIBitmapWnd check;
  ASSERT_TRUE(check.Create(WS_CHILD | WS_VISIBLE, CRect(10, 10, 28, 28), CWnd::FromHandle(parent), 7));
  // A missing optional bitmap: FALSE, the others kept.
  EXPECT_FALSE(check.LoadBitmaps(5103, 5107, 4999, 5100));
  auto shown = [&] { return Picture(check.m_hWnd, PW_CLIENTONLY).At(9, 9); };
  CBitmap normal, selected, disabled, focus;
  normal.LoadBitmap(5103), selected.LoadBitmap(5107), disabled.LoadBitmap(5100), focus.LoadBitmap(5101);
  auto pixel = [](CBitmap& b) { return BitmapPixel(HBITMAP(b.m_hObject), 9, 9); };
  check.Invalidate(TRUE);
  EXPECT_EQ(shown(), pixel(normal));
  check._SetState(CKxUIBitmapWnd::BMP_SELECTED, TRUE);
  EXPECT_EQ(shown(), pixel(selected));
  check.Disable(TRUE);
  check.Invalidate(TRUE);
  EXPECT_EQ(shown(), pixel(disabled));
  // Enabling asks the parent; a refusal keeps the state.
  consent = 0;
  check.Enable(TRUE, TRUE);
  EXPECT_TRUE(check.IsWindowEnabled());
  EXPECT_EQ(check.GetState(), CKxUIBitmapWnd::BMP_SELECTED);
  consent = 1;
  check.Enable(TRUE, TRUE);
  EXPECT_EQ(check.GetState(), CKxUIBitmapWnd::BMP_NORMAL);
  // Focused in state 0: the focus bitmap; selected wins over the focus.
  ASSERT_TRUE(check.LoadBitmaps(5103, 5107, 5101, 5100));
  SetActiveWindow(parent);
  check.SetFocus();
  check.Invalidate(TRUE);
  EXPECT_EQ(shown(), pixel(focus));
  check.ReverseState(TRUE);
  EXPECT_EQ(shown(), pixel(selected));
  // A window drawn by one bitmap, at its own size.
  CKxUIBaseWnd plain;
  ASSERT_TRUE(plain.Create(WS_CHILD | WS_VISIBLE, CRect(40, 10, 100, 60), CWnd::FromHandle(parent), 8, 5300));
  ASSERT_TRUE(plain.SizeToContent());
  RECT r;
  plain.GetClientRect(&r);
  EXPECT_EQ(r.right, 11);
  EXPECT_FALSE(CKxUIBaseWnd().Create(WS_CHILD, CRect(0, 0, 5, 5), CWnd::FromHandle(parent), 9, LPCWSTR(nullptr)));
}

TEST_F(BaseWndTest, CustomWindowScrollsItsContents) {
  CKxUICustomWnd custom;
  ASSERT_TRUE(custom.Create(nullptr, u"", WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL, CRect(10, 10, 150, 110),
                            CWnd::FromHandle(parent), 5));
  EXPECT_EQ(custom.Painter().GetInstalledWnd(), &custom);
  custom._SetScrollRangeEx(SB_VERT, 0, 50, 10, TRUE);
  int lo = -1, hi = -1;
  custom._GetScrollRange(SB_VERT, &lo, &hi);
  EXPECT_EQ(hi, 49);
  custom._GetScrollRangeEx(SB_VERT, &lo, &hi);
  EXPECT_EQ(hi, 40);
  custom._SetScrollRangeEx(SB_VERT, 0, 0, 0, TRUE);
  custom._GetScrollRangeEx(SB_VERT, &lo, &hi);
  EXPECT_EQ(hi, 0);  // nMax 0 gives 0
  custom.VScroll(SB_LINEDOWN, 0, 7);  // no movement: nothing stored
  EXPECT_EQ(custom.GetScrollPosition().y, 0);
  custom.VScroll(SB_LINEDOWN, -10, 10);
  EXPECT_EQ(custom.GetScrollPosition().y, 10);
  custom.HScroll(SB_LINEDOWN, -4, 4);
  EXPECT_EQ(custom.GetScrollPosition(), CPoint(4, 10));
  CKxUIWndControl control;
  control.EnableVBar(TRUE);
  control.Backup();
  control.EnableVBar(FALSE);
  EXPECT_TRUE(control.GetOldState().bVBarEnabled);
  EXPECT_FALSE(control.IsVBarEnabled());
  control.Clear();
  EXPECT_FALSE(control.GetOldState().bVBarEnabled);
}

TEST(UIHelper, VirtualKeyOfInputMethodKeys) {
  MSG plain{nullptr, WM_KEYDOWN, 'A', 0};
  EXPECT_EQ(CKxUIHelper::GetVirtualKey(&plain, TRUE), UINT('A'));
  EXPECT_EQ(CKxUIHelper::GetVirtualKey(nullptr, TRUE), 0u);
  MSG numpad{nullptr, WM_KEYDOWN, WPARAM(VK_PROCESSKEY), LPARAM(0x4C) << 16};  // "Num 5"
  EXPECT_EQ(CKxUIHelper::GetVirtualKey(&numpad, TRUE), UINT(VK_NUMPAD0 + 5));
  EXPECT_EQ(CKxUIHelper::GetVirtualKey(&numpad, FALSE), UINT(VK_NUMPAD0 + 5));
  MSG letter{nullptr, WM_KEYDOWN, WPARAM(VK_PROCESSKEY), LPARAM(0x1E) << 16};  // "A"
  EXPECT_EQ(CKxUIHelper::GetVirtualKey(&letter, TRUE), UINT('A'));
  MSG plus{nullptr, WM_KEYDOWN, WPARAM(VK_PROCESSKEY), LPARAM(0x4E) << 16};  // "Num +": not a digit
  EXPECT_EQ(CKxUIHelper::GetVirtualKey(&plus, TRUE), UINT(VK_ADD));
}

}  // namespace
