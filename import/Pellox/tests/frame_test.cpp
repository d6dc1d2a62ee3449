// The skinned multiple-document frame: its non-client geometry, normal and maximised, its hit tests
// and button tracking, the menu bar's items and keyboard access, the child frames listed in the
// window popup, and children kept inside the client.
#include "KxUIMDIFrame.h"
#include "kx_fixture.h"

namespace {

std::vector<WPARAM> sysCommands;

class TestFrame : public CKxUIMDIFrame {
 public:
  TestFrame() { m_nMenuID = 130; }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_SYSCOMMAND) sysCommands.push_back(wParam);
    return CKxUIMDIFrame::WindowProc(message, wParam, lParam);
  }
  using CKxUIMDIFrame::m_sysButtons;
};

class TestChild : public CKxUIMDIChild {
 public:
  TestChild() { m_nMenuID = 130; }
};

class FrameTest : public UserTest {
 protected:
  void SetUp() override {
    UserTest::SetUp();
    sysCommands.clear();
    frame = new TestFrame;
    ASSERT_TRUE(frame->Create(nullptr, u"Utility", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE,
                              CRect(20, 20, 820, 620)));
    frame->RecalcLayout();
    Pump();
  }
  void TearDown() override {
    ReleaseCapture();
    if (::IsWindow(frame->m_hWnd)) frame->DestroyWindow();
    Pump();
  }
  TestChild* Child(LPCWSTR title, CRect rect) {
    auto* child = new TestChild;
    EXPECT_TRUE(child->Create(nullptr, title, WS_CHILD | WS_VISIBLE | WS_OVERLAPPEDWINDOW, rect, frame));
    Pump();
    return child;
  }
  CRect ClientInWindow() {
    CRect w, c;
    frame->GetWindowRect(w);
    frame->GetClientRect(c);
    frame->ClientToScreen(&c);
    c.OffsetRect(-w.left, -w.top);
    return c;
  }
  TestFrame* frame = nullptr;
};

TEST_F(FrameTest, TitleBandAndBorderNormalAndMaximised) {
  const int f = frame->GetSystemMetricsFrame();
  EXPECT_EQ(f, GetSystemMetrics(SM_CXFRAME));
  CRect w;
  frame->GetWindowRect(w);
  CRect c = ClientInWindow();
  EXPECT_EQ(c.left, 2);
  EXPECT_EQ(c.top, 27);
  EXPECT_EQ(w.Width() - c.right, 2);
  EXPECT_EQ(w.Height() - c.bottom, 2);
  frame->ShowWindow(SW_SHOWMAXIMIZED);
  Pump();
  frame->GetWindowRect(w);
  c = ClientInWindow();
  EXPECT_EQ(c.left, 2 + f);
  EXPECT_EQ(c.top, 27 + f);
  EXPECT_EQ(w.Width() - c.right, 2 + f);
  // The menu bar sits at the top of the client, 25 pixels high.
  CRect bar;
  frame->GetMenuBar().GetWindowRect(bar);
  EXPECT_EQ(bar.Height(), 25);
}

TEST_F(FrameTest, HitTestsAndButtonTrackingPostTheirCommands) {
  CRect w;
  frame->GetWindowRect(w);
  auto hit = [&](int x, int y) { return frame->SendMessage(WM_NCHITTEST, 0, MAKELPARAM(w.left + x, w.top + y)); };
  EXPECT_EQ(hit(w.Width() - 23 + 5, 10), HTCLOSE);
  EXPECT_EQ(hit(w.Width() - 63 + 5, 10), HTMINBUTTON);
  EXPECT_EQ(hit(w.Width() - 43 + 5, 10), HTCAPTION);  // maximising is not offered
  EXPECT_EQ(hit(300, 10), HTCAPTION);
  // A press on close released over it posts the close command; released elsewhere, command 0.
  const CPoint close(w.right - 23 + 5, w.top + 10), away(w.left + 300, w.top + 300);
  for (auto [release, expected] : {std::pair{close, WPARAM(SC_CLOSE)}, std::pair{away, WPARAM(0)}}) {
    sysCommands.clear();
    frame->SendMessage(WM_NCLBUTTONDOWN, HTCLOSE, MAKELPARAM(close.x, close.y));
    EXPECT_EQ(::GetCapture(), frame->m_hWnd);
    CPoint client = release;
    frame->ScreenToClient(&client);
    if (expected == 0) frame->SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(client.x, client.y));
    else {
      frame->SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(client.x, client.y));
      EXPECT_TRUE(frame->m_sysButtons[2].pressed);
      // The close command posted is taken from the queue before it closes the frame.
      frame->SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(client.x, client.y));
    }
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, frame->m_hWnd, WM_SYSCOMMAND, WM_SYSCOMMAND, PM_REMOVE));
    EXPECT_EQ(msg.wParam, expected);
    if (expected == 0) DispatchMessageW(&msg);  // command 0 does nothing
    EXPECT_TRUE(::IsWindow(frame->m_hWnd));
    EXPECT_NE(::GetCapture(), frame->m_hWnd);
  }
  // A double click on the title band does not maximise.
  frame->SendMessage(WM_NCLBUTTONDBLCLK, HTCAPTION, MAKELPARAM(w.left + 300, w.top + 10));
  Pump();
  EXPECT_FALSE(::IsZoomed(frame->m_hWnd));
}

