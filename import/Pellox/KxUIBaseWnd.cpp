// The custom-drawn window bases (see KxUIBaseWnd.h).
#include "KxUIBaseWnd.h"

#include <cwctype>

// ---- CKxUIBaseWnd --------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CKxUIBaseWnd, CWnd)

BEGIN_MESSAGE_MAP(CKxUIBaseWnd, CWnd)
  ON_WM_ERASEBKGND()
  ON_WM_CONTEXTMENU()
  ON_WM_INITMENUPOPUP()
END_MESSAGE_MAP()

CKxUIBaseWnd::~CKxUIBaseWnd() {
  m_bitmap.DeleteObject();
  if (m_hWnd && ::IsWindow(m_hWnd)) DestroyWindow();
}

BOOL CKxUIBaseWnd::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id, LPCWSTR bitmapName,
                          CCreateContext* context) {
  if (!bitmapName) return FALSE;
  m_bitmap.DeleteObject();
  HINSTANCE module = AfxFindResourceHandle(bitmapName, RT_BITMAP);
  if (!m_bitmap.Attach(LoadBitmapW(module, bitmapName))) return FALSE;
  return CWnd::Create(nullptr, u"DudoBaseWnd", style, rect, parent, id, context);
}

BOOL CKxUIBaseWnd::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id, UINT bitmapId, CCreateContext* context) {
  return Create(style, rect, parent, id, MAKEINTRESOURCEW(WORD(bitmapId)), context);
}

BOOL CKxUIBaseWnd::SizeToContent() {
  BITMAP bm{};
  if (!m_bitmap.m_hObject || !m_bitmap.GetBitmap(&bm)) return FALSE;
  SetWindowPos(nullptr, 0, 0, bm.bmWidth, bm.bmHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
  return TRUE;
}

void CKxUIBaseWnd::SetMenu(UINT menuId, int subMenu) {
  m_nMenuId = menuId;
  m_nSubMenu = subMenu;
}

CBitmap* CKxUIBaseWnd::GetBitmap() { return &m_bitmap; }

LRESULT CKxUIBaseWnd::PostMessageToParent(UINT message, WPARAM wParam, LPARAM lParam) const {
  HWND parent = m_hWnd ? ::GetParent(m_hWnd) : nullptr;
  return parent ? ::PostMessageW(parent, message, wParam, lParam) : 0;
}

LRESULT CKxUIBaseWnd::SendMessageToParent(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND parent = m_hWnd ? ::GetParent(m_hWnd) : nullptr;
  return parent ? ::SendMessageW(parent, message, wParam, lParam) : 0;
}

BOOL CKxUIBaseWnd::TrackContextMenu(UINT menuId, int subMenu, const CPoint& point) {
  HINSTANCE module = AfxFindResourceHandle(MAKEINTRESOURCEW(menuId), RT_MENU);
  HMENU menu = LoadMenuW(module, MAKEINTRESOURCEW(menuId));
  if (!menu) return FALSE;
  HMENU popup = GetSubMenu(menu, subMenu);
  if (popup) ::TrackPopupMenu(popup, TPM_RIGHTBUTTON, point.x, point.y, 0, m_hWnd, nullptr);
  DestroyMenu(menu);
  return popup != nullptr;
}

BOOL CKxUIBaseWnd::OnEraseBkgnd(CDC* dc) {
  CBitmap* bitmap = GetBitmap();
  if (!bitmap || !bitmap->m_hObject) return CWnd::OnEraseBkgnd(dc);
  BITMAP bm{};
  if (!bitmap->GetBitmap(&bm)) return 0;
  CDC memory;
  if (!memory.CreateCompatibleDC(dc)) return 0;
  CBitmap* old = memory.SelectObject(bitmap);
  dc->BitBlt(0, 0, bm.bmWidth, bm.bmHeight, &memory, 0, 0, SRCCOPY);
  memory.SelectObject(old);
  return 1;
}

void CKxUIBaseWnd::OnContextMenu(CWnd*, CPoint point) {
  if (m_nMenuId && m_nSubMenu != -1) TrackContextMenu(m_nMenuId, m_nSubMenu, point);
}

void CKxUIBaseWnd::OnInitMenuPopup(CMenu* menu, UINT index, BOOL systemMenu) {
  CKxUICommonAPI::InitPopupMenu(this, menu, index, systemMenu, m_bAutoMenuEnable);
}

// ---- CKxUIBitmapWnd ------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CKxUIBitmapWnd, CKxUIBaseWnd)
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONDBLCLK()
END_MESSAGE_MAP()

CKxUIBitmapWnd::~CKxUIBitmapWnd() {
  m_bmpDisabled.DeleteObject();
  m_bmpFocus.DeleteObject();
  m_bmpSelected.DeleteObject();
}

BOOL CKxUIBitmapWnd::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id, CCreateContext* context) {
  return CWnd::Create(nullptr, u"DudoBitmapWnd", style, rect, parent, id, context);
}

