// The skinned check box and radio button (see KxUICheckBox.h).
#include "KxUICheckBox.h"

#include "KxUIControlHelpers.h"
#include "KxUIFont.h"

namespace {

constexpr int kMark = 18;

}  // namespace

// ---- CKxUICheckWnd -------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CKxUICheckWnd, CKxUIBitmapWnd)
  ON_WM_LBUTTONDOWN()
  ON_WM_MOUSEMOVE()
  ON_WM_MOUSELEAVE()
  ON_WM_MOUSEHOVER()
END_MESSAGE_MAP()

CKxUICheckWnd::~CKxUICheckWnd() = default;

BOOL CKxUICheckWnd::Create(const RECT& rect, CWnd* parent, UINT id, BOOL check) {
  if (!CWnd::Create(nullptr, u"DudoBitmapWnd", WS_CHILD | WS_VISIBLE, rect, parent, id)) return FALSE;
  LoadBitmapW();
  SizeToContent();
  SetCheck(check);
  return TRUE;
}

BOOL CKxUICheckWnd::LoadBitmapW() {
  m_bitmap.DeleteObject();
  m_bitmap.LoadBitmap(5103);
  return TRUE;
}

void CKxUICheckWnd::SetCheck(BOOL check) { _SetState(check ? BMP_SELECTED : BMP_NORMAL, TRUE); }

CBitmap* CKxUICheckWnd::GetBitmap() {
  int s = KX_DRAW_NORMAL;
  if (m_hWnd && !IsWindowEnabled()) s = KX_DRAW_DISABLED;
  else if (m_pCheckBox && m_pCheckBox->m_bPressed) s = KX_DRAW_PRESSED;
  else if (m_pCheckBox && m_pCheckBox->m_bHover) s = KX_DRAW_HOVER;
  LoadSkinImages();
  CBitmap* mark = &CheckBoxMarks[(m_state == BMP_SELECTED ? 4 : 0) + s];
  return mark->m_hObject ? mark : &m_bitmap;
}

void CKxUICheckWnd::OnLButtonDown(UINT flags, CPoint point) {
  if (m_pCheckBox && m_pCheckBox->m_hWnd) m_pCheckBox->SendMessage(WM_LBUTTONDOWN, 0, 0);
  // Ends at once: the box holds the capture now.
  CKxUIBitmapWnd::OnLButtonDown(flags, point);
}

void CKxUICheckWnd::OnMouseMove(UINT flags, CPoint point) {
  KxRequestHoverTracking(m_hWnd, m_bTracking);
  CKxUIBitmapWnd::OnMouseMove(flags, point);
}

void CKxUICheckWnd::OnMouseHover(UINT, CPoint) {
  if (!m_pCheckBox) return;
  m_pCheckBox->m_bHover = TRUE;
  m_pCheckBox->Refresh(FALSE);
}

void CKxUICheckWnd::OnMouseLeave() {
  m_bTracking = FALSE;
  if (m_pCheckBox) m_pCheckBox->OnMouseLeave();
}

// ---- CKxUICheckBox -------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CKxUICheckBox, CWnd)

BEGIN_MESSAGE_MAP(CKxUICheckBox, CWnd)
  ON_WM_CREATE()
  ON_WM_ERASEBKGND()
  ON_WM_PAINT()
  ON_WM_LBUTTONDOWN()
  ON_WM_MOUSEMOVE()
  ON_WM_LBUTTONUP()
  ON_WM_ENABLE()
  ON_WM_SETFOCUS()
  ON_WM_KILLFOCUS()
  ON_WM_KEYDOWN()
  ON_WM_MOUSEHOVER()
  ON_WM_MOUSELEAVE()
END_MESSAGE_MAP()

CKxUICheckBox::CKxUICheckBox() : m_pFont(CKxUIFont::GetDefaultFont(CKxUIFont::FONT_3)) { m_checkWnd.SetCheckBox(this); }

CKxUICheckBox::~CKxUICheckBox() {
  if (m_checkWnd.m_hWnd && ::IsWindow(m_checkWnd.m_hWnd)) m_checkWnd.DestroyWindow();
  if (m_hWnd && ::IsWindow(m_hWnd)) DestroyWindow();
}

