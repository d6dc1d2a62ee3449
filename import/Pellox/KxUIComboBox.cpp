// The skinned combo box (see KxUIComboBox.h).
#include "KxUIComboBox.h"

#include <algorithm>

#include "KxUIControlHelpers.h"
#include "KxUIFont.h"

namespace {

// The pieces of the drop-down-list face, by state: centre (1 x 24), left (7 x 24), right (16 x 24).
CStaticBitmapEx g_face[4][3];  // disabled, hover, pressed, rest

void LoadFacePieces() {
  const UINT ids[4][3] = {{630, 631, 632}, {633, 634, 635}, {636, 637, 638}, {639, 640, 641}};
  for (int s = 0; s < 4; ++s)
    for (int p = 0; p < 3; ++p) g_face[s][p].LoadBitmapW(ids[s][p]);
}

SIZE SizeOfBitmap(CBitmap& bitmap) {
  BITMAP bm{};
  if (!bitmap.m_hObject || !bitmap.GetBitmap(&bm)) return {0, 0};
  return {bm.bmWidth, bm.bmHeight};
}

constexpr COLORREF kTextStyle3[6] = {0x6C6C6C, 0xDCDCDC, 0xDCDCDC, 0xDCDCDC, 0xDCDCDC, 0xDCDCDC};
constexpr COLORREF kTextEditable[6] = {0xDCDCDC, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0x000000, 0x8E8E8E};
constexpr COLORREF kBack[6] = {0x414141, 0x6E6E6E, 0xCCCCCC, 0x4E4E4E, 0xC8C8C8, 0x303030};

}  // namespace

// ---- CKxUIComboBoxList ---------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CKxUIComboBoxList, CKxUIListBox)
  ON_WM_CREATE()
  ON_WM_SHOWWINDOW()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONUP()
  ON_WM_MOUSEMOVE()
  ON_WM_MOUSEWHEEL()
  ON_WM_LBUTTONDBLCLK()
  ON_WM_KILLFOCUS()
  ON_WM_SETFOCUS()
END_MESSAGE_MAP()

int CKxUIComboBoxList::OnCreate(LPCREATESTRUCTW create) {
  if (CKxUIListBox::OnCreate(create) == -1) return -1;
  // The list's own look inside the combo box.
  SetTextColor(2, 0x3D3D3D);
  SetTextColor(3, 0x4D4D4D);
  SetBackgroundColor(0, 0x646464);
  SetBackgroundColor(1, 0xCCCCCC);
  SetTextFormat(DT_NOPREFIX | DT_EXPANDTABS | DT_SINGLELINE | DT_VCENTER);
  return 0;
}

void CKxUIComboBoxList::PreListBoxSelChange() {
  if (!m_pCombo) return;
  m_pCombo->InternalSetCurSel(GetCurSel());
}

void CKxUIComboBoxList::OnShowWindow(BOOL show, UINT status) {
  CKxUIListBox::OnShowWindow(show, status);
  if (!show && IsInternalWindow(CWnd::FromHandle(::GetCapture()))) ::ReleaseCapture();
}

void CKxUIComboBoxList::OnLButtonDown(UINT flags, CPoint point) {
  if (m_bDropDown && m_pCombo) {
    UINT where = 0;
    HitTest(point, &where);
    if (!(where & (HT_LIST | HT_SCROLLBAR))) {
      m_pCombo->HideList();
      m_pCombo->OnListSelEndCancel();
      m_pCombo->SendComboBoxMessage(CBN_CLOSEUP);
      return;  // the list is gone: the press was the way out of it
    }
  }
  CKxUIListBox::OnLButtonDown(flags, point);
}

void CKxUIComboBoxList::OnLButtonUp(UINT flags, CPoint point) {
  if (m_bDropDown && m_pCombo) {
    UINT where = 0;
    const int index = HitTest(point, &where);
    if (!(where & HT_SCROLLBAR) && IsItemSelectable(index)) {
      m_pCombo->HideList();
      m_pCombo->SendComboBoxMessage(CBN_CLOSEUP);
    }
    if (!(where & HT_SCROLLBAR)) {
      if (index == -1) {
        m_pCombo->OnListSelEndCancel();
      } else if (!IsSeparator(index)) {
        m_pCombo->InternalSetCurSel(index);
      }
    }
  }
  Default();
}

