// The skinned edit fields (see KxUIEdit.h).
#include "KxUIEdit.h"

#include <cwctype>

#include "KxUIControlHelpers.h"
#include "KxUIFont.h"
#include "win32/codepage.h"

namespace {

constexpr COLORREF kDefaultText[6] = {0x8E8E8E, 0xFFFFFF, 0x000000, 0xFFFFFF, 0x000000, 0xDCDCDC};
constexpr COLORREF kDefaultBk[6] = {0x414141, 0x6E6E6E, 0x000000, 0x4E4E4E, 0xC8C8C8, 0x303030};

bool IsHighSurrogate(WCHAR c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(WCHAR c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Units of the character at `at`: 2 for a surrogate pair, else 1.
int CharUnits(const CString& text, int at) {
  return at + 1 < text.GetLength() && IsHighSurrogate(text[at]) && IsLowSurrogate(text[at + 1]) ? 2 : 1;
}

UINT Utf8Bytes(LPCWSTR text, int units) {
  if (!text || units == 0) return 0;
  return UINT(WideCharToMultiByte(CP_UTF8, 0, text, units, nullptr, 0, nullptr, nullptr));
}

bool ContainsChar(const char16_t* set, UINT ch) {
  for (; *set; ++set)
    if (*set == ch) return true;
  return false;
}

// Control characters are refused, except CR and LF in a multi-line edit.
BOOL IsControlCharFor(UINT ch, BOOL multiLine) {
  if (multiLine && (ch == 13 || ch == 10)) return FALSE;
  return std::iswcntrl(wint_t(ch)) != 0;
}

CString TextWithout(const CEdit& edit, int start, int end) {
  CString text;
  edit.GetWindowText(text);
  return text.Left(start) + text.Mid(end);
}

}  // namespace

// ---- CKxUIEdit -----------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CKxUIEdit, CEdit)
  ON_WM_CREATE()
  ON_WM_CTLCOLOR_REFLECT()
  ON_WM_PAINT()
  ON_CONTROL_REFLECT_EX(EN_SETFOCUS, OnSetfocus)
  ON_CONTROL_REFLECT_EX(EN_KILLFOCUS, OnKillfocus)
  ON_MESSAGE(WM_PASTE, OnPaste)
  ON_WM_CHAR()
  ON_WM_ENABLE()
  ON_WM_MOUSEMOVE()
  ON_WM_MOUSELEAVE()
  ON_WM_MOUSEHOVER()
END_MESSAGE_MAP()

CKxUIEdit::~CKxUIEdit() {
  for (CBrush& b : m_bkBrush) b.DeleteObject();
  m_painter.UninstallCustomNCPainter();
}

BOOL CKxUIEdit::SetDefaultColor() {
  for (int s = 0; s < STATUS_NUMBER; ++s) {
    m_clrText[s] = kDefaultText[s];
    m_clrBk[s] = kDefaultBk[s];
    m_bkBrush[s].DeleteObject();
    m_bkBrush[s].CreateSolidBrush(kDefaultBk[s]);
  }
  DWORD first[2] = {0xBABABA, 0x4E4E4E};
  DWORD second[2] = {0x414141, 0x464646};
  m_painter.SetClientEdgeColor(first, second);
  m_painter.SetStaticEdgeColor(0x9C9C9C, 0x484848);
  if (m_hWnd) Invalidate(TRUE);
  return TRUE;
}

void CKxUIEdit::SetUpEdit() {
  m_painter.InstallCustomNCPainter(this);  // FALSE when the window has a painter already
  SetDefaultColor();
  SendMessage(WM_SETFONT, WPARAM(CKxUIFont::GetDefaultFont(CKxUIFont::FONT_3)->m_hObject), TRUE);
  ModifyStyle(WS_BORDER, 0);
  ModifyStyleEx(0, WS_EX_CLIENTEDGE, SWP_FRAMECHANGED);
}

void CKxUIEdit::PreSubclassWindow() {
  SetUpEdit();
  CEdit::PreSubclassWindow();
}

int CKxUIEdit::OnCreate(LPCREATESTRUCTW create) {
  if (CEdit::OnCreate(create) == -1) return -1;
  SetUpEdit();
  return 0;
}

COLORREF CKxUIEdit::SetTextColor(int state, COLORREF color) {
  const COLORREF old = std::exchange(m_clrText[state], color);
  Invalidate(TRUE);
  return old;
}

COLORREF CKxUIEdit::SetBkColor(int state, COLORREF color) {
  const COLORREF old = std::exchange(m_clrBk[state], color);
  m_bkBrush[state].DeleteObject();
  m_bkBrush[state].CreateSolidBrush(color);
  Invalidate(TRUE);
  return old;
}

BOOL CKxUIEdit::IsCtrlChar(UINT ch) const { return IsControlCharFor(ch, IsMultiLine()); }

BOOL CKxUIEdit::CheckChar(UINT ch) {
  if (IsCtrlChar(ch)) return TRUE;
  return IsValidCharNum(ch) && IsValidChar(ch);
}

UINT CKxUIEdit::CalcLength(LPCWSTR text) { return text ? UINT(std::char_traits<char16_t>::length(text)) : 0; }

BOOL CKxUIEdit::IsValidChar(UINT ch) { return IsMultiLine() || (ch != 13 && ch != 10); }

BOOL CKxUIEdit::IsValidCharNum(UINT) { return TRUE; }

CString CKxUIEdit::NormalizeString(LPCWSTR text) {
  CString result;
  for (; text && *text; ++text)
    if (IsValidChar(*text)) result += *text;
  return result;
}

BOOL CKxUIEdit::ValidateText(UINT currentLength, LPCWSTR pasted, CString& accepted) {
  const UINT limit = GetLimitText();
  if (currentLength >= limit) return FALSE;
  const CString text = NormalizeString(pasted);
  if (text.IsEmpty()) return FALSE;
  // Cut to the free room on a character boundary: never between the halves of a surrogate pair.
  const UINT room = limit - currentLength;
  int take = 0;
  while (take < text.GetLength() && UINT(take + CharUnits(text, take)) <= room) take += CharUnits(text, take);
  accepted = text.Left(take);
  return !accepted.IsEmpty();
}

CString CKxUIEdit::TextBesideSelection() const {
  int start = 0, end = 0;
  GetSel(start, end);
  return TextWithout(*this, start, end);
}

LRESULT CKxUIEdit::OnPaste(WPARAM, LPARAM) {
  if (!::OpenClipboard(m_hWnd)) return 0;
  HANDLE data = ::GetClipboardData(CF_UNICODETEXT);
  if (const auto* text = data ? static_cast<LPCWSTR>(::GlobalLock(data)) : nullptr) {
    const CString current = TextBesideSelection();
    CString accepted;
    if (ValidateText(CalcLength(current), text, accepted)) SendMessage(EM_REPLACESEL, TRUE, LPARAM(LPCWSTR(accepted)));
    ::GlobalUnlock(data);
  }
  ::CloseClipboard();
  return 0;
}

void CKxUIEdit::OnChar(UINT ch, UINT repeat, UINT flags) {
  if (!IsCharCtrl() || CheckChar(ch)) CEdit::OnChar(ch, repeat, flags);
}

void CKxUIEdit::SetEditState(int state) {
  m_state = state;
  Invalidate(TRUE);
}

BOOL CKxUIEdit::OnSetfocus() {
  SetEditState(STATE_FOCUSED);
  return FALSE;  // the parent hears of it too
}

BOOL CKxUIEdit::OnKillfocus() {
  SetEditState(STATE_NORMAL);
  return FALSE;
}

void CKxUIEdit::OnEnable(BOOL enable) {
  CEdit::OnEnable(enable);
  m_state = enable ? STATE_NORMAL : STATE_DISABLED;
  Invalidate(TRUE);
  Invalidate(FALSE);
}

void CKxUIEdit::OnMouseMove(UINT flags, CPoint point) {
  if (!m_bTracking) {
    KxRequestHoverTracking(m_hWnd, m_bTracking);
    Invalidate(FALSE);
  }
  CEdit::OnMouseMove(flags, point);
}

void CKxUIEdit::OnMouseHover(UINT, CPoint) {
  m_bTracking = FALSE;
  if (m_state != STATE_FOCUSED) m_state = STATE_HOVER;
  Invalidate(TRUE);
}

void CKxUIEdit::OnMouseLeave() {
  m_bTracking = FALSE;
  if (m_state != STATE_FOCUSED) m_state = STATE_NORMAL;
  Invalidate(TRUE);
}

HBRUSH CKxUIEdit::CtlColor(CDC* dc, UINT) {
  if (!IsWindowEnabled()) {
    m_state = STATE_DISABLED;
  } else if (GetStyle() & ES_READONLY) {
    // Drawn as disabled from its next paint on.
    m_state = STATE_READONLY;
    EnableWindow(FALSE);
  } else if (::GetFocus() == m_hWnd) {
    m_state = STATE_FOCUSED;
  }
  dc->SetTextColor(m_clrText[m_state]);
  dc->SetBkColor(m_clrBk[m_state]);
  return HBRUSH(m_bkBrush[m_state].m_hObject);
}

void CKxUIEdit::OnPaint() {
  if (IsWindowEnabled()) {
    Default();
    return;
  }
  DrawEditBox();
}

void CKxUIEdit::DrawEditBox() {
  CPaintDC dc(this);
  CString text;
  const int count = GetLineCount();
  for (int line = GetFirstVisibleLine(); line < count; ++line) {
    const int length = LineLength(LineIndex(line));
    CString piece;
    if (length > 0) {
      std::u16string buffer(size_t(std::max(length, 1)), u'\0');
      const int got = GetLine(line, buffer.data(), length);
      piece = CString(buffer.substr(0, size_t(std::max(got, 0))).c_str());
    }
    if (!text.IsEmpty() || line > GetFirstVisibleLine()) text += u"\r\n";
    text += piece;
  }
  CFont* font = GetFont();
  CFont* oldFont = font ? dc.SelectObject(font) : nullptr;
  CRect client;
  GetClientRect(&client);
  dc.SetTextColor(m_clrText[STATE_DISABLED]);
  dc.FillSolidRect(&client, m_clrBk[STATE_DISABLED]);
  dc.SetBkMode(TRANSPARENT);
  CRect rect = client;
  if (GetExStyle() & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE)) {
    rect.top += 1;
    rect.left += 1;
  }
  const DWORD margins = GetMargins();
  rect.left += LOWORD(margins);
  rect.right -= HIWORD(margins);
  const DWORD style = GetStyle();
  if ((style & ES_PASSWORD) && GetPasswordChar()) text = CString(size_t(text.GetLength()), GetPasswordChar());
  UINT format = text.Find(u'\n') < 0 ? DT_NOPREFIX | DT_HIDEPREFIX | DT_SINGLELINE | DT_VCENTER
                                     : DT_NOPREFIX | DT_HIDEPREFIX | DT_EDITCONTROL | DT_WORDBREAK | DT_VCENTER;
  if (style & ES_CENTER) format |= DT_CENTER;
  else if (style & ES_RIGHT) format |= DT_RIGHT;
  dc.DrawText(text, &rect, format);
  if (oldFont) dc.SelectObject(oldFont);
}

// ---- folder, file and volume-label edits ---------------------------------------------------------

BEGIN_MESSAGE_MAP(CKxUIFolderEdit, CKxUIEdit)
  ON_WM_CREATE()
END_MESSAGE_MAP()

BOOL CKxUIFolderEdit::IsValidChar(UINT ch) {
  if (ContainsChar(u"/*?\"<>|", ch)) return FALSE;
  return !IsCtrlChar(ch);
}

void CKxUIFolderEdit::PreSubclassWindow() {
  CKxUIEdit::PreSubclassWindow();
  SetLimitText(256);
}

int CKxUIFolderEdit::OnCreate(LPCREATESTRUCTW create) {
  if (CKxUIEdit::OnCreate(create) == -1) return -1;
  SetLimitText(256);
  return 0;
}

BEGIN_MESSAGE_MAP(CKxUIFileEdit, CKxUIFolderEdit)
  ON_WM_CREATE()
END_MESSAGE_MAP()

BOOL CKxUIFileEdit::IsValidChar(UINT ch) { return ch != u'\\' && ch != u':' && CKxUIFolderEdit::IsValidChar(ch); }

void CKxUIFileEdit::PreSubclassWindow() { CKxUIFolderEdit::PreSubclassWindow(); }

int CKxUIFileEdit::OnCreate(LPCREATESTRUCTW create) { return CKxUIFolderEdit::OnCreate(create); }

BEGIN_MESSAGE_MAP(CKxUIZqvVolumeLabelEdit, CKxUIEdit)
  ON_WM_CREATE()
END_MESSAGE_MAP()

BOOL CKxUIZqvVolumeLabelEdit::IsValidChar(UINT ch) {
  if (ContainsChar(u"\"*/:<>?\\\u00A5|.,;+=[]", ch)) return FALSE;
  return !IsCtrlChar(ch);
}

void CKxUIZqvVolumeLabelEdit::PreSubclassWindow() {
  CKxUIEdit::PreSubclassWindow();
  SetLimitText(MAX_LENGTH);
}

int CKxUIZqvVolumeLabelEdit::OnCreate(LPCREATESTRUCTW create) {
  if (CKxUIEdit::OnCreate(create) == -1) return -1;
  SetLimitText(MAX_LENGTH);
  return 0;
}

// ---- CKxUIUTF8Edit -------------------------------------------------------------------------------

UINT CKxUIUTF8Edit::CalcLength(LPCWSTR text) { return text ? Utf8Bytes(text, int(CKxUIEdit::CalcLength(text))) : 0; }

BOOL CKxUIUTF8Edit::IsValidChar(UINT ch) { return !IsCtrlChar(ch); }

BOOL CKxUIUTF8Edit::IsValidCharNum(UINT ch) {
  const WCHAR typed = WCHAR(ch);
  const uint64_t bytes = uint64_t(CalcLength(TextBesideSelection())) + Utf8Bytes(&typed, 1);
  return bytes <= m_nLimitUTF8;
}

BOOL CKxUIUTF8Edit::ValidateText(UINT currentLength, LPCWSTR pasted, CString& accepted) {
  if (currentLength >= m_nLimitUTF8) return FALSE;
  const CString text = NormalizeString(pasted);
  if (text.IsEmpty()) return FALSE;
  // Whole characters while their UTF-8 bytes fit: a surrogate pair is one 4-byte character.
  uint64_t total = currentLength;
  int take = 0;
  while (take < text.GetLength()) {
    const int units = CharUnits(text, take);
    const UINT bytes = Utf8Bytes(LPCWSTR(text) + take, units);
    if (total + bytes > m_nLimitUTF8) break;
    total += bytes;
    take += units;
  }
  accepted = text.Left(take);
  return !accepted.IsEmpty();
}

void CKxUIUTF8Edit::SetWindowTextNormalize(LPCWSTR text) { SetWindowText(NormalizeString(text)); }

// ---- CKxUIDirectFileEdit -------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CKxUIDirectFileEdit, CEdit)

BEGIN_MESSAGE_MAP(CKxUIDirectFileEdit, CEdit)
  ON_CONTROL_REFLECT_EX(EN_UPDATE, OnEnUpdate)
  ON_WM_CHAR()
  ON_WM_CTLCOLOR_REFLECT()
END_MESSAGE_MAP()

CKxUIDirectFileEdit::CKxUIDirectFileEdit() {
  m_bkBrush.CreateSolidBrush(m_clrBk);
  m_focusBkBrush.CreateSolidBrush(m_clrFocusBk);
}

CKxUIDirectFileEdit::~CKxUIDirectFileEdit() {
  m_bkBrush.DeleteObject();
  m_focusBkBrush.DeleteObject();
}

BOOL CKxUIDirectFileEdit::IsCtrlChar(UINT ch) const { return IsControlCharFor(ch, (GetStyle() & ES_MULTILINE) != 0); }

BOOL CKxUIDirectFileEdit::CheckChar(UINT ch) { return IsCtrlChar(ch) || (IsValidChar(ch) && IsValidCharNum(ch)); }

BOOL CKxUIDirectFileEdit::IsValidChar(UINT ch) {
  if (ContainsChar(u"\\/:*?\"<>|", ch)) return FALSE;
  return !IsCtrlChar(ch);
}

BOOL CKxUIDirectFileEdit::IsValidCharNum(UINT) {
  int start = 0, end = 0;
  GetSel(start, end);
  return TextWithout(*this, start, end).GetLength() + 1 <= 256;
}

CString CKxUIDirectFileEdit::NormalizeString(LPCWSTR text) {
  CString result;
  for (; text && *text; ++text)
    if (IsValidChar(*text)) result += *text;
  return result;
}

void CKxUIDirectFileEdit::OnChar(UINT ch, UINT repeat, UINT flags) {
  if (CheckChar(ch)) CEdit::OnChar(ch, repeat, flags);
}

BOOL CKxUIDirectFileEdit::OnEnUpdate() {
  CString text;
  GetWindowText(text);
  const CString normal = NormalizeString(text);
  if (normal != text) {
    SetWindowText(normal);
    SendMessage(EM_SETSEL, 0, -1);
    SendMessage(EM_SCROLLCARET);
  }
  return FALSE;
}

HBRUSH CKxUIDirectFileEdit::CtlColor(CDC* dc, UINT type) {
  if (type != CTLCOLOR_EDIT) return nullptr;
  const BOOL focused = ::GetFocus() == m_hWnd;
  dc->SetTextColor(focused ? m_clrFocusText : m_clrText);
  dc->SetBkColor(focused ? m_clrFocusBk : m_clrBk);
  return HBRUSH((focused ? m_focusBkBrush : m_bkBrush).m_hObject);
}
