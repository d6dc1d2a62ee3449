// The skinned menu bar (see KxUIMenuBar.h).
#include "KxUIMenuBar.h"

#include "KxUIFont.h"
#include "KxUIMDIFrame.h"
#include "resource.h"

namespace {

constexpr int kBarHeight = 25;
constexpr COLORREF kBarBack = 0x4B4B4B;
constexpr COLORREF kText = 0xDCDCDC;
constexpr COLORREF kHighlight = 0x805726;
constexpr int kTitleChars = 40;

bool KeyDown(int key) { return (GetKeyState(key) & 0x8000) != 0; }

// A letter or digit key code, as the C locale has them.
bool IsAlnumKey(WPARAM key) {
  return (key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z') || (key >= 'a' && key <= 'z');
}

}  // namespace

CKxUIMenuBar* CKxUIMenuBar::s_pTrackingBar = nullptr;
HHOOK CKxUIMenuBar::s_hMsgFilterHook = nullptr;

IMPLEMENT_DYNAMIC(CKxUIMenuBar, CDialogBar)

BEGIN_MESSAGE_MAP(CKxUIMenuBar, CDialogBar)
  ON_WM_CREATE()
  ON_WM_LBUTTONDOWN()
  ON_WM_MOUSEMOVE()
  ON_WM_MENUSELECT()
  ON_WM_INITMENUPOPUP()
  ON_WM_ERASEBKGND()
  ON_WM_MEASUREITEM()
END_MESSAGE_MAP()

CKxUIMenuBar::~CKxUIMenuBar() {
  RemoveAllItems();
  m_menu.DestroyMenu();
}

BOOL CKxUIMenuBar::Create(CWnd* parent, UINT style, UINT id) {
  return CDialogBar::Create(parent, UINT(IDD_KXUI_MENUBAR), style, id);
}

int CKxUIMenuBar::OnCreate(LPCREATESTRUCTW) {
  if (Default() == -1) return -1;
  m_sizeDefault.cy = kBarHeight;
  return 0;
}

BOOL CKxUIMenuBar::OnEraseBkgnd(CDC*) { return TRUE; }

namespace {

// The innermost attached menu under `menu` (itself included) that holds the command `id`.
CMenu* MenuObjectWithItem(HMENU menu, UINT id) {
  const int count = ::GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i)
    if (HMENU sub = ::GetSubMenu(menu, i))
      if (CMenu* inner = MenuObjectWithItem(sub, id)) return inner;
  for (int i = 0; i < count; ++i)
    if (::GetMenuItemID(menu, i) == id) return CMenu::FromHandlePermanent(menu);
  return nullptr;
}

}  // namespace

// An item of the open popup is measured by the popup's own menu object (the skinned one), not by
// the bar's menu that holds the popup.
void CKxUIMenuBar::OnMeasureItem(int id, MEASUREITEMSTRUCT* item) {
  if (item->CtlType == ODT_MENU && m_hTrackMenu)
    if (CMenu* menu = MenuObjectWithItem(m_hTrackMenu, item->itemID)) {
      menu->MeasureItem(item);
      return;
    }
  CDialogBar::OnMeasureItem(id, item);
}

void CKxUIMenuBar::RemoveAllItems() {
  for (INT_PTR i = 0; i < m_arrItems.GetSize(); ++i) delete m_arrItems[i];
  m_arrItems.RemoveAll();
  m_arrDeleteIDs.RemoveAll();
}

BOOL CKxUIMenuBar::LoadMenuW(UINT id, BOOL childMaximized) {
  m_bChildMaximized = childMaximized;
  if (CFrameWnd* frame = DYNAMIC_DOWNCAST(CFrameWnd, GetParent())) ::SetMenu(frame->m_hWnd, nullptr);
  if (id == m_nMenuID && m_menu.m_hMenu) return TRUE;
  m_nMenuID = id;
  m_menu.DestroyMenu();
  if (!m_menu.LoadMenu(id)) {
    RemoveAllItems();
    if (m_hWnd) Invalidate();
    return FALSE;
  }
  if (auto* frame = DYNAMIC_DOWNCAST(CKxUIMDIFrame, GetParent())) frame->OnPostLoadMenu(id, &m_menu);
  MakeMenuItems();
  return TRUE;
}