BOOL CKxUICheckBox::Create(LPCWSTR text, int x, int y, CWnd* parent, UINT id, DWORD align, COLORREF textColor,
                           COLORREF bkColor, CFont* font) {
  m_pFont = font ? font : CKxUIFont::GetDefaultFont(CKxUIFont::FONT_3);
  m_strText = text ? text : u"";
  m_nAlign = align;
  m_clrBk = bkColor;
  m_clrText = textColor;
  const CRect rect = GetWindowRect(x, y);
  if (!CWnd::Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP, rect, parent, id)) return FALSE;
  ModifyStyle(0, WS_TABSTOP);
  return TRUE;
}

BOOL CKxUICheckBox::Create(LPCWSTR text, int x, int y, CWnd* parent, UINT id, DWORD align) {
  return Create(text, x, y, parent, id, align, 0xDCDCDC, 0x262626, nullptr);
}

CRect CKxUICheckBox::GetWindowRect(int x, int y) const {
  int width = kMark;
  if (!m_strText.IsEmpty()) {
    CWindowDC dc(nullptr);
    CFont* old = m_pFont ? dc.SelectObject(m_pFont) : nullptr;
    width = dc.GetTextExtent(m_strText).cx + 30;
    if (old) dc.SelectObject(old);
  }
  return CRect(x, y, x + width + 3, y + 21);
}

BOOL CKxUICheckBox::CreateCheckWnd() {
  CRect client;
  GetClientRect(&client);
  const int top = (client.Height() - kMark) / 2;
  const int left = (m_nAlign & kAlignLeft) ? client.left : client.right - kMark;
  return m_checkWnd.Create(CRect(left, top, left + kMark, top + kMark), this, CKxUICheckWnd::kId, FALSE);
}

CRect CKxUICheckBox::GetTextRect() const {
  CRect rect;
  GetClientRect(&rect);
  const int cut = m_strText.IsEmpty() ? kMark : kMark + 10;
  if (m_nAlign & kAlignLeft) rect.left += cut;
  else rect.right -= cut;
  return rect;
}

void CKxUICheckBox::Refresh(BOOL erase) {
  Invalidate(erase);
  if (m_checkWnd.m_hWnd) m_checkWnd.Invalidate(TRUE);
}

int CKxUICheckBox::OnCreate(LPCREATESTRUCTW create) {
  if (CWnd::OnCreate(create) == -1) return -1;
  return CreateCheckWnd() ? 0 : -1;
}

void CKxUICheckBox::DrawBackground(CDC* dc) {
  CRect clip;
  dc->GetClipBox(&clip);
  dc->FillSolidRect(&clip, m_clrBk);
}

BOOL CKxUICheckBox::OnEraseBkgnd(CDC* dc) {
  DrawBackground(dc);
  return 1;
}

void CKxUICheckBox::DrawTextW(CDC* dc) {
  CRect rect = GetTextRect();
  const int oldMode = dc->SetBkMode(TRANSPARENT);
  const COLORREF oldColor = dc->SetTextColor(IsWindowEnabled() ? m_clrText : m_clrDisabledText);
  CFont* oldFont = m_pFont ? dc->SelectObject(m_pFont) : nullptr;
  dc->DrawText(m_strText, &rect, DT_SINGLELINE | DT_VCENTER | ((m_nAlign & kAlignLeft) ? 0 : DT_RIGHT));
  if (m_bFocus && !m_strText.IsEmpty()) {
    CRect focus = rect;
    focus.left -= 3;
    KxFrameRect(dc, focus, RGB(0, 120, 216));
  }
  if (oldFont) dc->SelectObject(oldFont);
  dc->SetTextColor(oldColor);
  dc->SetBkMode(oldMode);
}

void CKxUICheckBox::OnPaint() {
  CPaintDC dc(this);
  DrawTextW(&dc);
}

LRESULT CKxUICheckBox::SendNotifyMessageW() {
  CWnd* parent = GetParent();
  if (!parent) return 0;
  parent->SendMessage(WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(), BN_CLICKED), LPARAM(m_hWnd));
  return 1;
}