void CKxUIComboBoxList::OnMouseMove(UINT flags, CPoint point) {
  if (m_bDropDown) {
    UINT where = 0;
    const int index = HitTest(point, &where);
    const BOOL moved = m_nLastHot < 0 || point.x != m_lastMouse.x || point.y != m_lastMouse.y;
    if (IsItemSelectable(index) && index != GetCurSel() && moved) ListBox().SetCurSel(index);
    m_nLastHot = index;
    m_lastMouse = point;
  }
  CKxUIListBox::OnMouseMove(flags, point);
}

BOOL CKxUIComboBoxList::OnMouseWheel(UINT flags, short delta, CPoint point) {
  if (flags == 0) SetTopIndex(std::max(0, GetTopIndex() - delta / WHEEL_DELTA));
  ListBox().SyncScrollPos();
  return CKxUIListBox::OnMouseWheel(flags, delta, point);
}

void CKxUIComboBoxList::OnLButtonDblClk(UINT flags, CPoint point) {
  if (!m_bDropDown && m_pCombo) m_pCombo->OnListLButtonDblClk();
  CKxUIListBox::OnLButtonDblClk(flags, point);
}

void CKxUIComboBoxList::OnSetFocus(CWnd* old) {
  CWnd::OnSetFocus(old);
  if (ListBox().m_hWnd) ListBox().SetFocus();
  if (m_pCombo) m_pCombo->SendMessage(CKxUIComboBox::kListSetFocusMessage, WPARAM(old ? old->m_hWnd : nullptr));
}

void CKxUIComboBoxList::OnKillFocus(CWnd* next) {
  Default();
  if (m_pCombo) m_pCombo->SendMessage(WM_KILLFOCUS, WPARAM(next ? next->m_hWnd : nullptr));
}

// ---- CKxUIComboBox -------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CKxUIComboBox, CWnd)

BEGIN_MESSAGE_MAP(CKxUIComboBox, CWnd)
  ON_WM_CREATE()
  ON_WM_PAINT()
  ON_WM_MOUSEMOVE()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONUP()
  ON_WM_ERASEBKGND()
  ON_WM_KILLFOCUS()
  ON_WM_SETFOCUS()
  ON_WM_MOUSEWHEEL()
  ON_WM_SYSKEYDOWN()
  ON_WM_SIZE()
  ON_WM_GETDLGCODE()
  ON_WM_ENABLE()
  ON_CONTROL(EN_CHANGE, CKxUIComboBox::kEditId, OnEditBoxChanged)
  ON_CONTROL(EN_UPDATE, CKxUIComboBox::kEditId, OnEditBoxUpdate)
  ON_MESSAGE(CKxUIComboBox::kEditSetFocusMessage, OnEditBoxSetFocus)
  ON_MESSAGE(CKxUIComboBox::kListSetFocusMessage, OnEditBoxSetFocus)
  ON_WM_MOUSELEAVE()
  ON_WM_MOUSEHOVER()
END_MESSAGE_MAP()

CKxUIComboBox::~CKxUIComboBox() {
  for (CBrush& b : m_bkBrush) b.DeleteObject();
  if (m_list.m_hWnd && ::IsWindow(m_list.m_hWnd)) m_list.DestroyWindow();
  if (m_edit.m_hWnd && ::IsWindow(m_edit.m_hWnd)) m_edit.DestroyWindow();
  m_painter.UninstallCustomNCPainter();
  m_memBitmap.DeleteObject();
  m_memDC.DeleteDC();
  if (m_hWnd && ::IsWindow(m_hWnd)) DestroyWindow();
}

BOOL CKxUIComboBox::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id, KX_COMBOBOX_SIZE size) {
  return CreateEx(0, style, rect, parent, id, size);
}

BOOL CKxUIComboBox::CreateEx(DWORD exStyle, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                             KX_COMBOBOX_SIZE size) {
  m_dwStyle = style;
  m_size = size;
  LPCWSTR cls = AfxRegisterWndClass(CS_PARENTDC | CS_HREDRAW | CS_VREDRAW);
  return CWnd::CreateEx(exStyle, cls, nullptr, style & ~(WS_VSCROLL | WS_HSCROLL), rect, parent, id);
}

