// The skinned list box (see KxUIListBox.h).
#include "KxUIListBox.h"

#include <algorithm>

#include "KxUIFont.h"

namespace {

constexpr COLORREF kText = RGB(220, 220, 220);
constexpr COLORREF kDisabledText = RGB(104, 104, 104);
constexpr COLORREF kBack = RGB(78, 78, 78);
constexpr COLORREF kSelected = RGB(0, 120, 216);

}  // namespace

// ---- CKxUIListBoxChild ---------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CKxUIListBoxChild, CListBox)
  ON_WM_CREATE()
  ON_WM_MOUSEWHEEL()
  ON_WM_CTLCOLOR_REFLECT()
  ON_CONTROL_REFLECT_EX(LBN_SELCHANGE, OnSelChange)
  ON_WM_LBUTTONDBLCLK()
  ON_WM_KILLFOCUS()
  ON_WM_SETFOCUS()
END_MESSAGE_MAP()

CKxUIListBoxChild::CKxUIListBoxChild() : m_strSeparator(u"\nSeparator") {}

CKxUIListBoxChild::~CKxUIListBoxChild() {
  for (CBrush& b : m_bkBrush) b.DeleteObject();
}

void CKxUIListBoxChild::SetDefaultColors() {
  const COLORREF text[4] = {kText, kText, kDisabledText, kDisabledText};
  const COLORREF back[4] = {kBack, kSelected, kBack, kBack};
  for (int s = 0; s < 4; ++s) {
    m_clrText[s] = text[s];
    m_clrBk[s] = back[s];
    m_bkBrush[s].DeleteObject();
    m_bkBrush[s].CreateSolidBrush(back[s]);
  }
  m_clrSelectEdge[0] = m_clrSelectEdge[1] = kSelected;
}

int CKxUIListBoxChild::OnCreate(LPCREATESTRUCTW create) {
  if (CListBox::OnCreate(create) == -1) return -1;
  SetDefaultColors();
  SendMessage(WM_SETFONT, WPARAM(CKxUIFont::GetDefaultFont(CKxUIFont::FONT_3)->m_hObject), TRUE);
  return 0;
}

void CKxUIListBoxChild::PreSubclassWindow() {
  SetDefaultColors();
  SendMessage(WM_SETFONT, WPARAM(CKxUIFont::GetDefaultFont(CKxUIFont::FONT_3)->m_hObject), TRUE);
  CWnd::PreSubclassWindow();
}

BOOL CKxUIListBoxChild::IsSeparator(int index) const {
  if (!IsValidIndex(index)) return FALSE;
  CString text;
  GetText(index, text);
  return text == m_strSeparator;
}

int CKxUIListBoxChild::IsItemEnabled(int index) const {
  if (!IsValidIndex(index)) return -1;
  CString text;
  GetText(index, text);
  if (text == m_strSeparator) return -1;
  return !text.IsEmpty() && text[0] == u'\n' ? 0 : 1;
}

int CKxUIListBoxChild::GetItemHeight(int index) {
  if (!IsValidIndex(index)) return -1;
  if (IsSeparator(index)) return kSeparatorHeight;
  CString text;
  GetText(index, text);
  CClientDC dc(this);
  CFont* font = GetFont();
  CFont* old = font ? dc.SelectObject(font) : nullptr;
  const int height = dc.GetTabbedTextExtent(text.IsEmpty() ? CString(u" ") : text, 0, nullptr).cy;
  if (old) dc.SelectObject(old);
  return height + 6;
}

int CKxUIListBoxChild::DeleteString(int index) {
  if (!IsValidIndex(index) || IsSeparator(index)) return -1;
  const int count = CListBox::DeleteString(UINT(index));
  UpdateScrollBar();
  return count;
}

int CKxUIListBoxChild::GetNextSel(int index) const {
  for (int i = std::max(index + 1, 0); i < GetCount(); ++i)
    if (IsItemSelectable(i)) return i;
  return -1;
}

int CKxUIListBoxChild::GetPrevSel(int index) const {
  for (int i = std::min(index - 1, GetCount() - 1); i >= 0; --i)
    if (IsItemSelectable(i)) return i;
  return -1;
}

void CKxUIListBoxChild::MeasureItem(MEASUREITEMSTRUCT* item) {
  CRect client;
  GetClientRect(&client);
  item->itemWidth = UINT(client.Width());
  const int height = GetItemHeight(int(item->itemID));
  item->itemHeight = UINT(std::max(height, 0));
  m_nTotalHeight += std::max(height, 0);
  UpdateScrollBar();
}