BOOL CKxUICheckBox::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (wParam != CKxUICheckWnd::kId) return CWnd::OnNotify(wParam, lParam, result);
  const auto* record = reinterpret_cast<const NMHDR*>(lParam);
  if (result) *result = 0;
  if (!record) return 0;
  if (int(record->code) == KXUI_NM_SELECTING) m_checkWnd.SetCheck(TRUE);
  else if (int(record->code) == KXUI_NM_DESELECTING) m_checkWnd.SetCheck(FALSE);
  SendNotifyMessageW();
  return 0;
}

void CKxUICheckBox::OnLButtonDown(UINT, CPoint) {
  SetCapture();
  SetFocus();
  m_bPressed = TRUE;
  Refresh(FALSE);
  Default();
}

void CKxUICheckBox::OnLButtonUp(UINT, CPoint point) {
  if (::GetCapture() == m_hWnd) {
    m_bOldCheck = m_checkWnd.GetCheck();
    m_checkWnd.SetCheck(!m_bOldCheck);
    ReleaseCapture();
    CRect client;
    GetClientRect(&client);
    if (!client.PtInRect(point)) {
      m_checkWnd.SetCheck(m_bOldCheck);
      SendNotifyMessageW();
    }
    m_bPressed = FALSE;
    Refresh(FALSE);
    SendNotifyMessageW();
  }
  Default();
}

void CKxUICheckBox::OnKeyDown(UINT key, UINT repeat, UINT flags) {
  if (key != VK_SPACE) {
    CWnd::OnKeyDown(key, repeat, flags);
    return;
  }
  m_checkWnd.SetCheck(!m_checkWnd.GetCheck());
  SendNotifyMessageW();
}

void CKxUICheckBox::OnMouseMove(UINT flags, CPoint point) {
  KxRequestHoverTracking(m_hWnd, m_bTracking);
  CWnd::OnMouseMove(flags, point);
}

void CKxUICheckBox::OnMouseHover(UINT, CPoint) {
  m_bHover = TRUE;
  Refresh(FALSE);
}

void CKxUICheckBox::OnMouseLeave() {
  m_bTracking = FALSE;
  POINT cursor;
  ::GetCursorPos(&cursor);
  CRect window;
  CWnd::GetWindowRect(&window);
  if (window.PtInRect(cursor)) return;
  m_bHover = FALSE;
  if (!m_bPressed) Refresh(FALSE);
}

void CKxUICheckBox::OnSetFocus(CWnd* old) {
  CWnd::OnSetFocus(old);
  if (!m_bFocus) {
    m_bFocus = TRUE;
    Invalidate(TRUE);
  }
}

void CKxUICheckBox::OnKillFocus(CWnd* next) {
  CWnd::OnKillFocus(next);
  if (m_bFocus) {
    m_bFocus = FALSE;
    Invalidate(TRUE);
  }
}

void CKxUICheckBox::OnEnable(BOOL enable) {
  Default();
  if (m_checkWnd.m_hWnd) m_checkWnd.EnableWindow(enable);
  Refresh(TRUE);
}

// ---- CKxUIRadioButton ----------------------------------------------------------------------------

CBrush CKxUIRadioButton::m_hBrush;
int CKxUIRadioButton::m_nCount = 0;

IMPLEMENT_DYNAMIC(CKxUIRadioButton, CButton)

BEGIN_MESSAGE_MAP(CKxUIRadioButton, CButton)
  ON_WM_CTLCOLOR_REFLECT()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONUP()
  ON_WM_MOUSEMOVE()
  ON_WM_LBUTTONDBLCLK()
  ON_WM_KEYDOWN()
  ON_WM_GETDLGCODE()
  ON_MESSAGE(BM_SETCHECK, OnBMSetCheck)
  ON_MESSAGE(BM_GETCHECK, OnBMGetCheck)
  ON_MESSAGE(CKxUIRadioButton::kUncheckMessage, OnRadioNotification)
  ON_MESSAGE(WM_SETTEXT, OnSetWindowText)
  ON_WM_MOUSELEAVE()
  ON_WM_MOUSEHOVER()
END_MESSAGE_MAP()

