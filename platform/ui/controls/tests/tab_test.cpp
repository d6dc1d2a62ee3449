// SysTabControl32: its items, the order of a click's notifications, a refused change, hit tests,
// and the up-down child that appears when the tabs overflow and scrolls them.
#include "controls_fixture.h"

namespace controls_test {
namespace {

LRESULT Tc(HWND h, UINT m, WPARAM w = 0, LPARAM l = 0) { return SendMessageW(h, m, w, l); }

int Insert(HWND tab, int at, const char16_t* text) {
  TCITEMW item{TCIF_TEXT | TCIF_PARAM, 0, 0, const_cast<LPWSTR>(text)};
  item.lParam = 500 + at;
  return int(Tc(tab, TCM_INSERTITEMW, WPARAM(at), LPARAM(&item)));
}

std::u16string ClassOf(HWND h) {
  WCHAR name[64] = {};
  GetClassNameW(h, name, 64);
  return name;
}

TEST_F(ControlsTest, TabsSelectAndTellTheParentInOrder) {
  HWND tab = Make(WC_TABCONTROLW, nullptr, 0, 130, {10, 10, 360, 200});
  EXPECT_EQ(Tc(tab, TCM_GETCURSEL), -1);
  EXPECT_EQ(Insert(tab, 0, u"General"), 0);
  EXPECT_EQ(Insert(tab, 1, u"Drives"), 1);
  EXPECT_EQ(Insert(tab, 9, u"Log"), 2);  // past the end: appended
  EXPECT_EQ(Tc(tab, TCM_GETITEMCOUNT), 3);
  EXPECT_EQ(Tc(tab, TCM_GETCURSEL), 0);
  WCHAR text[16] = {};
  TCITEMW item{TCIF_TEXT | TCIF_PARAM, 0, 0, text, 16};
  ASSERT_TRUE(Tc(tab, TCM_GETITEMW, 1, LPARAM(&item)));
  EXPECT_EQ(std::u16string(text), u"Drives");
  EXPECT_EQ(item.lParam, 501);
  EXPECT_FALSE(Tc(tab, TCM_GETITEMW, 3, LPARAM(&item)));
  // TCM_SETCURSEL tells nobody and answers the previous selection.
  EXPECT_EQ(Tc(tab, TCM_SETCURSEL, 2), 0);
  EXPECT_EQ(Tc(tab, TCM_SETCURSEL, 7), -1);
  EXPECT_TRUE(parentLog.Take().empty());
  // A click: asked first, told after.
  RECT r{};
  ASSERT_TRUE(Tc(tab, TCM_GETITEMRECT, 1, LPARAM(&r)));
  std::vector<LRESULT> selAtNotice;
  parentLog.answer = [&](NMHDR*) -> LRESULT {
    selAtNotice.push_back(Tc(tab, TCM_GETCURSEL));
    return 0;
  };
  Click(tab, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  EXPECT_EQ(parentLog.Take(), (std::vector<std::string>{Notified(130, TCN_SELCHANGING), Notified(130, TCN_SELCHANGE)}));
  EXPECT_EQ(selAtNotice, (std::vector<LRESULT>{2, 1}));
  // The parent may refuse the change.
  parentLog.answer = [](NMHDR* nm) -> LRESULT { return nm->code == TCN_SELCHANGING; };
  SetFocus(tab);
  Key(VK_RIGHT);
  EXPECT_EQ(Tc(tab, TCM_GETCURSEL), 1);
  parentLog.answer = nullptr;
  Key(VK_RIGHT);
  EXPECT_EQ(Tc(tab, TCM_GETCURSEL), 2);
  TCHITTESTINFO hit{{(r.left + r.right) / 2, (r.top + r.bottom) / 2}};
  EXPECT_EQ(Tc(tab, TCM_HITTEST, 0, LPARAM(&hit)), 1);
  EXPECT_EQ(hit.flags, TCHT_ONITEMLABEL);
  hit.pt = {300, 100};
  EXPECT_EQ(Tc(tab, TCM_HITTEST, 0, LPARAM(&hit)), -1);
  EXPECT_EQ(hit.flags, TCHT_NOWHERE);
  EXPECT_EQ(Tc(tab, TCM_GETROWCOUNT), 1);
  RECT display{0, 0, 350, 190};
  Tc(tab, TCM_ADJUSTRECT, FALSE, LPARAM(&display));
  EXPECT_GT(display.top, r.bottom);  // the panel's inside is below the tabs
  EXPECT_TRUE(Tc(tab, TCM_DELETEITEM, 0));
  EXPECT_EQ(Tc(tab, TCM_GETCURSEL), 1);  // still "Log"
}

TEST_F(ControlsTest, OverflowingTabsGetAnUpDownThatScrollsThem) {
  HWND tab = Make(WC_TABCONTROLW, nullptr, TCS_FIXEDWIDTH, 131, {10, 10, 210, 120});
  Tc(tab, TCM_SETITEMSIZE, 0, MAKELPARAM(60, 20));
  Insert(tab, 0, u"One");
  Insert(tab, 1, u"Two");
  HWND updown = GetWindow(tab, GW_CHILD);
  EXPECT_TRUE(!updown || !(GetWindowLongW(updown, GWL_STYLE) & WS_VISIBLE));  // they fit
  for (int i = 2; i < 6; ++i) Insert(tab, i, u"More");
  updown = GetWindow(tab, GW_CHILD);
  ASSERT_NE(updown, nullptr);
  EXPECT_EQ(ClassOf(updown), u"msctls_updown32");
  EXPECT_TRUE(GetWindowLongW(updown, GWL_STYLE) & WS_VISIBLE);
  int low = -1, high = -1;
  Tc(updown, UDM_GETRANGE32, WPARAM(&low), LPARAM(&high));
  EXPECT_EQ(high, 5);
  RECT before{}, after{};
  Tc(tab, TCM_GETITEMRECT, 1, LPARAM(&before));
  EXPECT_EQ(before.right - before.left, 60);
  RECT u;
  GetClientRect(updown, &u);
  Click(updown, u.right - 3, u.bottom / 2);  // the right arrow
  Tc(tab, TCM_GETITEMRECT, 1, LPARAM(&after));
  EXPECT_EQ(after.left, before.left - 60);
  ShowWindow(parent_, SW_SHOW);
  UpdateWindow(parent_);
  Picture p(tab);
  EXPECT_EQ(p.At(100, 60), GetSysColor(COLOR_3DFACE));  // the panel
  EXPECT_TRUE(p.HasInk({5, 3, 120, 20}));                  // the tabs' texts
}

}  // namespace
}  // namespace controls_test
