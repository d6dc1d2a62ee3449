// The skinned date field and its pop-up month calendar.
//
// The button bitmaps are shared by all date fields of the process. They are counted: loaded by the
// first field that gets a window and deleted when the last such field is destroyed, so that one field
// going does not take the button image of another on the same dialog.
#include "KxUICalenderCtrl.h"

#include <algorithm>

#include "KxUIFont.h"
#include "win32/locale.h"

namespace {

constexpr UINT kButtonBitmaps[4] = {609, 611, 610, 612};  // normal, pressed, hover, disabled
constexpr int kDateMax = 40;

}  // namespace

// ---- CKxUIMonthCalCtrl ----------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CKxUIMonthCalCtrl, CMonthCalCtrl)
  ON_WM_KILLFOCUS()
  ON_WM_DESTROY()
  ON_NOTIFY_REFLECT(MCN_SELECT, OnSelect)
END_MESSAGE_MAP()

CWnd* CKxUIMonthCalCtrl::GetOwnerOrParent() const {
  if (m_hOwner && ::IsWindow(m_hOwner)) return CWnd::FromHandle(m_hOwner);
  return GetParent();
}

void CKxUIMonthCalCtrl::OnSelect(NMHDR*, LRESULT* result) {
  if (CWnd* owner = GetOwnerOrParent()) {
    owner->SendMessage(CKxUICalenderCtrl::WM_KXUI_CALSELECT, 0, 0);
    owner->SetFocus();
  }
  *result = 0;
}

void CKxUIMonthCalCtrl::OnKillFocus(CWnd*) {
  Default();
  PostMessage(WM_CLOSE);
}

void CKxUIMonthCalCtrl::OnDestroy() {
  if (CWnd* owner = GetOwnerOrParent()) owner->SetFocus();
  CMonthCalCtrl::OnDestroy();
}

// ---- CKxUICalenderCtrl ----------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CKxUICalenderCtrl, CStatic)

CBitmap CKxUICalenderCtrl::m_bmpButton[4];
CSize CKxUICalenderCtrl::m_szButton;
int CKxUICalenderCtrl::m_nLiving = 0;

BEGIN_MESSAGE_MAP(CKxUICalenderCtrl, CStatic)
  ON_MESSAGE(WM_KXUI_CALSELECT, OnCalSelect)
  ON_WM_ERASEBKGND()
  ON_WM_PAINT()
  ON_WM_CREATE()
  ON_WM_DESTROY()
  ON_WM_NCDESTROY()
  ON_WM_LBUTTONDOWN()
  ON_WM_SETFOCUS()
  ON_WM_KILLFOCUS()
  ON_WM_MOUSEMOVE()
  ON_WM_LBUTTONUP()
  ON_WM_MOUSEHOVER()
  ON_WM_MOUSELEAVE()
END_MESSAGE_MAP()

CKxUICalenderCtrl::CKxUICalenderCtrl() : m_time(CTime::GetCurrentTime()) {}

CKxUICalenderCtrl::~CKxUICalenderCtrl() {
  if (m_calendar.m_hWnd) m_calendar.DestroyWindow();
  m_painter.UninstallCustomNCPainter();
  DestroyWindow();
  Release();
}

void CKxUICalenderCtrl::SetTime(const CTime& time) {
  if (time == m_time) return;
  m_time = time;
  if (m_hWnd) Invalidate(TRUE);
}

void CKxUICalenderCtrl::SetRange(const CTime& min, const CTime& max) {
  m_timeMin = min;
  m_timeMax = max;
  m_bRange = TRUE;
}

BOOL CKxUICalenderCtrl::EnableWindow(BOOL enable) {
  const BOOL result = CStatic::EnableWindow(enable);
  Invalidate(TRUE);
  return result;
}

void CKxUICalenderCtrl::Attach() {
  if (!m_bCounted) {
    m_bCounted = true;
    ++m_nLiving;
  }
}

BOOL CKxUICalenderCtrl::LoadButtonImage() {
  BOOL ok = TRUE;
  for (int i = 0; i < 4; ++i) {
    if (m_bmpButton[i].m_hObject) continue;
    if (!m_bmpButton[i].LoadBitmap(kButtonBitmaps[i])) {
      ok = FALSE;
      continue;
    }
    if (i == 0) {
      BITMAP bm{};
      m_bmpButton[0].GetBitmap(&bm);
      m_szButton = CSize(bm.bmWidth, bm.bmHeight);
    }
  }
  return ok;
}