CKxUIRadioButton::CKxUIRadioButton() {
  if (m_nCount++ == 0) m_hBrush.CreateSolidBrush(RGB(38, 38, 38));
}

CKxUIRadioButton::~CKxUIRadioButton() {
  if (--m_nCount == 0) m_hBrush.DeleteObject();
  m_memDC.DeleteDC();
}

BOOL CKxUIRadioButton::Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
                              UINT id, CCreateContext* context) {
  return CWnd::Create(className, windowName, style, rect, parent, id, context);
}

void CKxUIRadioButton::SetCheck(BOOL check) {
  if (check) {
    m_nCheck = 1;
    ModifyStyle(0, WS_TABSTOP);
    SetFocus();
  } else {
    m_nCheck = 0;
  }
  Invalidate(FALSE);
  SendMessage(BM_SETCHECK, WPARAM(check));
}

void CKxUIRadioButton::SizeToText(LPCWSTR text) {
  CClientDC dc(this);
  HGDIOBJ font = HGDIOBJ(SendMessage(WM_GETFONT));
  HGDIOBJ old = font ? ::SelectObject(dc.m_hDC, font) : nullptr;
  SIZE size{};
  const CString s(text ? text : u"");
  ::GetTextExtentPoint32W(dc.m_hDC, s, s.GetLength(), &size);
  if (old) ::SelectObject(dc.m_hDC, old);
  SetWindowPos(nullptr, 0, 0, size.cx + 28, std::max<int>(size.cy + 4, 18),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
}

void CKxUIRadioButton::PreSubclassWindow() {
  SendMessage(WM_SETFONT, WPARAM(CKxUIFont::GetDefaultFont(CKxUIFont::FONT_3)->m_hObject), TRUE);
  CString text;
  GetWindowText(text);
  SizeToText(text);
  CButton::PreSubclassWindow();
  ModifyStyle(BS_TYPEMASK, BS_OWNERDRAW);
}

LRESULT CKxUIRadioButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  const LRESULT result = CButton::WindowProc(message, wParam, lParam);
  if (message == WM_SETFONT && m_hWnd) {
    WCHAR text[256] = {};
    if (::GetWindowTextW(m_hWnd, text, 256) > 0) SizeToText(text);
  }
  return result;
}

HBRUSH CKxUIRadioButton::CtlColor(CDC* dc, UINT) {
  dc->SetBkColor(RGB(38, 38, 38));
  dc->SetTextColor(RGB(255, 255, 255));
  return HBRUSH(m_hBrush.m_hObject);
}

BOOL CKxUIRadioButton::TryToCreateCompatibleDC() {
  if (m_memDC.m_hDC) return TRUE;
  CClientDC dc(this);
  return m_memDC.CreateCompatibleDC(&dc);
}

void CKxUIRadioButton::DrawItem(DRAWITEMSTRUCT* item) {
  CDC* dc = CDC::FromHandle(item->hDC);
  CRect text(item->rcItem);
  text.left += 24;
  text.top += 1;
  text.bottom += 1;
  CString caption;
  GetWindowText(caption);
  const BOOL enabled = IsWindowEnabled();
  const int oldMode = dc->SetBkMode(TRANSPARENT);
  const COLORREF oldColor = dc->SetTextColor(enabled ? RGB(220, 220, 220) : RGB(104, 104, 104));
  CFont* font = GetFont();  // the font the button is sized by
  CFont* oldFont = font ? dc->SelectObject(font) : nullptr;
  dc->DrawText(caption, &text, DT_CALCRECT | DT_SINGLELINE | DT_VCENTER);
  dc->DrawText(caption, &text, DT_SINGLELINE | DT_VCENTER);
  if (oldFont) dc->SelectObject(oldFont);
  dc->SetTextColor(oldColor);
  dc->SetBkMode(oldMode);
  if (!caption.IsEmpty()) {
    CRect frame = text;
    frame.InflateRect(3, 1);
    KxFrameRect(dc, frame, (item->itemState & ODS_FOCUS) ? RGB(0, 120, 216) : RGB(38, 38, 38));
  }
  const int s = !enabled ? KX_DRAW_DISABLED
                : (m_bPressed && m_bPressedLook) ? KX_DRAW_PRESSED
                : m_bHover ? KX_DRAW_HOVER
                           : KX_DRAW_NORMAL;
  if (!TryToCreateCompatibleDC()) return;
  LoadSkinImages();
  CBitmap& mark = RadioButtonMarks[(m_nCheck == 1 ? 4 : 0) + s];
  if (!mark.m_hObject) return;
  CBitmap* old = m_memDC.SelectObject(&mark);
  dc->BitBlt(item->rcItem.left, (text.bottom - text.top - kMark) / 2 + text.top, kMark, kMark, &m_memDC, 0, 0, SRCCOPY);
  m_memDC.SelectObject(old);
}