void CKxUIListBoxChild::DeleteItem(DELETEITEMSTRUCT* item) {
  m_nTotalHeight -= std::max(CListBox::GetItemHeight(int(item->itemID)), 0);
}

void CKxUIListBoxChild::UpdateScrollBar() {
  if (!m_pScrollBar || !m_pScrollBar->m_hWnd) return;
  CWnd* container = GetParent();
  if (!container) return;
  CRect client;
  container->GetClientRect(&client);
  const BOOL needed = client.Height() < m_nTotalHeight;
  if (needed != m_bScrollBarShown) {
    SetWindowPos(nullptr, 0, 0, client.Width() - (needed ? CKxUIListBox::kScrollBarWidth : 0), client.Height(),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    m_pScrollBar->ShowScrollBar(needed);
  }
  const int count = GetCount();
  if (needed && count > 0) {
    const int average = std::max(m_nTotalHeight / count, 1);
    SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE | SIF_POS, 0, m_nTotalHeight / average - 1,
                    UINT(client.Height() / average), 0};
    m_pScrollBar->SetScrollInfo(&info, TRUE);
    SyncScrollPos();
  }
  m_bScrollBarShown = needed;
}

void CKxUIListBoxChild::SyncScrollPos() {
  if (!m_pScrollBar || !m_pScrollBar->m_hWnd) return;
  m_pScrollBar->SetScrollPos(GetTopIndex(), TRUE);
}

void CKxUIListBoxChild::DrawItem(DRAWITEMSTRUCT* item) {
  if (!(item->itemAction & (ODA_DRAWENTIRE | ODA_SELECT | ODA_FOCUS))) {
    SyncScrollPos();
    return;
  }
  const int index = int(item->itemID);
  const BOOL selected = (item->itemState & ODS_SELECTED) != 0;
  const int state = IsItemEnabled(index) == 0 ? ITEM_DISABLED
                    : !IsWindowEnabled()      ? ITEM_WINDOW_DISABLED
                    : selected                ? ITEM_SELECTED
                                              : ITEM_NORMAL;
  DrawOneItem(CDC::FromHandle(item->hDC), index, state, selected, CRect(item->rcItem));
  SyncScrollPos();
}

void CKxUIListBoxChild::DrawOneItem(CDC* dc, int index, int state, BOOL selected, CRect rect) {
  if (!IsValidIndex(index)) return;
  if (IsSeparator(index)) {
    dc->Draw3dRect(rect.left, rect.top + rect.Height() / 2, rect.Width(), 2, RGB(100, 100, 100), RGB(204, 204, 204));
    return;
  }
  rect.left += 2;
  rect.top += 1;
  rect.right -= 1;
  rect.bottom -= 1;
  dc->FillRect(&rect, &m_bkBrush[state]);
  if (selected) {
    dc->FillRect(&rect, &m_bkBrush[ITEM_SELECTED]);
    dc->Draw3dRect(&rect, m_clrSelectEdge[0], m_clrSelectEdge[1]);
  }
  CRect text = rect;
  if (m_pIcon && m_pIcon->m_hObject) {
    BITMAP bm{};
    m_pIcon->GetBitmap(&bm);
    CDC memory;
    memory.CreateCompatibleDC(dc);
    CBitmap* old = memory.SelectObject(m_pIcon);
    ::TransparentBlt(dc->m_hDC, rect.left, rect.top, bm.bmWidth, bm.bmHeight, memory.m_hDC, 0, 0, bm.bmWidth,
                     bm.bmHeight, m_clrIconTransparent);
    memory.SelectObject(old);
    const int w = bm.bmWidth;
    text.left = w;
    text.right = (rect.right - rect.left) - 2 * (w / 2) + w;
  }
  text.DeflateRect(4, 1);
  CString label;
  GetText(index, label);
  if (state == ITEM_DISABLED) label = label.Mid(1);
  const int oldMode = dc->SetBkMode(TRANSPARENT);
  const COLORREF oldColor = dc->SetTextColor(m_clrText[state]);
  dc->DrawText(label, &text, UINT(m_nTabStop) * 256 | m_nTextFormat);
  dc->SetTextColor(oldColor);
  dc->SetBkMode(oldMode);
}

BOOL CKxUIListBoxChild::OnMouseWheel(UINT flags, short delta, CPoint point) {
  if (flags == 0 && m_pScrollBar && m_pScrollBar->m_hWnd && m_pScrollBar->IsWindowVisible()) {
    const int pos = std::max(0, GetTopIndex() - delta / WHEEL_DELTA);
    PostMessage(WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, pos), LPARAM(m_pScrollBar->m_hWnd));
  }
  return CListBox::OnMouseWheel(flags, delta, point);
}

