// SysMonthCal32: the selected day, the range it stays in, its minimum size, and a click on a day
// telling MCN_SELCHANGE then MCN_SELECT.
#include "controls_fixture.h"

namespace controls_test {
namespace {

SYSTEMTIME Day(int y, int m, int d) {
  SYSTEMTIME st{};
  st.wYear = WORD(y);
  st.wMonth = WORD(m);
  st.wDay = WORD(d);
  return st;
}

TEST_F(ControlsTest, MonthCalendarsSelectDaysWithinTheirRange) {
  HWND cal = Make(MONTHCAL_CLASSW, nullptr, 0, 160, {10, 10, 250, 210});
  RECT need{};
  ASSERT_TRUE(SendMessageW(cal, MCM_GETMINREQRECT, 0, LPARAM(&need)));
  EXPECT_GT(need.right, 7 * 12);
  EXPECT_GT(need.bottom, 8 * 10);
  SYSTEMTIME day = Day(2026, 12, 15);
  ASSERT_TRUE(SendMessageW(cal, MCM_SETCURSEL, 0, LPARAM(&day)));
  SYSTEMTIME got{};
  SendMessageW(cal, MCM_GETCURSEL, 0, LPARAM(&got));
  EXPECT_EQ(got.wYear, 2026);
  EXPECT_EQ(got.wMonth, 12);
  EXPECT_EQ(got.wDay, 15);
  EXPECT_EQ(got.wDayOfWeek, 2);  // a Tuesday
  SYSTEMTIME bad = Day(2026, 13, 1);
  EXPECT_FALSE(SendMessageW(cal, MCM_SETCURSEL, 0, LPARAM(&bad)));
  SYSTEMTIME range[2] = {Day(2026, 12, 1), Day(2026, 12, 20)};
  ASSERT_TRUE(SendMessageW(cal, MCM_SETRANGE, GDTR_MIN | GDTR_MAX, LPARAM(range)));
  SYSTEMTIME outside = Day(2026, 12, 24);
  EXPECT_FALSE(SendMessageW(cal, MCM_SETCURSEL, 0, LPARAM(&outside)));
  SYSTEMTIME back[2] = {};
  EXPECT_EQ(SendMessageW(cal, MCM_GETRANGE, 0, LPARAM(back)), LRESULT(GDTR_MIN | GDTR_MAX));
  EXPECT_EQ(back[1].wDay, 20);
  // December 2026 starts on a Tuesday: its 1st is the third cell of the first row. A click there.
  std::vector<WORD> selected;
  parentLog.answer = [&](NMHDR* nm) -> LRESULT {
    if (nm->code == MCN_SELECT) selected.push_back(reinterpret_cast<NMSELCHANGE*>(nm)->stSelStart.wDay);
    return 0;
  };
  const int w = (need.right - 8) / 7, h = (need.bottom - 8) / 8;
  Click(cal, 4 + 2 * w + w / 2, 2 * h + 4 + h / 2);
  Click(cal, 4 + 3 * w + w / 2, 2 * h + 4 + 3 * h + h / 2);  // the 23rd: outside the range
  EXPECT_EQ(selected, std::vector<WORD>{1});
  EXPECT_EQ(parentLog.Take(), (std::vector<std::string>{Notified(160, MCN_SELCHANGE), Notified(160, MCN_SELECT)}));
  parentLog.answer = nullptr;
  ShowWindow(parent_, SW_SHOW);
  UpdateWindow(parent_);
  Picture p(cal);
  EXPECT_EQ(p.At(4 + 2 * w + 2, 2 * h + 4 + 2), GetSysColor(COLOR_HIGHLIGHT));  // the selected 1st
  EXPECT_EQ(p.At(w + 10, 3), GetSysColor(COLOR_ACTIVECAPTION));                 // the title
}

}  // namespace
}  // namespace controls_test