void CKxUIRadioButton::OnLButtonDown(UINT, CPoint) {
  SetCapture();
  m_bPressed = m_bPressedLook = TRUE;
  Invalidate(FALSE);
}

void CKxUIRadioButton::CheckByUser() {
  m_nCheck = 1;
  ModifyStyle(0, WS_TABSTOP);
  SetFocus();
  Invalidate(FALSE);
  SendMessage(BM_SETCHECK, BST_CHECKED);
}

void CKxUIRadioButton::OnLButtonUp(UINT, CPoint point) {
  CRect client;
  GetClientRect(&client);
  if (m_bPressed && client.PtInRect(point)) CheckByUser();
  ReleaseCapture();
  m_bPressed = m_bPressedLook = FALSE;
  Invalidate(FALSE);
}

void CKxUIRadioButton::OnMouseMove(UINT flags, CPoint point) {
  if (::GetCapture()) {
    CRect client;
    GetClientRect(&client);
    const BOOL inside = client.PtInRect(point);
    if (inside != m_bPressedLook) {
      m_bPressedLook = inside;
      Invalidate(FALSE);
    }
  }
  KxRequestHoverTracking(m_hWnd, m_bTracking);
  CButton::OnMouseMove(flags, point);
}

void CKxUIRadioButton::OnLButtonDblClk(UINT flags, CPoint point) {
  SendMessage(WM_LBUTTONDOWN, WPARAM(flags), MAKELPARAM(point.x, point.y));
}

void CKxUIRadioButton::OnKeyDown(UINT key, UINT repeat, UINT flags) {
  if (key == VK_SPACE) CheckByUser();
  CButton::OnKeyDown(key, repeat, flags);
}

LRESULT CKxUIRadioButton::OnBMSetCheck(WPARAM wParam, LPARAM) {
  const int check = wParam ? 1 : 0;
  if (check != m_nCheck) {
    m_nCheck = check;
    Invalidate(FALSE);
  }
  if (!IsWindowEnabled()) return 0;
  if (!check) {
    ModifyStyle(WS_TABSTOP, 0);
    return 0;
  }
  ModifyStyle(0, WS_TABSTOP);
  HWND parent = ::GetParent(m_hWnd);
  if (!parent) return 0;
  for (HWND other = ::GetNextDlgGroupItem(parent, m_hWnd, FALSE); other && other != m_hWnd;
       other = ::GetNextDlgGroupItem(parent, other, FALSE)) {
    ::SendMessageW(other, kUncheckMessage, 0, 0);
  }
  ::SendMessageW(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(), BN_CLICKED), LPARAM(m_hWnd));
  return 0;
}

LRESULT CKxUIRadioButton::OnRadioNotification(WPARAM, LPARAM) {
  if (m_nCheck) {
    m_nCheck = 0;
    Invalidate(FALSE);
  }
  ModifyStyle(WS_TABSTOP, 0);
  return 0;
}

LRESULT CKxUIRadioButton::OnSetWindowText(WPARAM wParam, LPARAM lParam) {
  SizeToText(reinterpret_cast<LPCWSTR>(lParam));
  ::DefWindowProcW(m_hWnd, WM_SETTEXT, wParam, lParam);
  return 0;
}

void CKxUIRadioButton::OnMouseHover(UINT, CPoint) {
  m_bHover = TRUE;
  Invalidate(FALSE);
}

void CKxUIRadioButton::OnMouseLeave() {
  m_bHover = FALSE;
  m_bTracking = FALSE;
  Invalidate(FALSE);
}