HBRUSH CKxUIListBoxChild::CtlColor(CDC*, UINT) { return HBRUSH(m_bkBrush[ITEM_NORMAL].m_hObject); }

BOOL CKxUIListBoxChild::OnSelChange() {
  const int count = GetCount();
  if (GetStyle() & LBS_MULTIPLESEL) {
    for (int i = 0; i < count; ++i)
      if (GetSel(i) > 0 && !IsItemSelectable(i)) SetSel(i, FALSE);
    return FALSE;
  }
  const int current = GetCurSel();
  int c = current;
  const int step = m_nLastSel < c ? 1 : -1;
  while (IsValidIndex(c) && !IsItemSelectable(c)) {
    c += step;
    if (!IsValidIndex(c)) c = m_nLastSel;
    if (c == m_nLastSel) break;
  }
  if (c != current && (c == -1 || IsItemSelectable(c))) SetCurSel(c);
  m_nLastSel = c;
  return FALSE;  // the container hears of it too
}

void CKxUIListBoxChild::OnLButtonDblClk(UINT flags, CPoint point) {
  if (CWnd* parent = GetParent()) parent->SendMessage(WM_LBUTTONDBLCLK, flags, MAKELPARAM(point.x, point.y));
  CListBox::OnLButtonDblClk(flags, point);
}

void CKxUIListBoxChild::OnKillFocus(CWnd* next) {
  CListBox::OnKillFocus(next);
  if (CWnd* parent = GetParent()) parent->SendMessage(WM_KILLFOCUS, WPARAM(next ? next->m_hWnd : nullptr));
}

void CKxUIListBoxChild::OnSetFocus(CWnd* old) {
  CListBox::OnSetFocus(old);
  if (CWnd* parent = GetParent()) parent->SendMessage(WM_SETFOCUS, WPARAM(old ? old->m_hWnd : nullptr));
}

// ---- CKxUIListBox --------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CKxUIListBox, CWnd)
  ON_WM_CREATE()
  ON_WM_VSCROLL()
  ON_WM_WINDOWPOSCHANGED()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONDBLCLK()
  ON_WM_MOUSEMOVE()
  ON_WM_GETDLGCODE()
  ON_WM_SETFOCUS()
  ON_CONTROL(LBN_SELCHANGE, CKxUIListBox::kChildId, OnListBoxSelChange)
  ON_CONTROL(LBN_DBLCLK, CKxUIListBox::kChildId, OnListBoxDoubleClicked)
  ON_CONTROL(LBN_SELCANCEL, CKxUIListBox::kChildId, OnListBoxSelCancel)
  ON_CONTROL(LBN_SETFOCUS, CKxUIListBox::kChildId, OnListBoxSetFocus)
  ON_CONTROL(LBN_KILLFOCUS, CKxUIListBox::kChildId, OnListBoxKillFocus)
  ON_CONTROL(LBN_ERRSPACE, CKxUIListBox::kChildId, OnListBoxErrorSpace)
END_MESSAGE_MAP()

CKxUIListBox::~CKxUIListBox() {
  if (m_scrollBar.m_hWnd && ::IsWindow(m_scrollBar.m_hWnd)) m_scrollBar.DestroyWindow();
  if (m_list.m_hWnd && ::IsWindow(m_list.m_hWnd)) m_list.DestroyWindow();
  m_painter.UninstallCustomNCPainter();
  if (m_hWnd && ::IsWindow(m_hWnd)) DestroyWindow();
}

BOOL CKxUIListBox::CreateEx(DWORD exStyle, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  m_dwStyle = style;
  LPCWSTR cls = AfxRegisterWndClass(CS_DBLCLKS);
  return CWnd::CreateEx(exStyle, cls, nullptr, style & ~(WS_VSCROLL | WS_HSCROLL), rect, parent, id);
}

BOOL CKxUIListBox::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  return CreateEx(0, style, rect, parent, id);
}