BOOL CKxUIComboBox::SubclassDlgItem(UINT id, CWnd* parent, KX_COMBOBOX_SIZE size) {
  CWnd* old = parent ? parent->GetDlgItem(int(id)) : nullptr;
  if (!old) return FALSE;
  CRect rect;
  old->GetWindowRect(&rect);
  parent->ScreenToClient(&rect);
  const DWORD style = old->GetStyle() | WS_VSCROLL;
  const DWORD exStyle = old->GetExStyle() | WS_EX_WINDOWEDGE;
  // The place in the sibling order (and so in the tab order): after the window before the old one.
  HWND before = ::GetWindow(old->m_hWnd, GW_HWNDPREV);
  old->DestroyWindow();
  if (!CreateEx(exStyle, style, rect, parent, id, size)) return FALSE;
  ::SetWindowPos(m_hWnd, before ? before : HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  UpdateWindow();
  return TRUE;
}

void CKxUIComboBox::SizeInitialize(int x, int y, int cx, int) {
  m_nDroppedHeight = std::max(300, HeightOf(m_size));
  SetWindowPos(nullptr, x, y, cx, HeightOf(m_size), SWP_NOZORDER | SWP_NOACTIVATE);
}

int CKxUIComboBox::OnCreate(LPCREATESTRUCTW create) {
  if (CWnd::OnCreate(create) == -1) return -1;
  m_nDroppedHeight = std::max(300, HeightOf(m_size));
  SetWindowPos(nullptr, create->x, create->y, create->cx, HeightOf(m_size), SWP_NOZORDER | SWP_NOACTIVATE);
  m_painter.InstallCustomNCPainter(this);  // FALSE when a painter serves the window already
  m_hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  if (CreateButton() && CreateEditBox() && CreateList()) SetDefaultColor();
  return 0;
}

BOOL CKxUIComboBox::CreateButton() {
  if (ComboStyle() == CBS_DROPDOWN) {
    LoadSkinImages();
    const SIZE size = SizeOfBitmap(ComboButtonFaces[m_size * 4 + KX_DRAW_NORMAL]);
    m_nButtonWidth = size.cx;
    m_nButtonHeight = size.cy;
  } else if (ComboStyle() == CBS_DROPDOWNLIST) {
    CClientDC dc(this);
    CRect client;
    GetClientRect(&client);
    if (!m_memDC.m_hDC && !m_memDC.CreateCompatibleDC(&dc)) return FALSE;
    m_memBitmap.DeleteObject();
    if (!m_memBitmap.CreateCompatibleBitmap(&dc, std::max(client.Width(), 1), std::max(client.Height(), 1))) return FALSE;
    LoadFacePieces();
    const SIZE size = SizeOfBitmap(g_face[3][0]);
    m_nButtonWidth = size.cx;
    m_nButtonHeight = size.cy;
  }
  return TRUE;
}

BOOL CKxUIComboBox::CreateEditBox() {
  if (ComboStyle() == CBS_DROPDOWNLIST) return TRUE;
  CRect client;
  GetClientRect(&client);
  client.right -= m_nButtonWidth;
  return m_edit.Create(WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL | ES_MULTILINE,
                       client, this, kEditId);
}

BOOL CKxUIComboBox::CreateList() {
  m_list.SetOwnerCombo(this);
  CRect rect;
  GetWindowRect(&rect);
  if (CWnd* parent = GetParent()) parent->ScreenToClient(&rect);
  rect.OffsetRect(0, rect.Height());
  rect.bottom = rect.top + m_nDroppedHeight;
  const DWORD listStyle = ((m_dwStyle & CBS_SORT) ? LBS_SORT : 0) | (m_dwStyle & WS_VSCROLL);
  if (IsDropDownMode()) {
    if (!m_list.CreateEx(0, WS_POPUP | WS_BORDER | listStyle, rect, this, 0)) return FALSE;
    m_list.SetDropDown(TRUE);
    m_list.SetDropDownMode();
    return TRUE;
  }
  return m_list.CreateEx(0, WS_CHILD | WS_VISIBLE | WS_BORDER | LBS_NOTIFY | listStyle, rect, GetParent(),
                         kSimpleListId);
}

void CKxUIComboBox::SetDefaultColor() {
  const COLORREF* text = ComboStyle() == CBS_DROPDOWNLIST ? kTextStyle3 : kTextEditable;
  for (int s = 0; s < STATUS_NUMBER; ++s) {
    SetTextColor(s, text[s]);
    SetBackgroundColor(s, kBack[s]);
  }
}

COLORREF CKxUIComboBox::SetTextColor(int state, COLORREF color) {
  if (state < 0 || state >= STATUS_NUMBER) return 0;
  if (HasEdit()) m_edit.SetTextColor(state, color);
  return std::exchange(m_clrText[state], color);
}

COLORREF CKxUIComboBox::SetBackgroundColor(int state, COLORREF color) {
  if (state < 0 || state >= STATUS_NUMBER) return 0;
  m_bkBrush[state].DeleteObject();
  m_bkBrush[state].CreateSolidBrush(color);
  if (HasEdit()) m_edit.SetBkColor(state, color);
  return std::exchange(m_clrBk[state], color);
}

void CKxUIComboBox::SetComboBoxIcon(CBitmap* icon, COLORREF transparent) {
  m_pIcon = icon;
  m_clrIconTransparent = transparent;
  m_list.SetIcon(icon, transparent);
}

KX_CONTROL_STATUS CKxUIComboBox::GetSBStatus() const {
  return m_state <= STATE_PRESSED ? KX_CONTROL_STATUS(m_state) : KX_STATUS_NORMAL;
}

BOOL CKxUIComboBox::IsFocused() const {
  HWND focus = ::GetFocus();
  return focus && (focus == m_hWnd || (m_edit.m_hWnd && focus == m_edit.m_hWnd));
}

BOOL CKxUIComboBox::IsInternalWindow(const CWnd* wnd) const {
  if (!wnd || !wnd->m_hWnd) return FALSE;
  return wnd->m_hWnd == m_hWnd || (m_edit.m_hWnd && wnd->m_hWnd == m_edit.m_hWnd) || m_list.IsInternalWindow(wnd);
}

BOOL CKxUIComboBox::ButtonHitTest(const CPoint* point) const {
  CRect client;
  GetClientRect(&client);
  if (ComboStyle() == CBS_DROPDOWNLIST) return client.PtInRect(*point);
  client.left = client.right - m_nButtonWidth;
  return client.PtInRect(*point);
}

void CKxUIComboBox::SendComboBoxMessage(UINT code) {
  if (CWnd* parent = GetParent()) parent->SendMessage(WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(), code), LPARAM(m_hWnd));
}