BOOL CKxUIBitmapWnd::LoadBitmaps(LPCWSTR normal, LPCWSTR selected, LPCWSTR focus, LPCWSTR disabled) {
  for (CBitmap* b : {&m_bitmap, &m_bmpSelected, &m_bmpFocus, &m_bmpDisabled}) b->DeleteObject();
  auto load = [](CBitmap& bitmap, LPCWSTR name) {
    return bitmap.Attach(LoadBitmapW(AfxFindResourceHandle(name, RT_BITMAP), name));
  };
  if (!normal || !load(m_bitmap, normal)) return FALSE;
  BOOL all = TRUE;
  if (selected && !load(m_bmpSelected, selected)) all = FALSE;
  if (focus && !load(m_bmpFocus, focus)) all = FALSE;
  if (disabled && !load(m_bmpDisabled, disabled)) all = FALSE;
  return all;
}

BOOL CKxUIBitmapWnd::LoadBitmaps(UINT normal, UINT selected, UINT focus, UINT disabled) {
  auto name = [](UINT id) { return id ? MAKEINTRESOURCEW(WORD(id)) : nullptr; };
  return LoadBitmaps(name(normal), name(selected), name(focus), name(disabled));
}

CBitmap* CKxUIBitmapWnd::GetBitmap() {
  CBitmap* chosen = &m_bitmap;
  if (!IsWindowEnabled()) chosen = &m_bmpDisabled;
  else if (m_state != BMP_NORMAL) chosen = &m_bmpSelected;
  else if (::GetFocus() == m_hWnd) chosen = &m_bmpFocus;
  return chosen->m_hObject ? chosen : &m_bitmap;
}

LRESULT CKxUIBitmapWnd::SendNotifyMessageW(UINT code) {
  if (!m_hWnd) return 0;
  const int id = GetDlgCtrlID();
  tagQYUI_NMHDR record{{m_hWnd, UINT_PTR(id), code}, CKxUICommonAPI::GetShiftKeyState()};
  return SendMessageToParent(WM_NOTIFY, WPARAM(id), LPARAM(&record));
}

void CKxUIBitmapWnd::SetState(BmpWndState state, BOOL redraw) {
  if (state == m_state) return;
  if (!SendNotifyMessageW(UINT(m_state == BMP_SELECTED ? KXUI_NM_DESELECTING : KXUI_NM_SELECTING))) return;
  _SetState(state, redraw);
}

void CKxUIBitmapWnd::_SetState(BmpWndState state, BOOL redraw) {
  if (state == m_state) return;
  m_state = state;
  if (redraw && m_hWnd) Invalidate(TRUE);
}

void CKxUIBitmapWnd::ReverseState(BOOL redraw) {
  if (m_state != BMP_NORMAL && m_state != BMP_SELECTED) return;
  m_state = m_state == BMP_NORMAL ? BMP_SELECTED : BMP_NORMAL;
  if (redraw && m_hWnd) Invalidate(TRUE);
}

void CKxUIBitmapWnd::Enable(BOOL normal, BOOL redraw) {
  if (!IsWindowEnabled()) EnableWindow(TRUE);
  SetState(normal ? BMP_NORMAL : BMP_SELECTED, redraw);
}

void CKxUIBitmapWnd::Disable(BOOL) {
  if (IsWindowEnabled()) EnableWindow(FALSE);
}

