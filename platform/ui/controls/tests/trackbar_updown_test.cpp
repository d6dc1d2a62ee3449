// Track bar and up-down control: their ranges and positions, keys and clicks told to the parent,
// custom drawing of the track bar's parts, UDN_DELTAPOS before the change, wrapping and the buddy.
#include "controls_fixture.h"

namespace controls_test {
namespace {

TEST_F(ControlsTest, TrackBarsMoveThroughTheirRange) {
  HWND tb = Make(TRACKBAR_CLASSW, nullptr, TBS_HORZ | TBS_AUTOTICKS, 110, {10, 10, 230, 40});
  const struct {
    UINT message;
    WPARAM w;
    LPARAM l;
    UINT query;
    LRESULT result;
  } cases[] = {
      {TBM_SETRANGE, TRUE, MAKELPARAM(10, 50), TBM_GETRANGEMAX, 50},
      {TBM_SETPOS, TRUE, 5, TBM_GETPOS, 10},    // below the range
      {TBM_SETPOS, TRUE, 30, TBM_GETPOS, 30},
      {TBM_SETRANGEMAX, TRUE, 20, TBM_GETPOS, 20},  // the position follows a smaller range
      {TBM_SETRANGEMIN, TRUE, 0, TBM_GETRANGEMIN, 0},
      {TBM_SETPAGESIZE, 0, 5, TBM_GETPAGESIZE, 5},
  };
  for (const auto& c : cases) {
    SendMessageW(tb, c.message, c.w, c.l);
    EXPECT_EQ(SendMessageW(tb, c.query, 0, 0), c.result) << c.message;
  }
  RECT channel{}, thumb{};
  SendMessageW(tb, TBM_GETCHANNELRECT, 0, LPARAM(&channel));
  SendMessageW(tb, TBM_GETTHUMBRECT, 0, LPARAM(&thumb));
  EXPECT_EQ((thumb.left + thumb.right) / 2, channel.right);  // at the end of the range
  SetFocus(tb);
  parentLog.Take();
  Key(VK_LEFT);
  Key(VK_HOME);
  EXPECT_EQ(SendMessageW(tb, TBM_GETPOS, 0, 0), 0);
  Click(tb, channel.right - 2, channel.top + 2);  // right of the thumb: a page on
  EXPECT_EQ(SendMessageW(tb, TBM_GETPOS, 0, 0), 5);
  EXPECT_EQ(parentLog.Take(), (std::vector<std::string>{"hscroll 0:0", "hscroll 8:0", "hscroll 6:0", "hscroll 8:0",
                                                        "hscroll 3:0", "hscroll 8:0"}));
  // Dragging the thumb tracks, then sets the position.
  SendMessageW(tb, TBM_GETTHUMBRECT, 0, LPARAM(&thumb));
  SendMessageW(tb, WM_LBUTTONDOWN, MK_LBUTTON, At(thumb.left + 2, thumb.top + 2));
  SendMessageW(tb, WM_MOUSEMOVE, MK_LBUTTON, At(channel.left + (channel.right - channel.left) / 2, thumb.top + 2));
  SendMessageW(tb, WM_LBUTTONUP, 0, At(channel.left + (channel.right - channel.left) / 2, thumb.top + 2));
  EXPECT_EQ(SendMessageW(tb, TBM_GETPOS, 0, 0), 10);
  EXPECT_EQ(parentLog.Take(), (std::vector<std::string>{"hscroll 5:10", "hscroll 4:10", "hscroll 8:0"}));
  // Custom drawing: the parent hears of the channel, the tics and the thumb, and may draw one.
  std::vector<DWORD_PTR> parts;
  parentLog.answer = [&](NMHDR* nm) -> LRESULT {
    auto* cd = reinterpret_cast<NMCUSTOMDRAW*>(nm);
    if (nm->code != NM_CUSTOMDRAW) return 0;
    if (cd->dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
    parts.push_back(cd->dwItemSpec);
    if (cd->dwItemSpec != TBCD_THUMB) return CDRF_DODEFAULT;
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    FillRect(cd->hdc, &cd->rc, red);
    DeleteObject(red);
    return CDRF_SKIPDEFAULT;
  };
  SendMessageW(tb, TBM_SETTICFREQ, 5, 0);
  EXPECT_EQ(SendMessageW(tb, TBM_GETNUMTICS, 0, 0), 5);  // 0, 5, 10, 15 and 20
  EXPECT_EQ(SendMessageW(tb, TBM_GETTICPOS, 1, 0), (channel.left + channel.right) / 2);  // the tic at 10
  EXPECT_EQ(SendMessageW(tb, TBM_GETTICPOS, 3, 0), -1);  // the end has none
  ShowWindow(parent_, SW_SHOW);
  UpdateWindow(parent_);
  EXPECT_EQ(parts, (std::vector<DWORD_PTR>{TBCD_CHANNEL, TBCD_TICS, TBCD_THUMB}));
  Picture p(tb);
  EXPECT_EQ(p.At((channel.left + channel.right) / 2, thumb.top + 4), RGB(255, 0, 0));  // the thumb, at 10 of 20
  EXPECT_TRUE(p.HasInk({channel.left - 1, thumb.bottom + 1, channel.left + 2, thumb.bottom + 5}));  // the first tic
  parentLog.answer = nullptr;
  // Without ticks, no tics stage.
  HWND plain = Make(TRACKBAR_CLASSW, nullptr, TBS_NOTICKS, 111, {10, 50, 230, 80});
  parts.clear();
  parentLog.answer = [&](NMHDR* nm) -> LRESULT {
    auto* cd = reinterpret_cast<NMCUSTOMDRAW*>(nm);
    if (cd->dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
    parts.push_back(cd->dwItemSpec);
    return CDRF_DODEFAULT;
  };
  UpdateWindow(plain);
  EXPECT_EQ(parts, (std::vector<DWORD_PTR>{TBCD_CHANNEL, TBCD_THUMB}));
  parentLog.answer = nullptr;
}

TEST_F(ControlsTest, TrackBarStylesAndDrawStages) {
  // Without TBS_AUTOTICKS only the ends carry tics, whatever the frequency.
  HWND ends = Make(TRACKBAR_CLASSW, nullptr, 0, 112, {10, 10, 230, 40});
  SendMessageW(ends, TBM_SETRANGE, FALSE, MAKELPARAM(0, 20));
  SendMessageW(ends, TBM_SETTICFREQ, 5, 0);
  EXPECT_EQ(SendMessageW(ends, TBM_GETNUMTICS, 0, 0), 2);
  EXPECT_EQ(SendMessageW(ends, TBM_GETTICPOS, 0, 0), -1);
  // A selection range shows in the wider channel of TBS_ENABLESELRANGE.
  HWND sel = Make(TRACKBAR_CLASSW, nullptr, TBS_ENABLESELRANGE | TBS_NOTICKS, 113, {10, 50, 230, 80});
  SendMessageW(sel, TBM_SETRANGE, FALSE, MAKELPARAM(0, 100));
  SendMessageW(sel, TBM_SETSEL, TRUE, MAKELPARAM(20, 60));
  EXPECT_EQ(SendMessageW(sel, TBM_GETSELSTART, 0, 0), 20);
  EXPECT_EQ(SendMessageW(sel, TBM_GETSELEND, 0, 0), 60);
  SendMessageW(sel, TBM_SETPOS, TRUE, 100);
  RECT channel{};
  SendMessageW(sel, TBM_GETCHANNELRECT, 0, LPARAM(&channel));
  EXPECT_EQ(channel.bottom - channel.top, 8);
  // The stages a parent asks for: erase stages, the parts' post-paint and the control's post-paint.
  std::vector<std::pair<DWORD, DWORD_PTR>> stages;
  parentLog.answer = [&](NMHDR* nm) -> LRESULT {
    auto* cd = reinterpret_cast<NMCUSTOMDRAW*>(nm);
    if (nm->code != NM_CUSTOMDRAW || nm->hwndFrom != sel) return 0;
    stages.emplace_back(cd->dwDrawStage, cd->dwItemSpec);
    if (cd->dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT | CDRF_NOTIFYPOSTERASE;
    return cd->dwDrawStage == CDDS_ITEMPREPAINT && cd->dwItemSpec == TBCD_CHANNEL ? CDRF_NOTIFYPOSTPAINT : 0;
  };
  ShowWindow(parent_, SW_SHOW);
  UpdateWindow(parent_);
  parentLog.answer = nullptr;
  EXPECT_EQ(stages, (std::vector<std::pair<DWORD, DWORD_PTR>>{{CDDS_PREPAINT, 0},
                                                              {CDDS_PREERASE, 0},
                                                              {CDDS_POSTERASE, 0},
                                                              {CDDS_ITEMPREPAINT, TBCD_CHANNEL},
                                                              {CDDS_ITEMPOSTPAINT, TBCD_CHANNEL},
                                                              {CDDS_ITEMPREPAINT, TBCD_THUMB},
                                                              {CDDS_POSTPAINT, 0}}));
  Picture p(sel);
  EXPECT_EQ(p.At(channel.left + (channel.right - channel.left) * 40 / 100, (channel.top + channel.bottom) / 2),
            GetSysColor(COLOR_HIGHLIGHT));
  EXPECT_NE(p.At(channel.left + (channel.right - channel.left) * 80 / 100, (channel.top + channel.bottom) / 2),
            GetSysColor(COLOR_HIGHLIGHT));
}

TEST_F(ControlsTest, UpDownControlsStepTheirBuddy) {
  HWND buddy = Make(WC_EDITW, u"", 0, 120, {10, 10, 110, 30});
  HWND ud = Make(UPDOWN_CLASSW, nullptr, UDS_AUTOBUDDY | UDS_ALIGNRIGHT | UDS_SETBUDDYINT | UDS_ARROWKEYS, 121,
                 {0, 0, 16, 20});
  EXPECT_EQ(HWND(SendMessageW(ud, UDM_GETBUDDY, 0, 0)), buddy);
  RECT b, u;
  GetWindowRect(buddy, &b);
  GetWindowRect(ud, &u);
  EXPECT_EQ(u.right, b.right + 16);  // at the buddy's right, which gave up the room
  EXPECT_EQ(u.left, b.right);
  // The default range runs from 100 down to 0.
  EXPECT_EQ(SendMessageW(ud, UDM_GETRANGE, 0, 0), MAKELRESULT(0, 100));
  SendMessageW(ud, UDM_SETRANGE32, 0, 5);
  int low = -1, high = -1;
  SendMessageW(ud, UDM_GETRANGE32, WPARAM(&low), LPARAM(&high));
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 5);
  EXPECT_EQ(SendMessageW(ud, UDM_SETPOS32, 0, 9), 0);
  BOOL error = TRUE;
  EXPECT_EQ(SendMessageW(ud, UDM_GETPOS32, 0, LPARAM(&error)), 5);  // clamped
  EXPECT_FALSE(error);
  WCHAR text[8] = {};
  GetWindowTextW(buddy, text, 8);
  EXPECT_EQ(std::u16string(text), u"5");
  // The upper arrow steps up; the parent hears UDN_DELTAPOS, then the scroll; it may refuse.
  parentLog.Take();
  std::vector<std::pair<int, int>> deltas;
  parentLog.answer = [&](NMHDR* nm) -> LRESULT {
    auto* ud = reinterpret_cast<NMUPDOWN*>(nm);
    deltas.push_back({ud->iPos, ud->iDelta});
    return ud->iPos == 3;  // refuses steps from 3
  };
  Click(ud, 8, 15);  // the lower arrow
  Click(ud, 8, 15);
  Click(ud, 8, 15);
  EXPECT_EQ(SendMessageW(ud, UDM_GETPOS32, 0, 0), 3);
  EXPECT_EQ(deltas, (std::vector<std::pair<int, int>>{{5, -1}, {4, -1}, {3, -1}}));
  // The buddy's new number is an edit's change of its own.
  const std::vector<std::string> step = {Notified(121, UDN_DELTAPOS), Command(120, EN_UPDATE), Command(120, EN_CHANGE)};
  EXPECT_EQ(parentLog.Take(), (std::vector<std::string>{step[0], step[1], step[2], "vscroll 4:4", "vscroll 8:4",
                                                        step[0], step[1], step[2], "vscroll 4:3", "vscroll 8:3",
                                                        step[0], "vscroll 8:3"}));
  parentLog.answer = nullptr;
  // Wrapping past the ends with UDS_WRAP; arrow keys with UDS_ARROWKEYS.
  SetWindowLongW(ud, GWL_STYLE, GetWindowLongW(ud, GWL_STYLE) | UDS_WRAP);
  SendMessageW(ud, UDM_SETPOS32, 0, 5);
  Click(ud, 8, 3);
  EXPECT_EQ(SendMessageW(ud, UDM_GETPOS32, 0, 0), 0);
  SetFocus(ud);
  Key(VK_DOWN);
  EXPECT_EQ(SendMessageW(ud, UDM_GETPOS32, 0, 0), 5);
  GetWindowTextW(buddy, text, 8);
  EXPECT_EQ(std::u16string(text), u"5");
  ShowWindow(parent_, SW_SHOW);
  UpdateWindow(parent_);
  Picture p(ud);
  EXPECT_EQ(p.At(0, 0), GetSysColor(COLOR_BTNHIGHLIGHT));
  EXPECT_TRUE(p.HasInk({4, 2, 12, 9}));  // the upper arrow
}

}  // namespace
}  // namespace controls_test