void CKxUICalenderCtrl::DestroyButtonImage() {
  for (CBitmap& bitmap : m_bmpButton) bitmap.DeleteObject();
}

int CKxUICalenderCtrl::OnCreate(LPCREATESTRUCTW cs) {
  if (CStatic::OnCreate(cs) == -1) return -1;
  m_painter.InstallCustomNCPainter(this);
  Attach();
  return LoadButtonImage() ? 0 : -1;
}

void CKxUICalenderCtrl::PreSubclassWindow() {
  CStatic::PreSubclassWindow();
  m_painter.InstallCustomNCPainter(this);
  Attach();
  LoadButtonImage();
  CRect client;
  GetClientRect(&client);
  if (client.Width() < m_szButton.cx || client.Height() < m_szButton.cy) {
    CRect window;
    GetWindowRect(&window);
    SetWindowPos(nullptr, 0, 0, window.Width() + std::max(0, int(m_szButton.cx) - client.Width()),
                 window.Height() + std::max(0, int(m_szButton.cy) - client.Height()), SWP_NOMOVE | SWP_NOZORDER);
  }
}

void CKxUICalenderCtrl::Release() {
  if (!m_bCounted) return;
  m_bCounted = false;
  if (--m_nLiving == 0) DestroyButtonImage();
}

void CKxUICalenderCtrl::OnDestroy() {
  Release();
  CStatic::OnDestroy();
}

void CKxUICalenderCtrl::OnNcDestroy() {
  Release();
  CStatic::OnNcDestroy();
}

BOOL CKxUICalenderCtrl::IsFocused() const {
  HWND focus = ::GetFocus();
  return focus && (focus == m_hWnd || focus == m_calendar.m_hWnd);
}

CRect CKxUICalenderCtrl::GetButtonRect() const {
  CRect client;
  GetClientRect(&client);
  return CRect(client.right - m_szButton.cx, client.top, client.right, client.bottom);
}

CRect CKxUICalenderCtrl::GetTextRect() const {
  CRect client;
  GetClientRect(&client);
  return CRect(client.left + 2, client.top, client.right - m_szButton.cx - 2, client.bottom);
}

BOOL CKxUICalenderCtrl::HitTestButton(const CPoint& point) const { return GetButtonRect().PtInRect(point); }

void CKxUICalenderCtrl::SetButtonImage(ButtonImage image) {
  if (image == m_buttonImage) return;
  m_buttonImage = image;
  const CRect strip = GetButtonRect();
  InvalidateRect(&strip, TRUE);
}

CBitmap* CKxUICalenderCtrl::GetCurrentBitmap() {
  CBitmap* bitmap = &m_bmpButton[IsWindowEnabled() ? int(m_buttonImage) : 3];
  return bitmap->m_hObject ? bitmap : nullptr;
}

CString CKxUICalenderCtrl::GetDateString() const {
  struct tm local {};
  if (!m_time.GetLocalTm(&local)) return CString();
  const SYSTEMTIME day{WORD(local.tm_year + 1900), WORD(local.tm_mon + 1), WORD(local.tm_wday), WORD(local.tm_mday),
                       WORD(local.tm_hour), WORD(local.tm_min), WORD(local.tm_sec), 0};
  WCHAR text[kDateMax] = {};
  if (!GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &day, nullptr, text, kDateMax)) return CString();
  return CString(text);
}

BOOL CKxUICalenderCtrl::OnEraseBkgnd(CDC* dc) {
  CRect client;
  GetClientRect(&client);
  dc->FillSolidRect(&client, !IsWindowEnabled() ? RGB(0x55, 0x55, 0x55) : IsFocused() ? RGB(0x6E, 0x6E, 0x6E)
                                                                                      : RGB(0x4E, 0x4E, 0x4E));
  return TRUE;
}

void CKxUICalenderCtrl::OnPaint() {
  CPaintDC dc(this);
  dc.SetBkMode(TRANSPARENT);
  if (CBitmap* bitmap = GetCurrentBitmap()) {
    const CRect strip = GetButtonRect();
    CDC memory;
    memory.CreateCompatibleDC(&dc);
    CBitmap* old = memory.SelectObject(bitmap);
    dc.StretchBlt(strip.left, strip.top, strip.Width(), strip.Height(), &memory, 0, 0, m_szButton.cx, m_szButton.cy,
                  SRCCOPY);
    memory.SelectObject(old);
  }
  CFont* old = dc.SelectObject(CKxUIFont::GetDefaultFont(CKxUIFont::FONT_3));
  dc.SetTextColor(IsWindowEnabled() ? RGB(255, 255, 255) : RGB(0x8E, 0x8E, 0x8E));
  CRect text = GetTextRect();
  dc.DrawText(GetDateString(), &text, DT_SINGLELINE | DT_VCENTER);
  dc.SelectObject(old);
}

