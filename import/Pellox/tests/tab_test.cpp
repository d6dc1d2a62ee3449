// The skinned tab control: its geometry from the texts, disabled tabs, the keys it ignores and the
// Ctrl+Page keys of dialogs, the overflow scroller taken over and scrolling by whole tabs, close
// buttons.
#include "KxUIListCtrl.h"
#include "KxUITabCtrl.h"
#include "host_fixture.h"

namespace {

void Key(WORD key, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = key;
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  SendInput(1, &in, sizeof in);
}

class TabTest : public HostTest {
 protected:
  void TearDown() override {
    tab.DestroyWindow();
    HostTest::TearDown();
  }
  void Make(std::initializer_list<LPCWSTR> texts, int width = 400, bool close = false) {
    tab.SetClose(close);
    ASSERT_TRUE(tab.Create(WS_CHILD | WS_VISIBLE, CRect(10, 10, 10 + width, 200), &host, 5));
    int i = 0;
    for (LPCWSTR text : texts) tab.InsertItem(i++, text);
    Paint();
  }
  void Paint() { HostTest::Paint(tab); }
  int Width(LPCWSTR text) {
    CClientDC dc(&tab);
    dc.SelectObject(tab.GetFont());
    return dc.GetTextExtent(CString(text)).cx;
  }
  void Click(int index) {
    CRect r;
    tab.GetItemRect(index, &r);
    tab.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(r.CenterPoint().x, r.CenterPoint().y));
    tab.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(r.CenterPoint().x, r.CenterPoint().y));
  }
  CKxUITabCtrl tab;
};

TEST_F(TabTest, GeometryFromTheTexts) {
  Make({u"Devices", u"Log"});
  RECT raw0{}, raw1{};
  tab.SendMessage(TCM_GETITEMRECT, 0, LPARAM(&raw0));
  tab.SendMessage(TCM_GETITEMRECT, 1, LPARAM(&raw1));
  EXPECT_EQ(raw0.left, 3);
  EXPECT_EQ(raw0.right, 3 + Width(u"Devices") + 22);
  EXPECT_EQ(raw1.left, raw0.right);
  EXPECT_EQ(raw1.right, raw0.right + Width(u"Log") + 22);
  EXPECT_EQ(raw0.bottom - raw0.top, 21);
  CRect shifted;
  tab.GetItemRect(1, &shifted);
  EXPECT_EQ(shifted, CRect(raw1.left + 9, raw1.top + 2, raw1.right + 9, raw1.bottom + 2));
  // The selected tab's skin and text, the body below.
  Picture p(tab.m_hWnd, PW_CLIENTONLY);
  EXPECT_EQ(p.At(200, 100), RGB(38, 38, 38));
}

TEST_F(TabTest, DisabledTabsRefuseClicksAndHandOnTheSelection) {
  Make({u"One", u"Two", u"Three"});
  host.codes.clear();
  tab.EnableTab(1, FALSE);
  Click(1);
  EXPECT_EQ(tab.GetCurSel(), 0);
  EXPECT_EQ(tab.SetCurSel(1), -1);
  Click(2);
  EXPECT_EQ(tab.GetCurSel(), 2);
  EXPECT_EQ(host.codes[TCN_SELCHANGE], 1);
  // Disabling the selected tab selects the next enabled one to its right, else the first.
  tab.EnableTab(1, TRUE);
  tab.SetCurSel(1);
  tab.EnableTab(1, FALSE);
  EXPECT_EQ(tab.GetCurSel(), 2);
  tab.EnableTab(2, FALSE);
  EXPECT_EQ(tab.GetCurSel(), 0);
  EXPECT_FALSE(tab.EnableTab(7, TRUE));
  // Removing the middle tab keeps the others' flags with them.
  tab.EnableTab(1, TRUE);
  tab.EnableTab(2, FALSE);
  tab.DeleteItem(1);
  EXPECT_TRUE(tab.IsTabEnabled(0));
  EXPECT_FALSE(tab.IsTabEnabled(1));
  // The arrow keys never change the tab.
  tab.SetFocus();
  tab.SendMessage(WM_KEYDOWN, VK_RIGHT);
  tab.SendMessage(WM_KEYDOWN, VK_LEFT);
  EXPECT_EQ(tab.GetCurSel(), 0);
}