LRESULT CKxUIComboBox::EditMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return HasEdit() ? m_edit.SendMessage(message, wParam, lParam) : -1;
}

// ---- text ----------------------------------------------------------------------------------------

void CKxUIComboBox::SetWindowTextDirect(LPCWSTR text) {
  if (HasEdit()) m_edit.SetWindowText(text);
  else CWnd::SetWindowText(text);
  Invalidate(TRUE);
}

void CKxUIComboBox::SetWindowTextW(LPCWSTR text) {
  if (HasEdit()) m_edit.SetWindowText(text);
  Invalidate(TRUE);
}

void CKxUIComboBox::DisplayedText(CString& text) const {
  if (HasEdit()) m_edit.GetWindowText(text);
  else CWnd::GetWindowText(text);
}

int CKxUIComboBox::GetWindowTextW(LPWSTR buffer, int size) const {
  return HasEdit() ? ::GetWindowTextW(m_edit.m_hWnd, buffer, size) : ::GetWindowTextW(m_hWnd, buffer, size);
}

void CKxUIComboBox::GetWindowTextW(CString& text) const { DisplayedText(text); }

DWORD CKxUIComboBox::GetEditSel() const { return HasEdit() ? DWORD(m_edit.SendMessage(EM_GETSEL)) : DWORD(-1); }

BOOL CKxUIComboBox::SetEditSel(int start, int end) {
  if (!HasEdit()) return -1;
  m_edit.SendMessage(EM_SETSEL, WPARAM(start), LPARAM(end));
  m_edit.SendMessage(EM_SCROLLCARET);
  return 1;
}

BOOL CKxUIComboBox::LimitText(int chars) { return HasEdit() ? (m_edit.SendMessage(EM_LIMITTEXT, chars), 1) : -1; }

void CKxUIComboBox::SetEditAllSel() {
  if (!HasEdit()) return;
  m_edit.SendMessage(EM_SETSEL, 0, -1);
  m_edit.SendMessage(EM_SCROLLCARET);
}

// ---- selection and items -------------------------------------------------------------------------

int CKxUIComboBox::SetCurSel(int index) {
  if (m_list.IsSeparator(index) && m_list.IsItemSelectable(index + 2)) index += 2;
  if (index != -1 && !m_list.IsItemSelectable(index)) return -1;
  m_bInternalSel = TRUE;
  CString text;
  if (index != -1) m_list.GetText(index, text);
  SetWindowTextDirect(text);
  const int result = int(::SendMessageW(m_list.GetListBox(), LB_SETCURSEL, WPARAM(index), 0));
  if (result == index && index != m_nSavedSel) {
    m_nSavedSel = index;
    SendComboBoxMessage(CBN_SELCHANGE);
  }
  m_bInternalSel = FALSE;
  return result;
}