BOOL CKxUICalenderCtrl::CreateMonthCalenderCtrl() {
  CWnd* parent = GetParent();
  if (!parent) return FALSE;
  CRect r;
  GetWindowRect(&r);
  r.top = r.bottom;
  r.bottom = r.top + 100;
  if (!m_calendar.CreateEx(0, MONTHCAL_CLASSW, nullptr, WS_POPUP | WS_BORDER, r, parent, 0)) return FALSE;
  m_calendar.SetOwner(this);
  m_calendar.SizeMinReq(TRUE);
  struct tm local {};
  m_time.GetLocalTm(&local);
  const SYSTEMTIME day{WORD(local.tm_year + 1900), WORD(local.tm_mon + 1), 0, WORD(local.tm_mday), 0, 0, 0, 0};
  if (m_bRange) {
    struct tm lo {}, hi {};
    m_timeMin.GetLocalTm(&lo);
    m_timeMax.GetLocalTm(&hi);
    const SYSTEMTIME first{WORD(lo.tm_year + 1900), WORD(lo.tm_mon + 1), 0, WORD(lo.tm_mday), 0, 0, 0, 0};
    const SYSTEMTIME last{WORD(hi.tm_year + 1900), WORD(hi.tm_mon + 1), 0, WORD(hi.tm_mday), 0, 0, 0, 0};
    m_calendar.SetRange(&first, &last);
  }
  m_calendar.SetCurSel(&day);
  m_calendar.SetWindowPos(nullptr, r.left, r.top, 0, 0, SWP_NOZORDER | SWP_NOSIZE | SWP_SHOWWINDOW);
  return TRUE;
}

void CKxUICalenderCtrl::DestroyMonthCalenderCtrl() {
  if (IsMonthCalenderCtrlShowed()) m_calendar.PostMessage(WM_CLOSE);
}

LRESULT CKxUICalenderCtrl::OnCalSelect(WPARAM, LPARAM) {
  SYSTEMTIME day{};
  if (IsMonthCalenderCtrlShowed() && m_calendar.GetCurSel(&day)) {
    m_time = CTime(day.wYear, day.wMonth, day.wDay, 0, 0, 0);
    Invalidate(TRUE);
  }
  return 1;
}

void CKxUICalenderCtrl::OnLButtonDown(UINT, CPoint point) {
  if (::GetFocus() != m_hWnd) SetFocus();
  if (HitTestButton(point)) {
    SetCapture();
    SetButtonImage(BUTTON_PRESSED);
  }
  if (IsMonthCalenderCtrlShowed()) DestroyMonthCalenderCtrl();
  else CreateMonthCalenderCtrl();
  Default();
}

void CKxUICalenderCtrl::OnLButtonUp(UINT, CPoint) {
  if (::GetCapture() == m_hWnd) {
    ReleaseCapture();
    SetButtonImage(BUTTON_NORMAL);
  }
  Default();
}

void CKxUICalenderCtrl::OnMouseMove(UINT, CPoint) {
  if (!m_bTracking) {
    TRACKMOUSEEVENT tme{sizeof tme, TME_HOVER | TME_LEAVE, m_hWnd, 1};
    ::TrackMouseEvent(&tme);
  }
  Default();
}

void CKxUICalenderCtrl::OnMouseHover(UINT, CPoint) {
  m_bHover = TRUE;
  m_bTracking = TRUE;
  SetButtonImage(BUTTON_HOVER);
  Invalidate(FALSE);
}

void CKxUICalenderCtrl::OnMouseLeave() {
  SetButtonImage(BUTTON_NORMAL);
  m_bTracking = FALSE;
  Invalidate(FALSE);
}

void CKxUICalenderCtrl::OnSetFocus(CWnd*) {
  Default();
  Invalidate(TRUE);
}

void CKxUICalenderCtrl::OnKillFocus(CWnd*) {
  Default();
  Invalidate(TRUE);
}
