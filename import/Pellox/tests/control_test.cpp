// The skinned scroll-bar control: paging and arrow repeats on timers the test drives, the thumb's
// snap-back when the pointer goes far from the bar, drop-down mode beside another window's capture.
//
// The bar's actions run local message loops: a test posts the whole script (timer ticks, pointer
// moves as WM_APP to the parent, which puts the pointer there, mouse messages) before the press.
#include "KxUIScrollBar.h"
#include "kx_fixture.h"

namespace {

std::vector<std::pair<int, int>> scrolls;  // code, position
CKxUIScrollBar* following = nullptr;       // a bar whose position follows its thumb, as a view's does

LRESULT ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (RunScriptStep(hwnd, message)) return 0;
  if (message == WM_VSCROLL || message == WM_HSCROLL) {
    scrolls.push_back({LOWORD(wParam), short(HIWORD(wParam))});
    if (following && LOWORD(wParam) == SB_THUMBTRACK) following->SetScrollPos(short(HIWORD(wParam)));
  }
  if (message == WM_APP) SetCursorPos(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
  if (message == WM_APP + 1) SetCapture(HWND(lParam));
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Timers the test fires itself.
struct ScriptedTimers : KxRepeatTimers {
  std::vector<std::string> log;
  void Start(HWND, UINT_PTR id, UINT ms) override { log.push_back("start " + std::to_string(id) + " " + std::to_string(ms)); }
  void Stop(HWND, UINT_PTR id) override { log.push_back("stop " + std::to_string(id)); }
};

class ControlTest : public UserTest {
 protected:
  void SetUp() override {
    UserTest::SetUp();
    parent = Make(WS_POPUP | WS_VISIBLE, u"");
    SetWindowPos(parent, nullptr, 200, 100, 200, 320, SWP_NOZORDER);
    SetWindowLongPtrW(parent, GWLP_WNDPROC, LONG_PTR(&ParentProc));
    ASSERT_TRUE(bar.Create(WS_CHILD | WS_VISIBLE | SBS_VERT, CRect(20, 20, 38, 254), CWnd::FromHandle(parent), 9));
    bar.SetScrollSizes(100, 10, 0);
    KxSetRepeatTimers(&timers);
    scrolls.clear();
  }
  void TearDown() override {
    KxSetRepeatTimers(nullptr);
    following = nullptr;
    ReleaseCapture();
    bar.DestroyWindow();
    DestroyWindow(parent);
  }
  // A point of the bar's client area on the screen.
  POINT Screen(int x, int y) {
    POINT p{x, y};
    ClientToScreen(bar.m_hWnd, &p);
    return p;
  }
  void MoveTo(POINT screen) {  // a pointer move, in order with the other scripted messages
    PostMessageW(parent, WM_APP, 0, MAKELPARAM(screen.x, screen.y));
    PostMessageW(bar.m_hWnd, WM_MOUSEMOVE, MK_LBUTTON, 0);
  }
  void Press(HWND w, int x, int y) {
    POINT s{x, y};
    ClientToScreen(w, &s);
    SetCursorPos(s.x, s.y);
    SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    Pump();
  }
  HWND parent = nullptr;
  CKxUIScrollBar bar;
  ScriptedTimers timers;
};

using Scrolls = std::vector<std::pair<int, int>>;
using Log = std::vector<std::string>;

TEST_F(ControlTest, PagingRepeatsOnItsTimer) {
  // Below the thumb: one page at the press, again at each tick while the pointer stays there; the
  // pointer away stops the timer, back again restarts it at 200 ms.
  const CRect track = bar.GetTrackRect();
  const POINT below = Screen(9, track.bottom - 10), away = Screen(9, 2);
  PostMessageW(bar.m_hWnd, WM_TIMER, 1, 0);
  MoveTo(away);
  PostMessageW(bar.m_hWnd, WM_TIMER, 1, 0);  // the timer is off: nothing
  MoveTo(below);
  PostMessageW(bar.m_hWnd, WM_TIMER, 1, 0);
  PostMessageW(bar.m_hWnd, WM_LBUTTONUP, 0, 0);
  Press(bar.m_hWnd, 9, track.bottom - 10);
  EXPECT_EQ(scrolls, (Scrolls{{SB_PAGEDOWN, 10}, {SB_PAGEDOWN, 10}, {SB_PAGEDOWN, 10}, {SB_ENDSCROLL, 0}}));
  EXPECT_EQ(timers.log, (Log{"start 1 150", "stop 1", "start 1 200", "stop 1"}));
  EXPECT_EQ(GetCapture(), nullptr);
  // Near the end a page goes to the scroll limit.
  bar.SetScrollPos(85);
  scrolls.clear();
  PostMessageW(bar.m_hWnd, WM_LBUTTONUP, 0, 0);
  Press(bar.m_hWnd, 9, bar.GetBarRect().top - 3);
  EXPECT_EQ(scrolls, (Scrolls{{SB_PAGEUP, 75}, {SB_ENDSCROLL, 85}}));
}

TEST_F(ControlTest, ArrowsRepeatAndStopAtTheLimit) {
  // The down arrow: a line at the press, one a tick; away and back restarts at 200 ms.
  CKxUIScrlButton& down = bar.DownButton();
  RECT r;
  GetClientRect(down.m_hWnd, &r);
  POINT inside{9, 9}, outside{9, -60};
  ClientToScreen(down.m_hWnd, &inside);
  ClientToScreen(down.m_hWnd, &outside);
  timers.log.clear();
  PostMessageW(down.m_hWnd, WM_TIMER, 1, 0);
  PostMessageW(parent, WM_APP, 0, MAKELPARAM(outside.x, outside.y));
  PostMessageW(down.m_hWnd, WM_MOUSEMOVE, MK_LBUTTON, 0);
  PostMessageW(parent, WM_APP, 0, MAKELPARAM(inside.x, inside.y));
  PostMessageW(down.m_hWnd, WM_MOUSEMOVE, MK_LBUTTON, 0);
  PostMessageW(down.m_hWnd, WM_LBUTTONUP, 0, 0);
  Press(down.m_hWnd, 9, 9);
  EXPECT_EQ(scrolls, (Scrolls{{SB_LINEDOWN, 1}, {SB_LINEDOWN, 1}, {SB_ENDSCROLL, 0}}));
  EXPECT_EQ(timers.log, (Log{"start 1 150", "stop 1", "start 1 200", "stop 1"}));
  EXPECT_FALSE(down.IsPressed());
  // At the scroll limit the line down posts the limit again.
  bar.SetScrollPos(90);
  scrolls.clear();
  PostMessageW(down.m_hWnd, WM_LBUTTONUP, 0, 0);
  Press(down.m_hWnd, 9, 9);
  EXPECT_EQ(scrolls, (Scrolls{{SB_LINEDOWN, 90}, {SB_ENDSCROLL, 90}}));
}

TEST_F(ControlTest, ThumbSnapsBackFarFromTheBar) {
  const CRect thumb = bar.GetBarRect();
  const int x = 9, y = thumb.top + 5;
  // Down the track, 25 pixels beside the bar (still near), 40 pixels off (too far: the thumb snaps
  // back to the start position), back near but above where the thumb can be (the drag waits), and
  // released there: the position stays.
  following = &bar;
  StartScript(parent, {{Screen(x, y + 40), bar.m_hWnd, WM_MOUSEMOVE, MK_LBUTTON},
                       {Screen(18 + 25, y + 40), bar.m_hWnd, WM_MOUSEMOVE, MK_LBUTTON},
                       {Screen(18 + 40, y + 40), bar.m_hWnd, WM_MOUSEMOVE, MK_LBUTTON},
                       {Screen(x, 2), bar.m_hWnd, WM_MOUSEMOVE, MK_LBUTTON},
                       {Screen(x, 2), bar.m_hWnd, WM_LBUTTONUP}});
  Press(bar.m_hWnd, x, y);
  ASSERT_EQ(scrolls.size(), 3u);
  EXPECT_EQ(scrolls[0].first, SB_THUMBTRACK);
  EXPECT_GT(scrolls[0].second, 0);
  EXPECT_EQ(scrolls[1], (std::pair<int, int>{SB_THUMBTRACK, 0}));  // the snap-back
  EXPECT_EQ(scrolls[2], (std::pair<int, int>{SB_ENDSCROLL, 0}));
  EXPECT_EQ(bar.GetBarRect(), thumb);
  // A range of one position: dragging posts nothing but the end.
  bar.SetScrollSizes(1, 1, 0);
  scrolls.clear();
  StartScript(parent, {{Screen(x, y + 40), bar.m_hWnd, WM_MOUSEMOVE, MK_LBUTTON}, {Screen(x, y + 40), bar.m_hWnd, WM_LBUTTONUP}});
  Press(bar.m_hWnd, x, bar.GetBarRect().top + 5);
  EXPECT_EQ(scrolls, (Scrolls{{SB_ENDSCROLL, 0}}));
}

TEST_F(ControlTest, DropDownModeLeavesAnotherWindowsCapture) {
  HWND list = Make(WS_POPUP | WS_VISIBLE, u"");
  SetCapture(list);
  // Without drop-down mode a page does nothing while another window holds the capture.
  Press(bar.m_hWnd, 9, bar.GetTrackRect().bottom - 10);
  EXPECT_TRUE(scrolls.empty());
  bar.SetDropDownMode();
  PostMessageW(bar.m_hWnd, WM_LBUTTONUP, 0, 0);
  Press(bar.m_hWnd, 9, bar.GetTrackRect().bottom - 10);
  EXPECT_EQ(scrolls, (Scrolls{{SB_PAGEDOWN, 10}, {SB_ENDSCROLL, 0}}));
  EXPECT_EQ(GetCapture(), list);
  // A press on the bar over its down arrow reaches the arrow, which steps without the capture.
  scrolls.clear();
  RECT client;
  GetClientRect(bar.m_hWnd, &client);
  PostMessageW(bar.DownButton().m_hWnd, WM_LBUTTONUP, 0, 0);
  Press(bar.m_hWnd, 9, client.bottom - 5);
  EXPECT_EQ(scrolls, (Scrolls{{SB_LINEDOWN, 1}, {SB_ENDSCROLL, 0}}));
  EXPECT_EQ(GetCapture(), list);
  ReleaseCapture();
  DestroyWindow(list);
}

TEST_F(ControlTest, DisabledBarIgnoresTheMouse) {
  EXPECT_TRUE(bar.EnableScrollBar(ESB_DISABLE_BOTH));
  EXPECT_FALSE(bar.EnableScrollBar(ESB_DISABLE_BOTH));
  EXPECT_TRUE(bar.IsScrollBarDisabled());
  EXPECT_FALSE(bar.DownButton().IsWindowEnabled());
  Press(bar.m_hWnd, 9, bar.GetTrackRect().bottom - 10);
  EXPECT_TRUE(scrolls.empty());
  // The track shows only its erase colour.
  EXPECT_EQ(Picture(bar.m_hWnd, PW_CLIENTONLY).At(9, 100), RGB(115, 115, 115));
  EXPECT_TRUE(bar.EnableScrollBar(ESB_ENABLE_BOTH));
  EXPECT_TRUE(bar.DownButton().IsWindowEnabled());
  // Unchanged range: nothing is rebuilt; a new one clamps the position.
  bar.SetScrollPos(50);
  bar.SetScrollRange(0, 20);
  EXPECT_EQ(bar.GetScrollPos(), 11);
  EXPECT_EQ(bar.SetScrollPos(500), 11);
  EXPECT_EQ(bar.GetScrollPos(), 11);
}

TEST_F(ControlTest, LoopsEndOnQuitAndLeaveItForTheProgram) {
  struct Case {
    const char* name;
    HWND target;
    POINT at;
  };
  const CRect thumb = bar.GetBarRect();
  for (const Case& c : {Case{"page", bar.m_hWnd, {9, bar.GetTrackRect().bottom - 10}},
                        Case{"drag", bar.m_hWnd, {9, thumb.top + 5}}, Case{"arrow", bar.DownButton().m_hWnd, {9, 9}}}) {
    PostQuitMessage(6);
    POINT s = c.at;
    ClientToScreen(c.target, &s);
    SetCursorPos(s.x, s.y);
    SendMessageW(c.target, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(c.at.x, c.at.y));
    EXPECT_EQ(GetCapture(), nullptr) << c.name;
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << c.name;
    EXPECT_EQ(msg.wParam, 6u) << c.name;
  }
}

}  // namespace
