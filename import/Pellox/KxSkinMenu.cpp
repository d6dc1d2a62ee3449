// Chained subclassing and the skinned popup menus (see KxSkinMenu.h).
#include "KxSkinMenu.h"

#include <algorithm>

#include "KxUIFont.h"

namespace {

constexpr UINT kMenuSizeWindow = 0x01E2;
constexpr UINT kMenuSelectItem = 0x01E5;
constexpr UINT kUnknownPrint = 0x0092;

// Window handle to the first object of its chain, and the objects that are attached.
CSubclassWndMap& Chains() {
  static auto* chains = new CSubclassWndMap;
  return *chains;
}
CMapPtrToPtr& Attached() {
  static auto* attached = new CMapPtrToPtr;
  return *attached;
}

CKxSubclassWnd* FirstOf(HWND hwnd) {
  void* first = nullptr;
  return Chains().Lookup(hwnd, first) ? static_cast<CKxSubclassWnd*>(first) : nullptr;
}

HWND g_connectedTextWindow = nullptr;
HMENU g_savedMenu = nullptr;
bool g_inHook = false;

}  // namespace

BOOL KxIsMenuWindow(HWND hwnd) {
  WCHAR name[16] = {};
  return hwnd && GetClassNameW(hwnd, name, 16) && CString(name).CompareNoCase(u"#32768") == 0;
}

// ---- CKxSubclassWnd ------------------------------------------------------------------------------

CKxSubclassWnd::~CKxSubclassWnd() {
  if (m_hWnd) CKxSubclassWnd::Subclass(nullptr);
}

BOOL CKxSubclassWnd::Subclass(HWND hwnd) {
  if (hwnd) {
    void* unused = nullptr;
    if (Attached().Lookup(this, unused) || !IsWindow(hwnd)) return 0;
    if (CKxSubclassWnd* first = FirstOf(hwnd)) {
      m_pNext = first;
      m_pfnOldWndProc = first->m_pfnOldWndProc;
    } else {
      m_pNext = nullptr;
      m_pfnOldWndProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hwnd, GWLP_WNDPROC, LONG_PTR(&CommonWndProc)));
    }
    m_hWnd = hwnd;
    Chains().SetAt(hwnd, this);
    Attached().SetAt(this, hwnd);
    return 1;
  }
  if (!m_hWnd) return 1;
  // Unlinks this object from its window's chain.
  CKxSubclassWnd* first = FirstOf(m_hWnd);
  if (first == this) {
    first = m_pNext;
  } else {
    for (CKxSubclassWnd* o = first; o; o = o->m_pNext)
      if (o->m_pNext == this) {
        o->m_pNext = m_pNext;
        break;
      }
  }
  if (first) {
    Chains().SetAt(m_hWnd, first);
  } else {
    if (IsWindow(m_hWnd)) SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, LONG_PTR(m_pfnOldWndProc));
    Chains().RemoveKey(m_hWnd);
  }
  Attached().RemoveKey(this);
  m_hWnd = nullptr;
  m_pNext = nullptr;
  return 1;
}

LRESULT CKxSubclassWnd::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!IsWindow(hwnd)) return 0;
  if (m_pNext) return m_pNext->WindowProc(hwnd, message, wParam, lParam);
  return CallWindowProcW(m_pfnOldWndProc, hwnd, message, wParam, lParam);
}

LRESULT CKxSubclassWnd::CommonWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  AFX_THREAD_STATE* state = AfxGetThreadState();
  const MSG saved = state->m_lastSentMsg;
  state->m_lastSentMsg = {hwnd, message, wParam, lParam, 0, {0, 0}};
  LRESULT result = 0;
  if (CKxSubclassWnd* first = FirstOf(hwnd)) {
    if (message == WM_NCDESTROY) {
      const WNDPROC own = first->m_pfnOldWndProc;
      while (CKxSubclassWnd* o = FirstOf(hwnd)) o->Subclass(nullptr);
      result = CallWindowProcW(own, hwnd, message, wParam, lParam);
    } else {
      result = first->WindowProc(hwnd, message, wParam, lParam);
    }
  }
  state->m_lastSentMsg = saved;
  return result;
}

// ---- CKxSkinMenu ---------------------------------------------------------------------------------

CKxSkinMenu::CKxSkinMenu() {
  m_bmpCheckHighlight.LoadBitmap(617);
  m_bmpCheck.LoadBitmap(618);
  m_bmpArrowHighlight.LoadBitmap(642);
  m_bmpArrow.LoadBitmap(643);
  BOOL animation = FALSE;
  SystemParametersInfoW(SPI_GETMENUANIMATION, 0, &animation, 0);
  m_bMenuAnimation = animation;
}