BOOL CKxUIListBox::SubclassDlgItem(UINT id, CWnd* parent) {
  CWnd* old = parent ? parent->GetDlgItem(int(id)) : nullptr;
  if (!old) return FALSE;
  CRect rect;
  old->GetWindowRect(&rect);
  parent->ScreenToClient(&rect);
  DWORD style = old->GetStyle();
  SCROLLINFO info{sizeof info, SIF_ALL};
  if (::GetScrollInfo(old->m_hWnd, SB_VERT, &info)) style |= WS_VSCROLL;
  if (!CreateEx(old->GetExStyle(), style, rect, parent, id)) return FALSE;
  SetWindowPos(old, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  UpdateWindow();
  old->DestroyWindow();
  return TRUE;
}

int CKxUIListBox::OnCreate(LPCREATESTRUCTW create) {
  if (CWnd::OnCreate(create) == -1) return -1;
  return CreateInternal() ? 0 : -1;
}

BOOL CKxUIListBox::CreateCustomNCPainter() {
  m_painter.InstallCustomNCPainter(this);  // FALSE when a painter serves the window already
  return TRUE;
}

BOOL CKxUIListBox::CreateVScrollBar(DWORD style) {
  if (!(style & WS_VSCROLL)) return TRUE;
  CRect client;
  GetClientRect(&client);
  return m_scrollBar.Create(WS_CHILD | SBS_VERT | SBS_RIGHTALIGN,
                            CRect(client.right - kScrollBarWidth, client.top, client.right, client.bottom), this,
                            kScrollBarId);
}

BOOL CKxUIListBox::CreateListBox() {
  CRect client;
  GetClientRect(&client);
  const DWORD style = (m_dwStyle & ~(LBS_OWNERDRAWFIXED | LBS_MULTICOLUMN | LBS_DISABLENOSCROLL) & 0xFFFF) | WS_CHILD |
                      WS_VISIBLE | LBS_OWNERDRAWVARIABLE | LBS_HASSTRINGS | LBS_NOTIFY;
  if (!m_list.Create(style, client, this, kChildId)) return FALSE;
  m_list.m_pScrollBar = m_scrollBar.m_hWnd ? &m_scrollBar : nullptr;
  return TRUE;
}

BOOL CKxUIListBox::CreateInternal() {
  return CreateCustomNCPainter() && CreateVScrollBar(m_dwStyle) && CreateListBox();
}

void CKxUIListBox::OnVScroll(UINT code, UINT pos, CWnd*) {
  m_list.DefWindowProc(WM_VSCROLL, MAKEWPARAM(code, pos), 0);
  m_list.SyncScrollPos();
  Default();
}

void CKxUIListBox::OnWindowPosChanged(WINDOWPOS* pos) {
  CWnd::OnWindowPosChanged(pos);
  CRect client;
  GetClientRect(&client);
  if (!m_list.m_hWnd) return;
  const BOOL shown = m_scrollBar.m_hWnd && m_scrollBar.IsWindowVisible();
  m_list.SetWindowPos(nullptr, 0, 0, client.Width() - (shown ? kScrollBarWidth : 0), client.Height(),
                      SWP_NOZORDER | SWP_NOACTIVATE);
  if (m_scrollBar.m_hWnd)
    m_scrollBar.SetWindowPos(nullptr, client.right - kScrollBarWidth, 0, kScrollBarWidth, client.Height(),
                             SWP_NOZORDER | SWP_NOACTIVATE);
  m_list.UpdateScrollBar();
}

void CKxUIListBox::ToScrollBar(UINT message, UINT flags, CPoint point) {
  if (m_scrollBar.m_hWnd && m_scrollBar.IsWindowVisible()) {
    ClientToScreen(&point);
    m_scrollBar.ScreenToClient(&point);
    m_scrollBar.SendMessage(message, flags, MAKELPARAM(point.x, point.y));
  }
  Default();
}

void CKxUIListBox::OnLButtonDown(UINT flags, CPoint point) { ToScrollBar(WM_LBUTTONDOWN, flags, point); }
void CKxUIListBox::OnLButtonDblClk(UINT flags, CPoint point) { ToScrollBar(WM_LBUTTONDBLCLK, flags, point); }
void CKxUIListBox::OnMouseMove(UINT flags, CPoint point) { ToScrollBar(WM_MOUSEMOVE, flags, point); }

void CKxUIListBox::OnSetFocus(CWnd* old) {
  CWnd::OnSetFocus(old);
  if (m_list.m_hWnd) m_list.SetFocus();
}

void CKxUIListBox::Notify(UINT code) {
  if (CWnd* parent = GetParent())
    parent->SendMessage(WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(), code), LPARAM(m_hWnd));
}

void CKxUIListBox::OnListBoxSelChange() {
  PreListBoxSelChange();
  if (m_dwStyle & LBS_NOTIFY) Notify(LBN_SELCHANGE);
}

void CKxUIListBox::OnListBoxDoubleClicked() {
  if (m_dwStyle & LBS_NOTIFY) Notify(LBN_DBLCLK);
}

void CKxUIListBox::OnListBoxSelCancel() {
  if (m_dwStyle & LBS_NOTIFY) Notify(LBN_SELCANCEL);
}

void CKxUIListBox::ResetContent() {
  m_list.ResetContent();
  m_list.UpdateScrollBar();
}