TEST_F(FrameTest, MenuBarItemsAndKeyboardAccess) {
  CKxUIMenuBar& bar = frame->GetMenuBar();
  ASSERT_EQ(bar.GetItemCount(), 3);
  // Measured with the ampersand, drawn without it; each item 8 wider than its text.
  CClientDC dc(&bar);
  CFont* old = dc.SelectObject(CKxUIFont::GetDefaultFont(CKxUIFont::FONT_3));
  const int file = dc.GetTextExtent(CString(u"&File")).cx, view = dc.GetTextExtent(CString(u"&View")).cx;
  dc.SelectObject(old);
  EXPECT_EQ(bar.GetItem(0)->rect.left, 6);
  EXPECT_EQ(bar.GetItem(0)->rect.right, file + 8);
  EXPECT_EQ(bar.GetItem(1)->rect.right - bar.GetItem(1)->rect.left, view + 8);
  EXPECT_EQ(bar.GetItem(2)->strAccelKey, CString(u"W"));
  // Alt pressed and released twice: the first item lights, then nothing.
  auto key = [&](UINT message, WPARAM vk, LPARAM lParam = 0) {
    MSG msg{frame->m_hWnd, message, vk, lParam, 0, {0, 0}};
    return frame->PreTranslateMessage(&msg);
  };
  EXPECT_TRUE(key(WM_SYSKEYDOWN, VK_MENU));
  EXPECT_TRUE(key(WM_SYSKEYUP, VK_MENU));
  EXPECT_EQ(bar.GetHighlightItem(), 0);
  EXPECT_TRUE(bar.IsMenuTracking());
  EXPECT_TRUE(key(WM_KEYDOWN, VK_RIGHT));
  EXPECT_EQ(bar.GetHighlightItem(), 1);
  EXPECT_TRUE(key(WM_KEYDOWN, VK_LEFT));
  EXPECT_TRUE(key(WM_KEYDOWN, VK_LEFT));
  EXPECT_EQ(bar.GetHighlightItem(), 2);  // wraps
  EXPECT_TRUE(key(WM_SYSKEYDOWN, VK_MENU));
  EXPECT_TRUE(key(WM_SYSKEYUP, VK_MENU));
  EXPECT_EQ(bar.GetHighlightItem(), -1);
  EXPECT_FALSE(bar.IsMenuTracking());
  // A letter without Alt and outside keyboard mode is not the bar's; F10 toggles as Alt does.
  EXPECT_FALSE(key(WM_KEYDOWN, 'V'));
  EXPECT_TRUE(key(WM_SYSKEYUP, VK_F10));
  EXPECT_EQ(bar.GetHighlightItem(), 0);
  EXPECT_TRUE(key(WM_KEYDOWN, VK_ESCAPE));
  EXPECT_EQ(bar.GetHighlightItem(), -1);
}