CKxSkinMenu::~CKxSkinMenu() = default;

BOOL CKxSkinMenu::Subclass(HWND hwnd) { return CKxSubclassWnd::Subclass(hwnd); }

BOOL CKxSkinMenu::Attach(HWND hwnd) { return KxIsMenuWindow(hwnd) && Subclass(hwnd); }

int CKxSkinMenu::HighlightedItem() const {
  for (int i = 0, n = m_hMenu ? GetMenuItemCount(m_hMenu) : 0; i < n; ++i)
    if (GetMenuState(m_hMenu, UINT(i), MF_BYPOSITION) & MF_HILITE) return i;
  return -1;
}

void CKxSkinMenu::RedrawMenu() {
  CWindowDC dc(CWnd::FromHandle(m_hWnd));
  DrawMenu(&dc);
}

void CKxSkinMenu::RedrawItems(std::initializer_list<int> items) {
  CWindowDC dc(CWnd::FromHandle(m_hWnd));
  const int count = m_hMenu ? GetMenuItemCount(m_hMenu) : 0;
  for (int i : items)
    if (i >= 0 && i < count) DrawItem(&dc, i);
}

LRESULT CKxSkinMenu::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
    case kUnknownPrint:
      return 1;
    case WM_WINDOWPOSCHANGING:
      if (m_pParent && m_pParent->m_hWnd && lParam) {
        auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
        CRect parent;
        GetWindowRect(m_pParent->m_hWnd, &parent);
        if (!(pos->flags & SWP_NOMOVE) && pos->x > parent.left) {
          CRect client;
          GetClientRect(m_pParent->m_hWnd, &client);
          POINT right{client.right, 0};
          ClientToScreen(m_pParent->m_hWnd, &right);
          pos->x = right.x;
        }
      }
      break;
    case WM_NCPAINT: {
      CWindowDC dc(CWnd::FromHandle(hwnd));
      DrawMenu(&dc);
      return 0;
    }
    case WM_PAINT: {
      // The menu is drawn with its frame (WM_NCPAINT, which BeginPaint sends when it is due); the
      // client area is only validated, so that WM_PAINT does not come again and again.
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      return 0;
    case WM_PRINT: {
      const LRESULT result = CKxSubclassWnd::WindowProc(hwnd, message, wParam, lParam);
      DrawMenu(CDC::FromHandle(HDC(wParam)));
      return result;
    }
    case WM_KEYDOWN: {
      m_bFirstPaint = 0;
      if (wParam == WPARAM(VK_LEFT) || wParam == WPARAM(VK_RIGHT))
        return CKxSubclassWnd::WindowProc(hwnd, message, wParam, lParam);
      const LRESULT result = CKxSubclassWnd::WindowProc(hwnd, message, wParam, lParam);
      if ((wParam == WPARAM(VK_UP) || wParam == WPARAM(VK_DOWN)) && IsWindow(hwnd)) {
        const int previous = m_nSelected;
        m_nSelected = HighlightedItem();
        RedrawItems({previous, m_nSelected});
      }
      return result;
    }
    case kMenuSelectItem: {
      const int item = int(wParam);
      if (item == m_nSelected) break;
      const LRESULT result = CKxSubclassWnd::WindowProc(hwnd, message, wParam, lParam);
      const int previous = m_nSelected;
      m_nSelected = item;
      RedrawItems({previous - 1, previous, item, item + 1});
      if (m_bMenuAnimation && m_bFirstPaint) RedrawMenu();
      m_bFirstPaint = 0;
      return result;
    }
  }
  return CKxSubclassWnd::WindowProc(hwnd, message, wParam, lParam);
}

void CKxSkinMenu::DrawMenu(CDC* dc) {
  CRect window;
  GetWindowRect(m_hWnd, &window);
  CRect all(0, 0, window.Width(), window.Height());
  dc->FillSolidRect(all, 0x161616);
  all.DeflateRect(1, 1);
  dc->FillSolidRect(all, 0x4E4E4E);
  if (!m_hMenu) m_hMenu = reinterpret_cast<HMENU>(SendMessageW(m_hWnd, MN_GETHMENU, 0, 0));
  if (!m_hMenu) return;
  for (int i = 0, n = GetMenuItemCount(m_hMenu); i < n; ++i) DrawItem(dc, i);
}