BOOL CKxUIMenuBar::AddDeleteItem(UINT id) {
  m_arrDeleteIDs.Add(id);
  return TRUE;
}

CString CKxUIMenuBar::GetAcceleratorKey(const CString& text) {
  const int amp = text.Find(u'&');
  return amp >= 0 && amp + 1 < text.GetLength() ? text.Mid(amp + 1, 1) : CString();
}

void CKxUIMenuBar::MakeMenuItems() {
  RemoveAllItems();
  if (!m_hWnd || !m_menu.m_hMenu) return;
  CClientDC dc(this);
  CFont* old = dc.SelectObject(CKxUIFont::GetDefaultFont(CKxUIFont::FONT_3));
  int x = 6;
  const int count = int(m_menu.GetMenuItemCount());
  for (int i = 0; i < count; ++i) {
    auto* item = new _tagMenuItem;
    m_menu.GetMenuString(UINT(i), item->strText, MF_BYPOSITION);
    if (item->strText.GetLength() > 1024) item->strText = item->strText.Left(1024);
    const int width = dc.GetTextExtent(item->strText).cx + 8;
    item->rect = {x, 0, x + width, kBarHeight};
    // The first item spans from 6 to its text width + 8.
    if (i == 0) item->rect.right = width;
    x = item->rect.right;
    item->strAccelKey = GetAcceleratorKey(item->strText);
    m_arrItems.Add(item);
  }
  dc.SelectObject(old);
  Invalidate();
}

void CKxUIMenuBar::DoPaint(CDC*) { DrawMenu(); }