TEST_F(FrameTest, WindowPopupListsTheChildFramesWithTheActiveOneChecked) {
  TestChild* one = Child(u"Drive E:", CRect(0, 0, 300, 200));
  Child(u"Drive F:", CRect(20, 20, 320, 220));
  Child(u"Drive G:", CRect(40, 40, 340, 240));
  TestChild* four = Child(u"A title of more than forty characters, cut off", CRect(60, 60, 360, 260));
  frame->MDIActivate(one);
  CStringList names;
  int active = -1;
  EXPECT_EQ(frame->GetChildNameList(names, active), 4);
  EXPECT_EQ(active, 0);
  EXPECT_EQ(names.GetHead(), CString(u"Drive E:"));
  // The window popup while it is open: a separator and four items, the active one checked, the
  // second (the last made) cut to 40 characters.
  struct Seen {
    int count = 0;
    UINT firstId = 0, lastId = 0, checked = 0;
    int height = 0;
    CString last;
  };
  static Seen seen;
  seen = {};
  static HHOOK hook = nullptr;
  hook = SetWindowsHookExW(
      WH_MSGFILTER,
      [](int code, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (code == MSGF_MENU && seen.count == 0) {
          HWND popup = FindWindowW(u"#32768", nullptr);
          HMENU menu = popup ? HMENU(::SendMessageW(popup, 0x01E1, 0, 0)) : nullptr;
          if (menu) {
            seen.count = GetMenuItemCount(menu);
            RECT pr;
            GetWindowRect(popup, &pr);
            seen.height = pr.bottom - pr.top;
            seen.firstId = GetMenuItemID(menu, 2);
            seen.lastId = GetMenuItemID(menu, seen.count - 1);
            for (int i = 0; i < seen.count; ++i)
              if (GetMenuState(menu, UINT(i), MF_BYPOSITION) & MF_CHECKED) seen.checked = GetMenuItemID(menu, i);
            WCHAR text[100] = {};
            GetMenuStringW(menu, 3, text, 100, MF_BYPOSITION);
            seen.last = text;
            EndMenu();
          }
        }
        return CallNextHookEx(hook, code, wParam, lParam);
      },
      nullptr, GetCurrentThreadId());
  MSG alt{frame->m_hWnd, WM_SYSKEYDOWN, 'W', LPARAM(1) << 29, 0, {0, 0}};
  EXPECT_TRUE(frame->PreTranslateMessage(&alt));
  UnhookWindowsHookEx(hook);
  EXPECT_EQ(seen.count, 6);
  EXPECT_GT(seen.height, 6 * 12);  // every item has its height
  EXPECT_EQ(seen.firstId, 35001u);
  EXPECT_EQ(seen.lastId, 35004u);
  EXPECT_EQ(seen.checked, 35001u);
  EXPECT_EQ(std::u16string(seen.last.GetString()), u"A title of more than forty characters, c...");
  // The popup is as the menu has it again; command 35002 activates the second child in z-order.
  EXPECT_EQ(GetMenuItemCount(GetSubMenu(frame->GetMenuBar().GetMenu(), 2)), 1);
  frame->SendMessage(WM_COMMAND, 35002);
  Pump();
  EXPECT_EQ(frame->MDIGetActive(), four);
}

TEST_F(FrameTest, ChildStaysWithSeventeenPixelsInsideTheClient) {
  TestChild* child = Child(u"Drive E:", CRect(50, 50, 350, 250));
  CWnd* client = frame->GetMDIClientWnd();
  CRect area;
  client->GetClientRect(area);
  struct Case {
    int x, y, left, top;
  } cases[] = {{-400, 100, 17 - 300, 100}, {area.right + 50, 100, area.right - 17, 100}, {100, -40, 100, 0},
               {100, area.bottom + 10, 100, area.bottom - 17}};
  for (const Case& c : cases) {
    child->SetWindowPos(nullptr, c.x, c.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    CRect r;
    child->GetWindowRect(r);
    client->ScreenToClient(&r);
    EXPECT_EQ(r.left, c.left) << c.x << "," << c.y;
    EXPECT_EQ(r.top, c.top) << c.x << "," << c.y;
    EXPECT_EQ(r.Width(), 300);
  }
}

TEST_F(FrameTest, ChildFrameGeometryAndMaximisedChildOutsideTheClient) {
  TestChild* child = Child(u"Drive E:", CRect(10, 10, 310, 210));
  CRect w, c;
  child->GetWindowRect(w);
  child->GetClientRect(c);
  child->ClientToScreen(&c);
  EXPECT_EQ(c.left - w.left, 4);
  EXPECT_EQ(c.top - w.top, 27);
  EXPECT_EQ(w.right - c.right, 4);
  EXPECT_EQ(w.bottom - c.bottom, 4);
  CRect close(w.right - 22, w.top + 5, w.right - 22 + 17, w.top + 22);
  EXPECT_EQ(child->SysHitTest(close.CenterPoint()), HTCLOSE);
  frame->MDIMaximize(child);
  Pump();
  CRect area;
  frame->GetMDIClientWnd()->GetClientRect(area);
  child->GetClientRect(c);
  EXPECT_EQ(c.Size(), area.Size());
}

}  // namespace