void CKxUIComboBox::InternalSetCurSel(int index) {
  SetCurSel(index);
  SendComboBoxMessage(CBN_SELENDOK);
  SetEditAllSel();
}

int CKxUIComboBox::SelectString(int start, LPCWSTR text) {
  const int found = int(::SendMessageW(m_list.GetListBox(), LB_SELECTSTRING, WPARAM(start), LPARAM(text)));
  if (found < 0) return -1;
  SetCurSel(found);
  return found;
}

int CKxUIComboBox::DeleteString(UINT index) {
  if (int(index) == GetCurSel()) SetWindowTextDirect(u"");
  return m_list.DeleteString(index);
}

int CKxUIComboBox::ModifyString(int index, LPCWSTR text) {
  const BOOL selected = GetCurSel() == index;
  m_list.ListBox().CListBox::DeleteString(UINT(index));
  const int result = m_list.InsertString(index, text);
  if (selected) SetCurSel(index);
  return result;
}

void CKxUIComboBox::ResetContent() {
  SetWindowTextDirect(u"");
  m_list.ResetContent();
}

BOOL CKxUIComboBox::EnableItem(int index, BOOL enable) {
  if (!enable && index == GetCurSel()) SetWindowTextDirect(u"");
  return m_list.EnableItem(index, enable);
}

// ---- drop-down -----------------------------------------------------------------------------------

CRect CKxUIComboBox::GetDroppedRect() {
  int h = m_nDroppedHeight;
  if (m_list.GetTotalHeight() < h) h = m_list.GetTotalHeight() + 2 * m_list.GetBorderSize();
  CRect control;
  GetWindowRect(&control);
  const int w = std::max(m_nDroppedWidth, control.Width());
  int top = 0;
  if (m_bDropUp) top = control.top < 2 * h ? control.bottom : control.top - h;
  else top = control.bottom + h > ::GetSystemMetrics(SM_CYSCREEN) ? control.top - h : control.bottom;
  const int left = control.left + w > ::GetSystemMetrics(SM_CXSCREEN) ? control.right - w : control.left;
  return CRect(left, top, left + w, top + h);
}

void CKxUIComboBox::ShowComboList() {
  if (!m_list.m_hWnd) return;
  SendComboBoxMessage(CBN_DROPDOWN);
  const CRect rect = GetDroppedRect();
  ::SetWindowPos(m_list.m_hWnd, HWND_TOP, rect.left, rect.top, rect.Width(), rect.Height(),
                 SWP_SHOWWINDOW | SWP_NOACTIVATE);
  SetEditAllSel();
  if (m_list.GetCurSel() < 0) {
    CString text;
    DisplayedText(text);
    const int found = int(::SendMessageW(m_list.GetListBox(), LB_FINDSTRING, WPARAM(-1), LPARAM(LPCWSTR(text))));
    ::SendMessageW(m_list.GetListBox(), LB_SETCURSEL, WPARAM(m_list.IsItemSelectable(found) ? found : -1), 0);
  }
}

void CKxUIComboBox::HideList() {
  if (!m_list.m_hWnd) return;
  m_list.ShowWindow(SW_HIDE);
  if (IsInternalWindow(CWnd::FromHandle(::GetCapture()))) ::ReleaseCapture();
}

void CKxUIComboBox::OnShowComboList(BOOL show) {
  if (show) ShowComboList();
  else HideList();
}

void CKxUIComboBox::ShowDropDown(BOOL show) {
  if (!IsDropDownMode()) return;
  if (show) {
    ShowComboList();
    m_list.SetCapture();
  } else {
    HideList();
    SendComboBoxMessage(CBN_CLOSEUP);
  }
}

void CKxUIComboBox::GetDroppedControlRect(RECT* rect) const {
  if (rect && GetDroppedState()) m_list.GetWindowRect(rect);
}

void CKxUIComboBox::RestoreSavedSel() {
  if (m_nSavedSel == -1 || m_list.IsItemSelectable(m_nSavedSel))
    ::SendMessageW(m_list.GetListBox(), LB_SETCURSEL, WPARAM(m_nSavedSel), 0);
}

void CKxUIComboBox::OnListSelEndOk() { InternalSetCurSel(m_list.GetCurSel()); }

void CKxUIComboBox::OnListSelEndCancel() {
  RestoreSavedSel();
  SendComboBoxMessage(CBN_SELENDCANCEL);
}

// ---- mouse ---------------------------------------------------------------------------------------