void CKxUIMenuBar::DrawMenu() {
  if (!m_hWnd) return;
  CClientDC dc(this);
  CRect client;
  GetClientRect(client);
  dc.FillSolidRect(&client, kBarBack);
  CFont* old = dc.SelectObject(CKxUIFont::GetDefaultFont(CKxUIFont::FONT_3));
  dc.SetBkMode(TRANSPARENT);
  for (INT_PTR i = 0; i < m_arrItems.GetSize(); ++i) {
    const _tagMenuItem* item = m_arrItems[i];
    CRect r(item->rect);
    if (item->bHighlight) dc.FillSolidRect(&r, kHighlight);
    dc.SetTextColor(item->bHighlight ? RGB(255, 255, 255) : kText);
    dc.DrawText(item->strText, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
  }
  dc.SelectObject(old);
}

int CKxUIMenuBar::HitTest(CPoint point) const {
  for (INT_PTR i = 0; i < m_arrItems.GetSize(); ++i)
    if (CRect(m_arrItems[i]->rect).PtInRect(point)) return int(i);
  return -1;
}

int CKxUIMenuBar::GetHighlightItem() const {
  for (INT_PTR i = 0; i < m_arrItems.GetSize(); ++i)
    if (m_arrItems[i]->bHighlight) return int(i);
  return -1;
}

void CKxUIMenuBar::SetHighlight(int index) {
  const int current = GetHighlightItem();
  if (index < 0) {
    if (::GetCapture() == m_hWnd) ReleaseCapture();
    if (current >= 0) {
      m_arrItems[current]->bHighlight = FALSE;
      DrawMenu();
    }
    return;
  }
  if (index >= m_arrItems.GetSize() || index == current) return;
  for (INT_PTR i = 0; i < m_arrItems.GetSize(); ++i) m_arrItems[i]->bHighlight = i == index;
  DrawMenu();
}

int CKxUIMenuBar::GetNextOrPrevMenu(int index, BOOL previous) const {
  const int count = int(m_arrItems.GetSize());
  if (count == 0) return -1;
  if (index < 0) return previous ? count - 1 : 0;
  return previous ? (index + count - 1) % count : (index + 1) % count;
}

int CKxUIMenuBar::GetAcceleratorMenu(WCHAR key) const {
  for (INT_PTR i = 0; i < m_arrItems.GetSize(); ++i)
    if (m_arrItems[i]->strAccelKey.GetLength() == 1 && m_arrItems[i]->strAccelKey[0] == key) return int(i);
  return -1;
}

void CKxUIMenuBar::ToggleTrackMode() {
  if (m_nTrackMode == 0) {
    m_nTrackMode = 1;
    SetHighlight(0);
  } else if (m_nTrackMode == 1) {
    m_nTrackMode = 0;
    SetHighlight(-1);
  }
}

void CKxUIMenuBar::NextPopup(int index) {
  if (index == m_nCurPopup) return;
  m_nNextPopup = index;
  PostMessage(WM_CANCELMODE);
}

int CKxUIMenuBar::AddMDIChildName(CMenu* menu) {
  auto* frame = DYNAMIC_DOWNCAST(CKxUIMDIFrame, GetParent());
  if (!frame || !menu) return 0;
  CStringList names;
  int active = -1;
  if (frame->GetChildNameList(names, active) <= 0 || names.IsEmpty()) return 0;
  menu->AppendMenu(MF_SEPARATOR);
  int n = 0;
  for (POSITION pos = names.GetHeadPosition(); pos && n < int(KXUI_ID_MDICHILD_LAST - KXUI_ID_MDICHILD_FIRST);) {
    CString title = names.GetNext(pos);
    if (title.GetLength() > kTitleChars) title = title.Left(kTitleChars) + u"...";
    menu->AppendMenu(MF_STRING | (n == active ? MF_CHECKED : 0), KXUI_ID_MDICHILD_FIRST + 1 + n, title);
    ++n;
  }
  return n + 1;
}

void CKxUIMenuBar::DeleteMDIChildName(CMenu* menu, int count) {
  for (int i = 0; i < count; ++i) menu->DeleteMenu(menu->GetMenuItemCount() - 1, MF_BYPOSITION);
}

void CKxUIMenuBar::TrackPopup(int index) {
  while (index >= 0 && index < m_arrItems.GetSize()) {
    CMenu* popup = m_menu.GetSubMenu(index);
    if (!popup || !popup->m_hMenu) break;
    int appended = 0;
    if (m_arrItems[index]->strAccelKey.CompareNoCase(u"w") == 0) appended = AddMDIChildName(popup);
    for (INT_PTR i = 0; i < m_arrDeleteIDs.GetSize(); ++i) popup->DeleteMenu(m_arrDeleteIDs[i], MF_BYCOMMAND);
    m_nNextPopup = -1;
    m_bNoSubMenu = m_bInTopPopup = 1;
    m_hTrackMenu = popup->m_hMenu;
    m_nCurPopup = index;
    m_nTrackMode = 2;
    s_pTrackingBar = this;
    s_hMsgFilterHook = SetWindowsHookExW(WH_MSGFILTER, &MenuInputFilter, nullptr, GetCurrentThreadId());
    SetHighlight(index);
    CPoint at(m_arrItems[index]->rect.left, m_arrItems[index]->rect.bottom);
    ClientToScreen(&at);
    ::TrackPopupMenu(popup->m_hMenu, TPM_LEFTBUTTON, at.x, at.y, 0, m_hWnd, nullptr);
    m_nTrackMode = 0;
    SetHighlight(-1);
    if (s_hMsgFilterHook) UnhookWindowsHookEx(s_hMsgFilterHook);
    s_hMsgFilterHook = nullptr;
    s_pTrackingBar = nullptr;
    m_hTrackMenu = nullptr;
    m_nCurPopup = -1;
    DeleteMDIChildName(popup, appended);
    index = m_nNextPopup;
  }
}

LRESULT CKxUIMenuBar::MenuInputFilter(int code, WPARAM wParam, LPARAM lParam) {
  if (code == MSGF_MENU && s_pTrackingBar && lParam) s_pTrackingBar->OnMenuInput(*reinterpret_cast<MSG*>(lParam));
  return CallNextHookEx(s_hMsgFilterHook, code, wParam, lParam);
}

void CKxUIMenuBar::OnMenuInput(const MSG& msg) {
  switch (msg.message) {
    case WM_KEYDOWN:
      if (msg.wParam == VK_LEFT && m_bInTopPopup) NextPopup(GetNextOrPrevMenu(m_nCurPopup, TRUE));
      else if (msg.wParam == VK_RIGHT && m_bNoSubMenu) NextPopup(GetNextOrPrevMenu(m_nCurPopup, FALSE));
      else if (msg.wParam == VK_LWIN || msg.wParam == VK_RWIN) PostMessage(WM_CANCELMODE);
      break;
    case WM_MOUSEMOVE: {
      CPoint point;
      GetCursorPos(&point);
      ScreenToClient(&point);
      if (point.x != m_ptLastMouse.x || point.y != m_ptLastMouse.y) {
        const int over = HitTest(point);
        if (over >= 0 && over != m_nCurPopup) NextPopup(over);
        m_ptLastMouse = point;
      }
      break;
    }
    case WM_LBUTTONDOWN: {
      CPoint point;
      GetCursorPos(&point);
      ScreenToClient(&point);
      if (m_nCurPopup >= 0 && CRect(m_arrItems[m_nCurPopup]->rect).PtInRect(point)) {
        m_nNextPopup = -1;
        PostMessage(WM_CANCELMODE);
      }
      break;
    }
  }
}

void CKxUIMenuBar::OnMenuSelect(UINT item, UINT flags, HMENU menu) {
  m_bNoSubMenu = !(flags & MF_POPUP);
  m_bInTopPopup = menu == m_hTrackMenu;
  (void)item;
  Default();
}

void CKxUIMenuBar::OnInitMenuPopup(CMenu* menu, UINT index, BOOL systemMenu) {
  CKxUICommonAPI::InitPopupMenu(GetParent(), menu, index, systemMenu, TRUE);
}

void CKxUIMenuBar::OnMouseMove(UINT, CPoint point) {
  m_ptLastMouse = point;
  const int over = HitTest(point);
  if (m_nTrackMode == 0) {
    if (over >= 0) {
      SetHighlight(over);
      if (::GetCapture() != m_hWnd) SetCapture();
    } else {
      SetHighlight(-1);
    }
  } else if (over >= 0) {
    SetHighlight(over);
  }
  Default();
}

void CKxUIMenuBar::OnLButtonDown(UINT, CPoint point) {
  if (!::GetFocus() && GetParent()) GetParent()->SetFocus();
  const int over = HitTest(point);
  if (over >= 0) TrackPopup(over);
  Default();
}

BOOL CKxUIMenuBar::TranslateFrameMessage(MSG* msg) {
  const UINT message = msg->message;
  if (message == WM_LBUTTONDOWN) {
    if (m_nTrackMode == 1) {
      m_nTrackMode = 0;
      SetHighlight(-1);
    }
    return FALSE;
  }
  if (message != WM_KEYDOWN && message != WM_SYSKEYDOWN && message != WM_SYSKEYUP) return FALSE;
  const WPARAM key = msg->wParam;
  if (key == VK_MENU || (key == VK_F10 && !KeyDown(VK_SHIFT) && !KeyDown(VK_CONTROL) && !KeyDown(VK_MENU))) {
    if (message == WM_SYSKEYUP) ToggleTrackMode();
    return TRUE;
  }
  if (message == WM_SYSKEYUP) return FALSE;
  if (m_nTrackMode == 1) {
    const int highlight = GetHighlightItem();
    switch (key) {
      case VK_RETURN:
      case VK_SPACE:
      case VK_UP:
      case VK_DOWN:
        if (highlight >= 0) TrackPopup(highlight);
        return TRUE;
      case VK_ESCAPE:
        SetHighlight(-1);
        m_nTrackMode = 0;
        return TRUE;
      case VK_LEFT:
      case VK_RIGHT:
        SetHighlight(GetNextOrPrevMenu(highlight, key == VK_LEFT));
        return TRUE;
    }
  }
  const bool alt = (msg->lParam & (1 << 29)) != 0;
  if (IsAlnumKey(key) && (alt || m_nTrackMode == 1)) {
    const int index = GetAcceleratorMenu(WCHAR(key));
    if (index >= 0) {
      TrackPopup(index);
      return TRUE;
    }
  }
  return FALSE;
}
