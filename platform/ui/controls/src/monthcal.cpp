// SysMonthCal32: a month's days under a title with arrows to the months before and after; a click
// on a day selects it (MCN_SELCHANGE, then MCN_SELECT), within the range the program sets.
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>

#include "control.h"

namespace jov::controls {

namespace {

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
int64_t DaysOf(int y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}
SYSTEMTIME DateOf(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = int(doy - (153 * mp + 2) / 5 + 1), m = int(mp < 10 ? mp + 3 : mp - 9);
  const int y = int(yoe + era * 400 + (m <= 2));
  SYSTEMTIME st{};
  st.wYear = WORD(y);
  st.wMonth = WORD(m);
  st.wDay = WORD(d);
  st.wDayOfWeek = WORD(((days - 719468) % 7 + 11) % 7);  // 1970-01-01 was a Thursday
  return st;
}
int64_t DaysOf(const SYSTEMTIME& st) { return DaysOf(st.wYear, st.wMonth, st.wDay); }

class MonthCal : public Control {
 public:
  using Control::Control;

  LRESULT Proc(UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case WM_CREATE: {
        // Today, by the local clock.
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        selected_ = DaysOf(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
        shown_ = DateOf(selected_);
        return 0;
      }
      case MCM_GETCURSEL:
        if (auto* out = reinterpret_cast<SYSTEMTIME*>(lParam)) *out = DateOf(selected_);
        return TRUE;
      case MCM_SETCURSEL: {
        const auto* in = reinterpret_cast<const SYSTEMTIME*>(lParam);
        if (!in || in->wMonth < 1 || in->wMonth > 12 || in->wDay < 1 || in->wDay > 31) return FALSE;
        const int64_t day = DaysOf(*in);
        if (day < min_ || day > max_) return FALSE;
        selected_ = day;
        shown_ = DateOf(day);
        Redraw();
        return TRUE;
      }
      case MCM_SETRANGE: {
        const auto* in = reinterpret_cast<const SYSTEMTIME*>(lParam);
        if (!in) return FALSE;
        min_ = (wParam & GDTR_MIN) ? DaysOf(in[0]) : INT64_MIN / 2;
        max_ = (wParam & GDTR_MAX) ? DaysOf(in[1]) : INT64_MAX / 2;
        selected_ = std::clamp(selected_, min_, std::max(min_, max_));
        Redraw();
        return TRUE;
      }
      case MCM_GETRANGE: {
        auto* out = reinterpret_cast<SYSTEMTIME*>(lParam);
        WPARAM flags = 0;
        if (min_ > INT64_MIN / 2) {
          flags |= GDTR_MIN;
          if (out) out[0] = DateOf(min_);
        }
        if (max_ < INT64_MAX / 2) {
          flags |= GDTR_MAX;
          if (out) out[1] = DateOf(max_);
        }
        return LRESULT(flags);
      }
      case MCM_GETMINREQRECT:
        if (auto* r = reinterpret_cast<RECT*>(lParam)) *r = {0, 0, 7 * CellWidth() + 8, 8 * CellHeight() + 8};
        return TRUE;
      case WM_GETDLGCODE: return DLGC_WANTARROWS;
      case WM_LBUTTONDOWN: {
        SetFocus(hwnd_);
        const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        if (p.y < CellHeight()) {
          // The title's arrows: the month before at the left, after at the right.
          if (p.x < CellWidth()) Month(-1);
          else if (p.x >= 6 * CellWidth() + 8) Month(1);
          return 0;
        }
        const int row = (p.y - 2 * CellHeight() - 4) / CellHeight(), col = (p.x - 4) / CellWidth();
        if (row < 0 || row > 5 || col < 0 || col > 6 || p.y < 2 * CellHeight() + 4) return 0;
        const int64_t day = FirstCell() + row * 7 + col;
        if (day < min_ || day > max_) return 0;
        selected_ = day;
        shown_ = DateOf(day);
        Redraw();
        NMSELCHANGE nm{{}, DateOf(day), DateOf(day)};
        Notify(&nm.nmhdr, MCN_SELCHANGE);
        Notify(&nm.nmhdr, MCN_SELECT);
        return 0;
      }
    }
    return Control::Proc(message, wParam, lParam);
  }