void CKxUIComboBox::SetState(ItemState state) {
  m_state = state;
  Invalidate(FALSE);
}

void CKxUIComboBox::OnLButtonDown(UINT, CPoint point) {
  m_bPressed = TRUE;
  SetFocus();
  SetCapture();
  if (!HasEdit() || ButtonHitTest(&point)) ShowComboList();
  SetState(STATE_PRESSED);
  Default();
}

void CKxUIComboBox::OnLButtonUp(UINT, CPoint) {
  m_bPressed = FALSE;
  if (::GetCapture() == m_hWnd) ::ReleaseCapture();
  if (GetDroppedState()) m_list.SetCapture();
  SetState(STATE_NORMAL);
  Default();
}

void CKxUIComboBox::OnMouseMove(UINT flags, CPoint point) {
  const BOOL onButton = ButtonHitTest(&point);
  if (onButton) {
    ::SetCursor(m_hCursor);
    if ((flags & MK_LBUTTON) && m_bPressed) m_state = STATE_PRESSED;
  } else {
    m_state = STATE_NORMAL;
  }
  Invalidate(FALSE);
  if (GetDroppedState()) {
    CPoint inList = point;
    ClientToScreen(&inList);
    m_list.ScreenToClient(&inList);
    UINT where = 0;
    m_list.HitTest(inList, &where);
    if (where & CKxUIListBox::HT_LIST) m_list.SetCapture();
  }
  if (onButton) KxRequestHoverTracking(m_hWnd, m_bTracking);
  Default();
}

void CKxUIComboBox::OnMouseHover(UINT, CPoint) { SetState(STATE_HOVER); }

void CKxUIComboBox::OnMouseLeave() {
  m_bTracking = FALSE;
  SetState(STATE_NORMAL);
}

BOOL CKxUIComboBox::OnMouseWheel(UINT flags, short delta, CPoint point) {
  if (GetDroppedState()) {
    m_list.SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(flags, delta), MAKELPARAM(point.x, point.y));
    return TRUE;
  }
  const int count = GetCount();
  const int current = GetCurSel();
  int n = std::max(current - delta / WHEEL_DELTA, 0);
  if (m_list.IsSeparator(count - 2)) {
    if (delta < 0 && count < (current - 1) + n) n = count - 3;
    else if (delta > 0 && current == 2) n = 2;
  } else if (n >= count) {
    n = count - 1;
  }
  InternalSetCurSel(n);
  return BOOL(Default());
}

// ---- keyboard and focus --------------------------------------------------------------------------

BOOL CKxUIComboBox::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_KEYDOWN) {
    const BOOL ctrl = (::GetKeyState(VK_CONTROL) & 0x8000) != 0;
    if (!(ctrl && (msg->wParam == VK_PRIOR || msg->wParam == VK_NEXT)) && PreKeyDown(msg)) return TRUE;
  }
  return CWnd::PreTranslateMessage(msg);
}

BOOL CKxUIComboBox::PreKeyDown(MSG* msg) {
  const BOOL visible = GetDroppedState();
  const int current = m_list.GetCurSel();
  const int itemHeight = std::max(m_list.ListBox().CListBox::GetItemHeight(0), 1);
  CRect listClient;
  ::GetClientRect(m_list.GetListBox(), &listClient);
  const int page = std::max(listClient.Height() / itemHeight - 1, 1);
  const BOOL style2Hidden = ComboStyle() == CBS_DROPDOWN && !visible;
  const BOOL shift = (::GetKeyState(VK_SHIFT) & 0x8000) != 0;
  int target = -1;
  switch (msg->wParam) {
    case VK_RETURN:
      if (!IsDropDownMode() || !visible) return FALSE;
      HideList();
      if (current >= 0) InternalSetCurSel(current);
      SendComboBoxMessage(CBN_CLOSEUP);
      return TRUE;
    case VK_ESCAPE:
    case VK_TAB:
      if (!visible) return FALSE;
      HideList();
      OnListSelEndCancel();
      SendComboBoxMessage(CBN_CLOSEUP);
      return msg->wParam == VK_ESCAPE;
    case VK_PRIOR:
      if (style2Hidden) return TRUE;
      target = m_list.GetBackSel(current, page);
      break;
    case VK_NEXT:
      if (style2Hidden) return TRUE;
      target = m_list.GetFowardSel(current, page);
      break;
    case VK_END:
    case VK_HOME:
      if (ComboStyle() == CBS_DROPDOWN) {
        if (shift) return FALSE;
        const int at = msg->wParam == VK_END ? m_edit.GetWindowTextLength() : 0;
        m_edit.SetSel(at, at);
        return TRUE;
      }
      target = msg->wParam == VK_END ? m_list.GetPrevSel(GetCount()) : m_list.GetNextSel(-1);
      break;
    case VK_UP: target = m_list.GetPrevSel(current); break;
    case VK_DOWN: target = m_list.GetNextSel(current); break;
    default: return FALSE;
  }
  if (target == -1) return TRUE;
  SetCurSel(target);
  if (!visible) SendComboBoxMessage(CBN_SELENDOK);
  SetEditAllSel();
  return TRUE;
}

