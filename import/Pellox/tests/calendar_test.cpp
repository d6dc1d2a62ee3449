// The skinned date field: its short date by the user's locale, the pop-up calendar opened by a click
// and closed by a pick, a second click or the focus going elsewhere, the range it hands the
// calendar, and the button bitmaps the fields share.
#include <cstdlib>

#include "KxUICalenderCtrl.h"
#include "host_fixture.h"

namespace {

class CalendarTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    if (const char* lang = std::getenv("LANG")) savedLang = lang;
    setenv("LANG", "en_US.UTF-8", 1);
  }
  void TearDown() override {
    field.DestroyWindow();
    if (savedLang.empty()) unsetenv("LANG");
    else setenv("LANG", savedLang.c_str(), 1);
    HostTest::TearDown();
  }
  void Make(CKxUICalenderCtrl& f, CRect r) {
    HWND st = CreateWindowExW(0, WC_STATICW, u"", WS_CHILD | WS_VISIBLE | SS_NOTIFY, r.left, r.top, r.Width(),
                              r.Height(), host.m_hWnd, HMENU(8), nullptr, nullptr);
    ASSERT_TRUE(f.SubclassWindow(st));
  }
  void Click(CKxUICalenderCtrl& f, CPoint at) {
    f.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
    f.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
    Pump();
  }
  CPoint ButtonCentre(CKxUICalenderCtrl& f) { return f.GetButtonRect().CenterPoint(); }
  // What the calendar tells its parent when the user picks a day.
  void Pick(CKxUICalenderCtrl& f, const SYSTEMTIME& day) {
    CKxUIMonthCalCtrl& cal = f.GetCalendar();
    ASSERT_TRUE(cal.SetCurSel(&day));
    NMSELCHANGE nm{{cal.m_hWnd, 0, MCN_SELECT}, day, day};
    ::SendMessageW(::GetParent(cal.m_hWnd), WM_NOTIFY, 0, LPARAM(&nm));
    Pump();
  }
  std::string savedLang;
  CKxUICalenderCtrl field;
};

TEST_F(CalendarTest, ShortDateOfTheUsersLocale) {
  Make(field, CRect(10, 10, 150, 32));
  field.SetTime(CTime(2026, 3, 7, 12, 0, 0));
  struct {
    const char* lang;
    const char16_t* text;
  } cases[] = {{"en_US.UTF-8", u"3/7/2026"}, {"de_DE.UTF-8", u"07.03.2026"}, {"ja_JP.UTF-8", u"2026/03/07"}};
  for (const auto& c : cases) {
    setenv("LANG", c.lang, 1);
    EXPECT_EQ(std::u16string(static_cast<LPCWSTR>(field.GetDateString())), c.text) << c.lang;
  }
}

TEST_F(CalendarTest, APickSetsTheDateAndClosesTheCalendar) {
  Make(field, CRect(10, 10, 150, 32));
  field.SetTime(CTime(2026, 3, 7, 12, 0, 0));
  Click(field, ButtonCentre(field));
  ASSERT_TRUE(field.IsMonthCalenderCtrlShowed());
  CRect fieldRect, calRect;
  field.GetWindowRect(&fieldRect);
  field.GetCalendar().GetWindowRect(&calRect);
  EXPECT_EQ(calRect.TopLeft(), CPoint(fieldRect.left, fieldRect.bottom));  // right below the field
  SYSTEMTIME shown{};
  field.GetCalendar().GetCurSel(&shown);
  EXPECT_EQ(shown.wDay, 7);
  field.GetCalendar().SetFocus();
  Pump();
  Pick(field, SYSTEMTIME{2026, 3, 0, 20, 0, 0, 0, 0});
  EXPECT_FALSE(field.IsMonthCalenderCtrlShowed());
  EXPECT_EQ(field.GetTime().GetDay(), 20);
  EXPECT_EQ(::GetFocus(), field.m_hWnd);
  EXPECT_EQ(std::u16string(static_cast<LPCWSTR>(field.GetDateString())), u"3/20/2026");
}

TEST_F(CalendarTest, TheFocusElsewhereOrASecondClickClosesIt) {
  Make(field, CRect(10, 10, 150, 32));
  const CTime before(2026, 3, 7, 0, 0, 0);
  field.SetTime(before);
  Click(field, CPoint(10, 10));  // anywhere on the field
  ASSERT_TRUE(field.IsMonthCalenderCtrlShowed());
  field.GetCalendar().SetFocus();
  Pump();
  ::SetFocus(host.m_hWnd);
  Pump();
  EXPECT_FALSE(field.IsMonthCalenderCtrlShowed());
  EXPECT_EQ(field.GetTime(), before);
  Click(field, ButtonCentre(field));
  ASSERT_TRUE(field.IsMonthCalenderCtrlShowed());
  Click(field, ButtonCentre(field));
  EXPECT_FALSE(field.IsMonthCalenderCtrlShowed());
}

TEST_F(CalendarTest, TheRangeGoesToTheCalendar) {
  Make(field, CRect(10, 10, 150, 32));
  field.SetTime(CTime(2026, 3, 10, 0, 0, 0));
  field.SetRange(CTime(2026, 3, 5, 0, 0, 0), CTime(2026, 3, 15, 0, 0, 0));
  Click(field, ButtonCentre(field));
  ASSERT_TRUE(field.IsMonthCalenderCtrlShowed());
  SYSTEMTIME first{}, last{};
  EXPECT_EQ(field.GetCalendar().GetRange(&first, &last), GDTR_MIN | GDTR_MAX);
  EXPECT_EQ(first.wDay, 5);
  EXPECT_EQ(last.wDay, 15);
  const SYSTEMTIME outside{2026, 3, 0, 20, 0, 0, 0, 0};
  EXPECT_FALSE(field.GetCalendar().SetCurSel(&outside));  // a day outside cannot be picked
}

TEST_F(CalendarTest, FieldsShareTheirButtonUntilTheLastGoes) {
  Make(field, CRect(10, 10, 20, 20));  // smaller than the button: it grows
  CRect client;
  field.GetClientRect(&client);
  EXPECT_GE(client.Width(), 17);
  EXPECT_GE(client.Height(), 17);
  {
    CKxUICalenderCtrl second;
    Make(second, CRect(10, 50, 150, 72));
    ASSERT_NE(CKxUICalenderCtrl::GetSharedButtonBitmap(0)->m_hObject, nullptr);
  }
  // The second field's end leaves the first its button.
  EXPECT_NE(CKxUICalenderCtrl::GetSharedButtonBitmap(0)->m_hObject, nullptr);
  field.SetTime(CTime(2026, 3, 7, 0, 0, 0));
  field.MoveWindow(10, 10, 140, 22);
  HostTest::Paint(field);
  CBitmap normal;
  normal.LoadBitmap(609);
  Picture p(field.m_hWnd, PW_CLIENTONLY);
  const CRect strip = field.GetButtonRect();
  EXPECT_TRUE(Near(p.At(strip.left + 8, strip.top + 10), BitmapPixel(HBITMAP(normal.m_hObject), 8, 8), 24));
  field.DestroyWindow();
  EXPECT_EQ(CKxUICalenderCtrl::GetSharedButtonBitmap(0)->m_hObject, nullptr);
}

}  // namespace