BOOL CKxUIBitmapWnd::StateChanging() {
  if (::GetCapture()) return FALSE;
  SetCapture();
  CRect window;
  GetWindowRect(window);
  const BmpWndState start = m_state;
  const BmpWndState pressed = start == BMP_NORMAL ? BMP_SELECTED : BMP_NORMAL;
  m_state = pressed;
  Invalidate(TRUE);
  BOOL result = FALSE;
  for (MSG msg;;) {
    if (!GetMessageW(&msg, nullptr, 0, 0)) {
      PostQuitMessage(int(msg.wParam));  // the program's own loop must see it too
      break;
    }
    if (::GetCapture() != m_hWnd) break;
    if (msg.message == WM_KEYDOWN) {
      if (msg.wParam == WPARAM(VK_ESCAPE)) break;
      continue;
    }
    if (msg.message == WM_MOUSEMOVE || msg.message == WM_LBUTTONUP) {
      POINT cursor;
      ::GetCursorPos(&cursor);
      const bool inside = window.PtInRect(cursor);
      const BmpWndState look = inside ? pressed : start != BMP_NORMAL ? BMP_SELECTED : BMP_NORMAL;
      if (look != m_state) {
        m_state = look;
        Invalidate(TRUE);
      }
      if (msg.message == WM_LBUTTONUP) {
        result = inside;
        break;
      }
      continue;
    }
    if (msg.message == WM_RBUTTONDOWN) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (::GetCapture() == m_hWnd) ReleaseCapture();
  m_state = start;
  return result;
}

void CKxUIBitmapWnd::OnLButtonDown(UINT, CPoint) {
  if (!StateChanging()) return;
  Default();
  const LRESULT consent = SendNotifyMessageW(UINT(m_state == BMP_SELECTED ? KXUI_NM_DESELECTING : KXUI_NM_SELECTING));
  if (consent && (m_state == BMP_NORMAL || m_state == BMP_SELECTED)) m_state = m_state == BMP_NORMAL ? BMP_SELECTED : BMP_NORMAL;
  Invalidate(TRUE);
}

void CKxUIBitmapWnd::OnLButtonDblClk(UINT, CPoint) {}

// ---- CKxUICustomWnd ------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CKxUICustomWnd, CWnd)

BEGIN_MESSAGE_MAP(CKxUICustomWnd, CWnd)
  ON_WM_CREATE()
END_MESSAGE_MAP()

CKxUICustomWnd::~CKxUICustomWnd() {
  m_painter.UninstallCustomNCPainter();
  if (m_hWnd && ::IsWindow(m_hWnd)) DestroyWindow();
}

int CKxUICustomWnd::OnCreate(LPCREATESTRUCTW create) {
  if (CWnd::OnCreate(create) == -1) return -1;
  m_painter.InstallCustomNCPainter(this);
  return 0;
}

void CKxUICustomWnd::ScrollBy(int dx, int dy) {
  CClientDC dc(this);
  OnPrepareDC(&dc);
  if (Scroll(&dc, dx, dy)) {
    Invalidate(TRUE);
    UpdateWindow();
  }
}

void CKxUICustomWnd::VScroll(UINT, int dy, int newY) {
  if (!dy) return;
  m_ptScroll.y = newY;
  ScrollBy(0, dy);
}

void CKxUICustomWnd::HScroll(UINT, int dx, int newX) {
  if (!dx) return;
  m_ptScroll.x = newX;
  ScrollBy(dx, 0);
}

BOOL CKxUICustomWnd::Scroll(CDC* dc, int dx, int dy) {
  CRect client;
  GetClientRect(client);
  dc->DPtoLP(client);
  return Scroll(this, dc, dx, dy, client, client, nullptr);
}

BOOL CKxUICustomWnd::Scroll(CWnd* wnd, CDC* dc, int dx, int dy, const RECT* scrollRect, const RECT* clipRect, RECT* updateRect) {
  CRgn update;
  update.CreateRectRgn(0, 0, 1, 1);
  if (!dc->ScrollDC(dx, dy, scrollRect, clipRect, &update, updateRect)) return FALSE;
  RECT box;
  if (update.GetRgnBox(&box) == COMPLEXREGION) ::InvalidateRgn(wnd->m_hWnd, HRGN(update.m_hObject), TRUE);
  return TRUE;
}

int CKxUICustomWnd::_GetScrollPos(int bar) {
  SCROLLINFO info{sizeof info, SIF_POS};
  GetScrollInfo(bar, &info, SIF_POS);
  return info.nPos;
}

void CKxUICustomWnd::_GetScrollRange(int bar, int* minPos, int* maxPos) {
  SCROLLINFO info{sizeof info, SIF_RANGE};
  GetScrollInfo(bar, &info, SIF_RANGE);
  if (minPos) *minPos = info.nMin;
  if (maxPos) *maxPos = info.nMax;
}

void CKxUICustomWnd::_GetScrollRangeEx(int bar, int* minPos, int* maxPos) {
  SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE};
  GetScrollInfo(bar, &info, SIF_RANGE | SIF_PAGE);
  if (minPos) *minPos = info.nMin;
  if (maxPos) *maxPos = info.nMax > 0 ? info.nMax - int(info.nPage) + 1 : 0;
}

void CKxUICustomWnd::_SetScrollPos(int bar, int pos, BOOL redraw) {
  SCROLLINFO info{sizeof info, SIF_POS, 0, 0, 0, pos};
  SetScrollInfo(bar, &info, redraw);
}

void CKxUICustomWnd::_SetScrollRange(int bar, int minPos, int maxPos) {
  SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE, minPos, maxPos, 0};
  SetScrollInfo(bar, &info, TRUE);
}

void CKxUICustomWnd::_SetScrollRangeEx(int bar, int minPos, int maxPos, int page, BOOL redraw) {
  SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE, minPos, maxPos > 0 ? maxPos - 1 : 0, UINT(page)};
  SetScrollInfo(bar, &info, redraw);
}

// ---- CKxUIHelper ---------------------------------------------------------------------------------

UINT CKxUIHelper::GetVirtualKey(const MSG* msg, BOOL exactNumber) {
  if (!msg) return 0;
  if (msg->wParam != WPARAM(VK_PROCESSKEY)) return UINT(msg->wParam);
  WCHAR name[34] = {};
  GetKeyNameTextW(LONG(msg->lParam), name, 33);
  // "Num %d": the keypad's digit keys.
  const std::u16string text(name);
  int fields = 0, number = 0;
  if (text.rfind(u"Num ", 0) == 0) {
    size_t i = 4;
    while (i < text.size() && text[i] == u' ') ++i;
    const size_t digits = i;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') number = number * 10 + (text[i++] - u'0');
    fields = i > digits ? 1 : 0;
  }
  if (exactNumber ? fields == 1 : fields != 0) return UINT(VK_NUMPAD0 + number);
  return MapVirtualKeyW(HIWORD(msg->lParam), MAPVK_VSC_TO_VK_EX);
}