void CKxUIComboBox::OnSysKeyDown(UINT key, UINT repeat, UINT flags) {
  constexpr UINT kAltDown = 0x2000;  // the context bit of the key's flags
  if (IsDropDownMode() && (flags & kAltDown)) {
    if (key == VK_UP && GetDroppedState()) {
      HideList();
      SendComboBoxMessage(CBN_CLOSEUP);
    } else if (key == VK_DOWN && !GetDroppedState()) {
      ShowComboList();
      m_list.SetCapture();
    }
  }
  CWnd::OnSysKeyDown(key, repeat, flags);
}

UINT CKxUIComboBox::OnGetDlgCode() {
  return ComboStyle() == CBS_DROPDOWN ? UINT(DLGC_WANTARROWS | DLGC_WANTCHARS) : UINT(DLGC_WANTARROWS);
}

void CKxUIComboBox::OnSetFocus(CWnd* old) {
  CWnd::OnSetFocus(old);
  if (!IsInternalWindow(old)) SendComboBoxMessage(CBN_SETFOCUS);
  if (HasEdit()) m_edit.SetFocus();
  m_state = STATE_FOCUSED;
  Invalidate(TRUE);
}

LRESULT CKxUIComboBox::OnEditBoxSetFocus(WPARAM wParam, LPARAM) {
  if (!IsInternalWindow(CWnd::FromHandle(HWND(wParam)))) SendComboBoxMessage(CBN_SETFOCUS);
  return 1;
}

void CKxUIComboBox::OnKillFocus(CWnd* next) {
  Default();
  if (HasEdit()) m_edit.Invalidate(TRUE);
  if (!IsInternalWindow(next)) SendComboBoxMessage(CBN_KILLFOCUS);
  if (IsDropDownMode() && GetDroppedState()) {
    SetCurSel(m_list.GetCurSel());
    HideList();
  }
  m_state = STATE_NORMAL;
  Invalidate(TRUE);
}

void CKxUIComboBox::OnEditBoxChanged() {
  if (m_bInternalSel) return;
  ::SendMessageW(m_list.GetListBox(), LB_SETCURSEL, WPARAM(-1), 0);
  SendComboBoxMessage(CBN_EDITCHANGE);
}

void CKxUIComboBox::OnEditBoxUpdate() { SendComboBoxMessage(CBN_EDITUPDATE); }