TEST_F(TabTest, CtrlPageKeysWrapAround) {
  Make({u"One", u"Two", u"Three"});
  tab.SetCurSel(2);
  MSG msg{tab.m_hWnd, WM_KEYDOWN, VK_NEXT};
  EXPECT_FALSE(ProcessTabSwitchKey(host.m_hWnd, &msg));  // without Ctrl
  Key(VK_CONTROL, false);
  Key(VK_NEXT, false);
  Pump();
  EXPECT_TRUE(ProcessTabSwitchKey(tab.m_hWnd, &msg));
  Pump();
  EXPECT_EQ(tab.GetCurSel(), 0);
  Key(VK_NEXT, true);
  Key(VK_PRIOR, false);
  Pump();
  msg.wParam = VK_PRIOR;
  EXPECT_TRUE(ProcessTabSwitchKey(tab.m_hWnd, &msg));
  Pump();
  EXPECT_EQ(tab.GetCurSel(), 2);
  Key(VK_PRIOR, true);
  Key(VK_CONTROL, true);
  Pump();
}

TEST_F(TabTest, OverflowBringsTheScrollerAndScrollsByWholeTabs) {
  Make({u"First page", u"Second page", u"Third page", u"Fourth page", u"Fifth page"}, 200);
  Paint();
  ASSERT_TRUE(tab.IsScrollerVisible());
  CRect r;
  tab.GetScroller().GetWindowRect(&r);
  tab.ScreenToClient(&r);
  EXPECT_EQ(r, CRect(200 - 47, 6, 200, 22));
  // The scroller's thumb position: the tabs before it scrolled out.
  tab.SendMessage(WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 2), LPARAM(tab.GetScroller().m_hWnd));
  EXPECT_EQ(tab.GetScrollOffset(), Width(u"First page") + 22 + Width(u"Second page") + 22);
  RECT raw{};
  tab.SendMessage(TCM_GETITEMRECT, 2, LPARAM(&raw));
  EXPECT_EQ(raw.left, 3);
  // Selecting a tab beyond the scroller scrolls it into view.
  tab.SendMessage(WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 0), LPARAM(tab.GetScroller().m_hWnd));
  tab.SetCurSel(3);
  tab.GetItemRect(3, &r);
  EXPECT_LE(r.right + 8 - 9, 200 - 64);
}

TEST_F(TabTest, CloseButtonsHiddenWithOneTab) {
  Make({u"Only"}, 400, true);
  CRect r;
  tab.GetCloseButton(0)->GetWindowRect(&r);
  EXPECT_TRUE(r.IsRectEmpty());
  tab.InsertItem(1, u"Second");
  Paint();
  tab.GetCloseButton(0)->GetWindowRect(&r);
  EXPECT_EQ(r.Size(), CSize(11, 11));
  // A close button's message closes the tab the pointer rests on; the selection goes to another.
  tab.InsertItem(2, u"Third");
  tab.SetCurSel(1);
  CRect second;
  tab.GetItemRect(1, &second);
  tab.SendMessage(WM_MOUSEHOVER, 0, MAKELPARAM(second.CenterPoint().x, second.CenterPoint().y));
  tab.SendMessage(CKxUITabCtrl::WM_KXUI_CLOSETAB);
  EXPECT_EQ(tab.GetItemCount(), 2);
  CString text;
  tab.GetItemString(1, text);
  EXPECT_EQ(std::u16string(static_cast<LPCWSTR>(text)), u"Third");
}

}  // namespace