 private:
  int CellWidth() const {
    HDC dc = GetDC(hwnd_);
    HGDIOBJ old = SelectObject(dc, Font());
    SIZE sz{};
    GetTextExtentPoint32W(dc, u"00", 2, &sz);
    SelectObject(dc, old);
    ReleaseDC(hwnd_, dc);
    return sz.cx + 10;
  }
  int CellHeight() const { return FontHeight() + 4; }
  // The day in the grid's first cell: the Sunday on or before the shown month's first day.
  int64_t FirstCell() const {
    const int64_t first = DaysOf(shown_.wYear, shown_.wMonth, 1);
    return first - DateOf(first).wDayOfWeek;
  }
  void Month(int delta) {
    int m = shown_.wMonth + delta, y = shown_.wYear;
    if (m < 1) m = 12, --y;
    if (m > 12) m = 1, ++y;
    shown_ = DateOf(DaysOf(y, m, 1));
    Redraw();
  }
  void Draw(HDC dc) override {
    const RECT c = Client();
    FillRect(dc, &c, GetSysColorBrush(COLOR_WINDOW));
    const int w = CellWidth(), h = CellHeight();
    HGDIOBJ oldFont = SelectObject(dc, Font());
    SetBkMode(dc, TRANSPARENT);
    RECT title{0, 0, 7 * w + 8, h};
    FillRect(dc, &title, GetSysColorBrush(COLOR_ACTIVECAPTION));
    SetTextColor(dc, GetSysColor(COLOR_CAPTIONTEXT));
    static const char16_t* months[] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                       u"July",    u"August",   u"September", u"October", u"November", u"December"};
    const std::string year = std::to_string(shown_.wYear);
    std::u16string heading = std::u16string(months[shown_.wMonth - 1]) + u" " + std::u16string(year.begin(), year.end());
    DrawTextW(dc, heading.data(), int(heading.size()), &title, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    DrawArrow(dc, {0, 0, w, h}, 2, true);
    DrawArrow(dc, {6 * w + 8, 0, 7 * w + 8, h}, 3, true);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    static const char16_t* names[] = {u"S", u"M", u"T", u"W", u"T", u"F", u"S"};
    for (int d = 0; d < 7; ++d) {
      RECT cell{4 + d * w, h, 4 + (d + 1) * w, 2 * h};
      std::u16string n = names[d];
      DrawTextW(dc, n.data(), 1, &cell, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    RECT rule{4, 2 * h + 1, 4 + 7 * w, 2 * h + 2};
    FillRect(dc, &rule, GetSysColorBrush(COLOR_BTNSHADOW));
    const int64_t first = FirstCell();
    for (int i = 0; i < 42; ++i) {
      const int64_t day = first + i;
      const SYSTEMTIME st = DateOf(day);
      RECT cell{4 + (i % 7) * w, 2 * h + 4 + (i / 7) * h, 4 + (i % 7 + 1) * w, 2 * h + 4 + (i / 7 + 1) * h};
      const bool inMonth = st.wMonth == shown_.wMonth;
      COLORREF ink = GetSysColor(inMonth && day >= min_ && day <= max_ ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
      if (day == selected_) {
        FillRect(dc, &cell, GetSysColorBrush(COLOR_HIGHLIGHT));
        ink = GetSysColor(COLOR_HIGHLIGHTTEXT);
      }
      SetTextColor(dc, ink);
      const std::string digits = std::to_string(st.wDay);
      std::u16string text(digits.begin(), digits.end());
      DrawTextW(dc, text.data(), int(text.size()), &cell, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    SelectObject(dc, oldFont);
  }

  int64_t selected_ = 0, min_ = INT64_MIN / 2, max_ = INT64_MAX / 2;
  SYSTEMTIME shown_{};
};

}  // namespace

void RegisterMonthCal() { RegisterControlClass(MONTHCAL_CLASSW, ClassProc<MonthCal>, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW); }

}  // namespace jov::controls