void CKxUIComboBox::OnSize(UINT type, int cx, int cy) {
  CWnd::OnSize(type, cx, cy);
  if (!HasEdit()) return;
  CRect edit;
  m_edit.GetWindowRect(&edit);
  m_edit.SetWindowPos(nullptr, 0, 0, cx - m_nButtonWidth, edit.Height(), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CKxUIComboBox::OnEnable(BOOL enable) {
  m_state = enable ? STATE_NORMAL : STATE_DISABLED;
  Invalidate(FALSE);
}

BOOL CKxUIComboBox::EnableWindow(BOOL enable) {
  const BOOL wasEnabled = IsWindowEnabled();
  CWnd::EnableWindow(enable);
  if (m_list.m_hWnd) m_list.EnableWindow(enable);
  if (HasEdit()) m_edit.EnableWindow(enable);
  Invalidate(TRUE);
  return wasEnabled;
}

// ---- painting ------------------------------------------------------------------------------------

BOOL CKxUIComboBox::OnEraseBkgnd(CDC* dc) {
  CRect client;
  GetClientRect(&client);
  dc->FillRect(&client, &m_bkBrush[m_state]);
  return 1;
}

void CKxUIComboBox::OnPaint() {
  CPaintDC dc(this);
  if (ComboStyle() == CBS_DROPDOWNLIST) {
    DrawPullDownButtonBmp(&dc);
    DrawIcon(&dc);
    DrawPullDownText(&dc);
  } else {
    DrawButtonBmp(&dc);
    DrawTextW(&dc);
  }
}

void CKxUIComboBox::DrawFocus(CDC* dc, const CRect& client) {
  if (!IsFocused()) return;
  CRect inner = client;
  inner.DeflateRect(3, 3);
  const LOGBRUSH brush{BS_SOLID, 0xD0D0D0, 0};
  HPEN pen = ::ExtCreatePen(PS_COSMETIC | PS_ALTERNATE, 1, &brush, 0, nullptr);
  HGDIOBJ oldPen = ::SelectObject(dc->m_hDC, pen);
  HGDIOBJ oldBrush = ::SelectObject(dc->m_hDC, ::GetStockObject(HOLLOW_BRUSH));
  dc->Rectangle(&inner);
  ::SelectObject(dc->m_hDC, oldBrush);
  ::SelectObject(dc->m_hDC, oldPen);
  ::DeleteObject(pen);
}

void CKxUIComboBox::DrawPullDownButtonBmp(CDC* dc) {
  if (!m_memDC.m_hDC || !m_memBitmap.m_hObject) return;
  CRect client;
  GetClientRect(&client);
  const int s = m_state == STATE_PRESSED ? 2 : m_state == STATE_HOVER ? 1 : m_state == STATE_DISABLED ? 0 : 3;
  CBitmap* old = m_memDC.SelectObject(&m_memBitmap);
  auto draw = [&](CBitmap& piece, int x, int width) {
    if (piece.m_hObject) m_memDC.DrawState(CPoint(x, 0), CSize(width, m_nButtonHeight), HBITMAP(piece.m_hObject), DSS_NORMAL);
  };
  for (int x = 0; x < client.Width(); ++x) draw(g_face[s][0], x, 1);
  draw(g_face[s][1], 0, 3);
  draw(g_face[s][2], client.right - 16, 16);
  dc->BitBlt(0, 0, client.Width(), client.Height(), &m_memDC, 0, 0, SRCCOPY);
  m_memDC.SelectObject(old);
  DrawFocus(dc, client);
}

void CKxUIComboBox::DrawIcon(CDC* dc) {
  if (!m_pIcon || !m_pIcon->m_hObject || GetCurSel() < 0 || !m_memDC.m_hDC) return;
  const SIZE size = SizeOfBitmap(*m_pIcon);
  CBitmap* old = m_memDC.SelectObject(m_pIcon);
  ::TransparentBlt(dc->m_hDC, 3, 3, size.cx, size.cy, m_memDC.m_hDC, 0, 0, size.cx, size.cy, m_clrIconTransparent);
  m_memDC.SelectObject(old);
}

void CKxUIComboBox::DrawPullDownText(CDC* dc) {
  if (HasEdit()) return;
  DrawOwnText(dc, 6 + (m_pIcon && m_pIcon->m_hObject ? SizeOfBitmap(*m_pIcon).cx : 0), 16);
}

void CKxUIComboBox::DrawOwnText(CDC* dc, int leftInset, int rightInset) {
  CRect rect;
  GetClientRect(&rect);
  rect.left += leftInset;
  rect.right -= rightInset;
  CString text;
  CWnd::GetWindowText(text);
  CFont* old = dc->SelectObject(CKxUIFont::GetDefaultFont(CKxUIFont::FONT_3));
  dc->SetTextColor(m_clrText[m_state]);
  dc->SetBkMode(TRANSPARENT);
  dc->DrawText(text, &rect, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  dc->SelectObject(old);
}

void CKxUIComboBox::DrawButtonBmp(CDC* dc) {
  if (ComboStyle() != CBS_DROPDOWN) return;
  LoadSkinImages();
  const int s = m_state <= STATE_PRESSED ? int(m_state) : int(KX_DRAW_NORMAL);
  CBitmap& face = ComboButtonFaces[m_size * 4 + s];
  if (!face.m_hObject) return;
  CRect client;
  GetClientRect(&client);
  CDC memory;
  memory.CreateCompatibleDC(dc);
  CBitmap* old = memory.SelectObject(&face);
  dc->StretchBlt(client.right - m_nButtonWidth, 0, m_nButtonWidth, client.Height(), &memory, 0, 0, m_nButtonWidth,
                 m_nButtonHeight, SRCCOPY);
  memory.SelectObject(old);
}

void CKxUIComboBox::DrawTextW(CDC* dc) {
  if (HasEdit()) return;
  DrawOwnText(dc, 6, m_nButtonWidth + 6);
}