namespace {

bool shiftDown = true;
bool buttonDown = false;
SHORT FakeKeyState(int key) {
  return (key == VK_SHIFT && shiftDown) || (key == VK_LBUTTON && buttonDown) ? SHORT(0x8000) : 0;
}

class LinkerTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    CKxUIChildLinker::s_pfnGetKeyState = &FakeKeyState;
    shiftDown = true;
    buttonDown = false;
  }
  void TearDown() override {
    CKxUIChildLinker::s_pfnGetKeyState = &::GetKeyState;
    FrameTest::TearDown();
  }
  // A rectangle of the MDI client's coordinates on the screen, and back.
  CRect ToScreen(CRect r) {
    frame->GetMDIClientWnd()->ClientToScreen(&r);
    return r;
  }
  CRect InClient(CWnd* w) {
    CRect r;
    w->GetWindowRect(r);
    frame->GetMDIClientWnd()->ScreenToClient(&r);
    return r;
  }
  CKxUIChildLinker& Linker() { return frame->GetChildLinker(); }
};

TEST_F(LinkerTest, ShiftStartedMoveSnapsWithinFifteenPixels) {
  TestChild* a = Child(u"A", CRect(100, 100, 400, 300));
  for (auto [left, expected] : {std::pair{15, 0}, std::pair{16, 16}, std::pair{-15, 0}}) {
    Linker().OnChildMessage(a, WM_ENTERSIZEMOVE, 0, 0);
    ASSERT_TRUE(Linker().IsTracking());
    CRect proposed = ToScreen(CRect(left, 150, left + 300, 350));
    Linker().OnChildMessage(a, WM_MOVING, WMSZ_LEFT, LPARAM(&proposed));
    frame->GetMDIClientWnd()->ScreenToClient(&proposed);
    EXPECT_EQ(proposed.left, expected) << left;
    EXPECT_EQ(proposed.Width(), 300);
    Linker().OnChildMessage(a, WM_EXITSIZEMOVE, 0, 0);
  }
  // Without Shift, or started from the system menu, nothing is linked.
  shiftDown = false;
  Linker().OnChildMessage(a, WM_ENTERSIZEMOVE, 0, 0);
  EXPECT_FALSE(Linker().IsTracking());
  shiftDown = true;
  Linker().OnChildMessage(a, WM_SYSCOMMAND, SC_MOVE, 0);
  Linker().OnChildMessage(a, WM_ENTERSIZEMOVE, 0, 0);
  EXPECT_FALSE(Linker().IsTracking());
  Linker().OnChildMessage(a, WM_EXITSIZEMOVE, 0, 0);
}

TEST_F(LinkerTest, LinkedNeighbourFollowsTheSizedEdgeDownToItsMinimum) {
  TestChild* a = Child(u"A", CRect(0, 0, 300, 200));
  TestChild* b = Child(u"B", CRect(300, 0, 600, 200));
  frame->MDIActivate(a);
  Linker().OnChildMessage(a, WM_ENTERSIZEMOVE, 0, 0);
  CRect proposed = ToScreen(CRect(0, 0, 350, 200));
  Linker().OnChildMessage(a, WM_SIZING, WMSZ_RIGHT, LPARAM(&proposed));
  EXPECT_EQ(InClient(b).left, 350);
  EXPECT_EQ(InClient(b).right, 600);
  a->SetWindowPos(nullptr, 0, 0, 350, 200, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);  // as the size loop does
  // Further than B can shrink: B keeps its minimum width and A's edge is held back.
  const int cxMin = GetSystemMetrics(SM_CXMIN);
  proposed = ToScreen(CRect(0, 0, 590, 200));
  Linker().OnChildMessage(a, WM_SIZING, WMSZ_RIGHT, LPARAM(&proposed));
  EXPECT_EQ(InClient(b).Width(), cxMin);
  frame->GetMDIClientWnd()->ScreenToClient(&proposed);
  EXPECT_EQ(proposed.right, 600 - cxMin);
  Linker().OnChildMessage(a, WM_EXITSIZEMOVE, 0, 0);
  a->SetWindowPos(nullptr, 0, 0, 300, 200, SWP_NOZORDER | SWP_NOACTIVATE);
  b->SetWindowPos(nullptr, 300, 0, 300, 200, SWP_NOZORDER | SWP_NOACTIVATE);
  // Escape (the capture goes while the button is still down) puts B back for A's starting rectangle.
  Linker().OnChildMessage(a, WM_ENTERSIZEMOVE, 0, 0);
  proposed = ToScreen(CRect(0, 0, 400, 200));
  Linker().OnChildMessage(a, WM_SIZING, WMSZ_RIGHT, LPARAM(&proposed));
  EXPECT_EQ(InClient(b).left, 400);
  a->SetWindowPos(nullptr, 0, 0, 400, 200, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);  // as the size loop does
  buttonDown = true;
  Linker().OnChildMessage(a, WM_CAPTURECHANGED, 0, 0);
  buttonDown = false;
  EXPECT_EQ(InClient(b).left, 300);
  EXPECT_FALSE(Linker().IsTracking());
  // A maximised child stops the frame's linking.
  EXPECT_TRUE(Linker().OnFrameBorderDown(frame, HTLEFT));
  Linker().Reset();
  frame->MDIMaximize(a);
  EXPECT_FALSE(Linker().OnFrameBorderDown(frame, HTLEFT));
}

}  // namespace