int CKxUIListBox::DeleteSeparator(int index) {
  if (!m_list.IsSeparator(index)) return -1;
  const int count = m_list.CListBox::DeleteString(UINT(index));
  m_list.UpdateScrollBar();
  return count;
}

int CKxUIListBox::EnableItem(int index, BOOL enable) {
  const int current = m_list.IsItemEnabled(index);
  if (current == -1 || current == (enable ? 1 : 0)) return current;
  CString text;
  m_list.GetText(index, text);
  text = enable ? text.Mid(1) : CString(u"\n") + text;
  m_list.DeleteString(index);
  m_list.InsertString(index, text);
  m_list.Invalidate();
  return current;
}

int CKxUIListBox::GetFowardSel(int index, int count) const {
  const int next = m_list.GetNextSel(index + count - 1);
  if (next != -1 || count <= 1) return next;
  for (int i = std::min(index + count - 1, GetCount() - 1); i > index; --i)
    if (m_list.IsItemSelectable(i)) return i;
  return -1;
}

int CKxUIListBox::GetBackSel(int index, int count) const {
  const int prev = m_list.GetPrevSel(index - count + 1);
  if (prev != -1 || count < 2) return prev;
  for (int i = std::max(index - count + 1, 0); i < index; ++i)
    if (m_list.IsItemSelectable(i)) return i;
  return -1;
}

BOOL CKxUIListBox::SetTextFormat(UINT format) {
  if (m_list.m_hWnd) m_list.m_nTextFormat = format;
  return TRUE;
}

int CKxUIListBox::SetCurSel(int index) {
  if (index != -1 && !m_list.IsItemSelectable(index)) return LB_ERR;
  const int result = m_list.SetCurSel(index);
  m_list.m_nLastSel = index;
  return result;
}

int CKxUIListBox::SelItemRange(BOOL select, int first, int last) {
  return int(m_list.SendMessage(LB_SELITEMRANGEEX, WPARAM(select ? first : last), LPARAM(select ? last : first)));
}

COLORREF CKxUIListBox::SetTextColor(int state, COLORREF color) {
  if (state < 0 || state > 3) return 0;
  return std::exchange(m_list.m_clrText[state], color);
}

COLORREF CKxUIListBox::SetBackgroundColor(int state, COLORREF color) {
  if (state < 0 || state > 3) return 0;
  m_list.m_bkBrush[state].DeleteObject();
  m_list.m_bkBrush[state].CreateSolidBrush(color);
  return std::exchange(m_list.m_clrBk[state], color);
}

BOOL CKxUIListBox::SetSelectEdgeColor(COLORREF topLeft, COLORREF bottomRight) {
  m_list.m_clrSelectEdge[0] = topLeft;
  m_list.m_clrSelectEdge[1] = bottomRight;
  return TRUE;
}

int CKxUIListBox::HitTest(CPoint point, UINT* where) {
  UINT dummy = 0;
  if (!where) where = &dummy;
  CRect list;
  m_list.GetClientRect(&list);
  if (list.PtInRect(point)) {
    *where = HT_LIST;
    int sum = 0;
    for (int i = m_list.GetTopIndex(); i < GetCount(); ++i) {
      sum += m_list.CListBox::GetItemHeight(i);
      if (sum > list.Height()) return -1;
      if (sum >= point.y) {
        *where |= HT_ITEM;
        return i;
      }
    }
    return -1;
  }
  *where = HT_OUTSIDE;
  if (m_scrollBar.m_hWnd) {
    CRect bar;
    m_scrollBar.GetWindowRect(&bar);
    ScreenToClient(&bar);
    if (bar.PtInRect(point)) *where = (*where & ~HT_OUTSIDE) | HT_SCROLLBAR;
  }
  return -1;
}

BOOL CKxUIListBox::IsInternalWindow(const CWnd* wnd) const {
  if (!wnd || !wnd->m_hWnd) return FALSE;
  return wnd->m_hWnd == m_hWnd || wnd->m_hWnd == m_list.m_hWnd || wnd->m_hWnd == m_scrollBar.m_hWnd;
}

BOOL CKxUIListBox::IsFocused() const { return IsInternalWindow(CWnd::GetFocus()); }

BOOL CKxUIListBox::EnableWindow(BOOL enable) {
  const BOOL wasEnabled = IsWindowEnabled();
  CWnd::EnableWindow(enable);
  if (m_list.m_hWnd) m_list.EnableWindow(enable);
  if (m_scrollBar.m_hWnd) m_scrollBar.EnableWindow(enable);
  return wasEnabled;
}