void CKxSkinMenu::DrawItem(CDC* dc, int index) {
  if (index < 0 || !m_hOwner) return;
  CRect item;
  if (!GetMenuItemRect(m_hOwner, m_hMenu, UINT(index), item)) return;
  item.DeflateRect(1, 0, 1, 1);
  // Items are drawn relative to the first one.
  CRect first;
  if (GetMenuItemRect(m_hOwner, m_hMenu, 0, first)) {
    first.DeflateRect(1, 0, 1, 1);
    m_rcOrigin = first;
  }
  item.OffsetRect(-m_rcOrigin.left, -m_rcOrigin.top);

  WCHAR text[255] = {};
  MENUITEMINFOW info{sizeof info, MIIM_STATE | MIIM_FTYPE | MIIM_SUBMENU | MIIM_STRING | MIIM_CHECKMARKS};
  info.dwTypeData = text;
  info.cch = 254;
  if (!GetMenuItemInfoW(m_hMenu, UINT(index), TRUE, &info)) return;
  const bool grayed = info.fState & MFS_GRAYED, highlighted = info.fState & MFS_HILITE;
  const bool checked = info.fState & MFS_CHECKED;
  CRect window;
  GetWindowRect(m_hWnd, &window);
  CRect content = item;
  content.left += 10;
  content.top += 1;
  const int centreY = (content.top + content.bottom) / 2;
  const CRect band(1, content.top, window.Width() - 1, item.bottom + 4);
  CString caption(text);

  CFont* oldFont = dc->SelectObject(CKxUIFont::GetDefaultFont(CKxUIFont::FONT_3));
  dc->SetBkMode(TRANSPARENT);
  dc->SetTextColor(grayed ? 0x8F8F8F : highlighted ? 0xFFFFFF : 0xDCDCDC);
  if (caption.IsEmpty()) {  // a separator
    dc->FillSolidRect(band, 0x4E4E4E);
    dc->FillSolidRect(1, centreY, window.Width() - 2, 1, 0x151515);
    dc->SelectObject(oldFont);
    return;
  }
  if (const int amp = caption.Find(u'&'); amp >= 0) caption = caption.Left(amp) + caption.Mid(amp + 1);
  dc->FillSolidRect(band, highlighted ? 0xD87800 : 0x4E4E4E);
  if (checked && (info.fType & MFT_RADIOCHECK)) {
    CBrush ink(dc->GetTextColor());
    CPen none;
    none.CreateStockObject(NULL_PEN);
    CBrush* oldBrush = dc->SelectObject(&ink);
    CGdiObject* oldPen = dc->SelectObject(static_cast<CGdiObject*>(&none));
    dc->Ellipse(content.left, centreY - 3, content.left + 7, centreY + 4);
    dc->SelectObject(oldPen);
    dc->SelectObject(oldBrush);
  } else if (checked) {
    CBitmap& mark = highlighted ? m_bmpCheckHighlight : m_bmpCheck;
    BITMAP bm{};
    if (mark.m_hObject && mark.GetBitmap(&bm)) CKxUICommonAPI::DrawBitmap(dc, &mark, content.left - 5, centreY - bm.bmHeight / 2);
  }
  if (info.hSubMenu) {
    dc->FillSolidRect(band, highlighted ? 0xD87800 : 0x4E4E4E);
    CBitmap& arrow = highlighted ? m_bmpArrowHighlight : m_bmpArrow;
    BITMAP bm{};
    if (arrow.m_hObject && arrow.GetBitmap(&bm)) CKxUICommonAPI::DrawBitmap(dc, &arrow, content.right - 5, centreY - bm.bmHeight / 2);
  }
  CRect textRect = content;
  textRect.left += 20;
  const int tab = caption.Find(u'\t');
  if (tab > 0) {
    CString before = caption.Left(tab), after = caption.Mid(tab + 1);
    dc->DrawText(before, textRect, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
    CRect right = textRect;
    right.right -= 10;
    dc->DrawText(after, right, DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
  } else {
    dc->DrawText(caption, textRect, DT_SINGLELINE | DT_VCENTER);
  }
  dc->SelectObject(oldFont);
}

// ---- CKxSkinMenuMgr ------------------------------------------------------------------------------

CKxSkinMenuMgr& CKxSkinMenuMgr::GetInstance() {
  static CKxSkinMenuMgr manager;
  return manager;
}

void CKxSkinMenuMgr::SetConnectedTextWindow(HWND hwnd) { g_connectedTextWindow = hwnd; }
HWND CKxSkinMenuMgr::GetConnectedTextWindow() { return g_connectedTextWindow; }

BOOL CKxSkinMenuMgr::InstallHook() {
  Unhook();
  m_hHook = SetWindowsHookExW(WH_CALLWNDPROC, HookProc, nullptr, GetCurrentThreadId());
  return m_hHook != nullptr;
}

LRESULT CKxSkinMenuMgr::HookProc(int code, WPARAM wParam, LPARAM lParam) {
  CKxSkinMenuMgr& manager = GetInstance();
  if (code == HC_ACTION && !g_inHook) {
    g_inHook = true;  // messages sent while one is handled are not looked at
    manager.OnMessage(*reinterpret_cast<const CWPSTRUCT*>(lParam));
    g_inHook = false;
  }
  return CallNextHookEx(manager.m_hHook, code, wParam, lParam);
}

CKxSkinMenu* CKxSkinMenuMgr::SkinMenuOf(HWND menuWindow) const {
  auto it = m_mapMenus.find(menuWindow);
  return it == m_mapMenus.end() ? nullptr : it->second;
}

CKxSkinMenu* CKxSkinMenuMgr::ParentOf(HMENU menu) const {
  if (!menu) return nullptr;
  for (const auto& [window, skin] : m_mapMenus) {
    if (!skin->m_hMenu) continue;
    for (int i = 0, n = GetMenuItemCount(skin->m_hMenu); i < n; ++i)
      if (GetSubMenu(skin->m_hMenu, i) == menu) return skin;
  }
  return nullptr;
}

void CKxSkinMenuMgr::OnMessage(const CWPSTRUCT& m) {
  const HWND w = m.hwnd;
  switch (m.message) {
    case WM_CREATE:
      if (KxIsMenuWindow(w)) {
        m_hCurrentMenuWnd = w;
        Attach(w);
      }
      break;
    case WM_WINDOWPOSCHANGING:
      if (KxIsMenuWindow(w) && m.lParam) {
        const UINT flags = reinterpret_cast<const WINDOWPOS*>(m.lParam)->flags;
        if (flags & SWP_SHOWWINDOW) Attach(w);
        else if (flags & SWP_HIDEWINDOW) Detach(w);
      }
      break;
    case WM_SHOWWINDOW:
      if (KxIsMenuWindow(w)) {
        if (m.wParam) Attach(w);
        else Detach(w);
      }
      break;
    case WM_CONTEXTMENU:
      m_pPending = nullptr;
      m_hCurrentMenuWnd = w;
      m_hContextOwner = w;
      break;
    case WM_DESTROY:
    case WM_NCDESTROY:
      if (KxIsMenuWindow(w)) Detach(w);
      break;
    case WM_INITMENUPOPUP: {
      const HMENU menu = reinterpret_cast<HMENU>(m.wParam);
      if (m_pPending && !m_pPending->m_hMenu) {
        m_pPending->m_hMenu = IsMenu(menu) ? menu : nullptr;
        m_pPending->m_pParent = ParentOf(menu);
        m_pPending = nullptr;
        m_hCurrentMenuWnd = nullptr;
        g_savedMenu = nullptr;
      } else if (!m_hInitMenu) {
        // Kept for the next menu window.
        m_hInitMenu = g_savedMenu = menu;
      } else {
        m_hInitMenu = !g_savedMenu || (m_hCurrentMenuWnd && IsWindow(m_hCurrentMenuWnd)) ? menu : g_savedMenu;
        g_savedMenu = nullptr;
      }
      break;
    }
    case kMenuSizeWindow:
      if (m.wParam && KxIsMenuWindow(w)) Attach(w);
      break;
  }
}

void CKxSkinMenuMgr::Attach(HWND menuWindow) {
  if (m_hContextOwner && m_hContextOwner == g_connectedTextWindow) return;
  if (SkinMenuOf(menuWindow)) return;
  auto* skin = new CKxSkinMenu;
  if (!skin->Attach(menuWindow)) {
    delete skin;
    return;
  }
  m_pPending = skin;
  skin->m_hOwner = m_hCurrentMenuWnd && IsWindow(m_hCurrentMenuWnd) ? m_hCurrentMenuWnd : nullptr;
  if (IsMenu(m_hInitMenu)) {
    skin->m_hMenu = m_hInitMenu;
    skin->m_pParent = ParentOf(m_hInitMenu);
  }
  m_mapMenus[menuWindow] = skin;
}

void CKxSkinMenuMgr::Detach(HWND menuWindow) {
  m_pPending = nullptr;
  m_hCurrentMenuWnd = nullptr;
  m_hInitMenu = nullptr;
  m_hContextOwner = nullptr;  // a context menu's exception ends with its window
  auto it = m_mapMenus.find(menuWindow);
  if (it == m_mapMenus.end()) return;
  CKxSkinMenu* skin = it->second;
  m_mapMenus.erase(it);
  skin->Subclass(nullptr);
  delete skin;
}