namespace {

TEST_F(FrameTest, ChildFrameDrawsItsTitleBandAndBorders) {
  TestChild* child = Child(u"Drive E:", CRect(10, 10, 310, 210));
  frame->RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Pump();
  Picture picture(child->m_hWnd);
  CRect w;
  child->GetWindowRect(w);
  EXPECT_EQ(picture.At(2, w.Height() / 2), COLORREF(0x4B4B4B));  // the left border
  EXPECT_NE(picture.At(150, 13), COLORREF(0xFFFFFF));            // the title band
}

}  // namespace

namespace {

// The frame sized from its left border with Shift: the child on the client's left edge keeps its
// right edge on the screen, the other child keeps its place.
TEST_F(LinkerTest, FrameSizedFromTheLeftKeepsTheChildrenOnTheScreen) {
  TestChild* edge = Child(u"A", CRect(0, 50, 300, 250));
  TestChild* other = Child(u"B", CRect(350, 50, 600, 250));
  CRect edgeBefore, otherBefore, frameRect;
  edge->GetWindowRect(edgeBefore);
  other->GetWindowRect(otherBefore);
  frame->GetWindowRect(frameRect);
  ASSERT_TRUE(Linker().OnFrameBorderDown(frame, HTLEFT));
  CRect proposed(frameRect.left - 40, frameRect.top, frameRect.right, frameRect.bottom);
  frame->SendMessage(WM_SIZING, WMSZ_LEFT, LPARAM(&proposed));
  EXPECT_EQ(proposed.left, frameRect.left - 40);  // growing holds nothing back
  frame->SetWindowPos(nullptr, proposed.left, proposed.top, proposed.Width(), proposed.Height(), SWP_NOZORDER);
  CRect edgeAfter, otherAfter;
  edge->GetWindowRect(edgeAfter);
  other->GetWindowRect(otherAfter);
  EXPECT_EQ(edgeAfter.right, edgeBefore.right);
  EXPECT_EQ(edgeAfter.Width(), edgeBefore.Width() + 40);
  EXPECT_EQ(otherAfter, otherBefore);
  Linker().Reset();
}

}  // namespace

namespace {

// Left and Right inside an open popup move to the previous or next item's popup, wrapping around.
struct PopupWalk {
  CKxUIMenuBar* bar = nullptr;
  int start = -1;
  WPARAM key = 0;
  bool sent = false;
  int reached = -1;
  HHOOK hook = nullptr;
} walk;

LRESULT WalkFilter(int code, WPARAM wParam, LPARAM lParam) {
  if (code == MSGF_MENU && walk.bar) {
    const int open = walk.bar->GetOpenPopup();
    if (!walk.sent && open == walk.start) {
      walk.sent = true;
      PostMessageW(FindWindowW(u"#32768", nullptr), WM_KEYDOWN, walk.key, 0);
    } else if (walk.sent && open != walk.start && walk.reached < 0) {
      walk.reached = open;
      EndMenu();
    }
  }
  return CallNextHookEx(walk.hook, code, wParam, lParam);
}

TEST_F(FrameTest, LeftAndRightMoveBetweenThePopupsOfTheBar) {
  struct Case {
    WPARAM letter;
    WPARAM key;
    int reached;
  } cases[] = {{'F', VK_RIGHT, 1}, {'F', VK_LEFT, 2}, {'W', VK_RIGHT, 0}, {'V', VK_LEFT, 0}};
  for (const Case& c : cases) {
    walk = {};
    walk.bar = &frame->GetMenuBar();
    walk.start = c.letter == 'F' ? 0 : c.letter == 'V' ? 1 : 2;
    walk.key = c.key;
    walk.hook = SetWindowsHookExW(WH_MSGFILTER, &WalkFilter, nullptr, GetCurrentThreadId());
    MSG alt{frame->m_hWnd, WM_SYSKEYDOWN, c.letter, LPARAM(1) << 29, 0, {0, 0}};
    EXPECT_TRUE(frame->PreTranslateMessage(&alt));
    UnhookWindowsHookEx(walk.hook);
    EXPECT_EQ(walk.reached, c.reached) << char(c.letter) << " " << c.key;
    EXPECT_FALSE(frame->IsMenuTracking());
  }
  walk = {};
}

}  // namespace
