// The library's shared helpers (see KxUICommonAPI.h).
#include "KxUICommonAPI.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>

#include "KxDllHelper.h"
#include "KxUIFont.h"
#include "win32/host_system.h"

CFont CKxUICommonAPI::m_defaultFont;

namespace {

// The menus prepared as owner-drawn, by handle; an entry stays for the process's life, so that a
// menu is prepared once.
std::map<HMENU, COwnerDrawMenu*>& OwnerDrawMenus() {
  static auto* menus = new std::map<HMENU, COwnerDrawMenu*>;
  return *menus;
}

bool KeyDown(int key) { return (GetKeyState(key) & 0x8000) != 0; }

void SetFace(LOGFONTW& lf, LPCWSTR face) {
  std::fill(std::begin(lf.lfFaceName), std::end(lf.lfFaceName), u'\0');
  if (face) std::copy_n(face, std::min<size_t>(std::char_traits<char16_t>::length(face), LF_FACESIZE - 1), lf.lfFaceName);
}

}  // namespace

void CKxUICommonAPI::GetRect(const _tagQyUIChildWndState& state, CRect& rect) {
  rect = CRect(state.x, state.y, state.x + state.cx, state.y + state.cy);
}

void CKxUICommonAPI::MixRect(CRect& rect, const RECT& other) {
  rect.left = std::min(rect.left, other.left);
  rect.top = std::min(rect.top, other.top);
  rect.right = std::max(rect.right, other.right);
  rect.bottom = std::max(rect.bottom, other.bottom);
}

BOOL CKxUICommonAPI::CreateFontW(CFont& font, LPCWSTR face, int height, int width, int weight) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfWeight = weight;
  lf.lfCharSet = 0;
  lf.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
  SetFace(lf, face);
  return font.Attach(CreateFontIndirectW(&lf));
}

BOOL CKxUICommonAPI::CreateSystemFont(CFont& font) {
  if (font.m_hObject) return 1;
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = 500;
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0)) return 0;
  return font.CreateFontIndirect(&metrics.lfMessageFont);
}

CFont* CKxUICommonAPI::GetDefaultFont() {
  if (!m_defaultFont.m_hObject && !CreateFontW(m_defaultFont, u"MS Sans Serif", 8, 0, FW_NORMAL)) return nullptr;
  return &m_defaultFont;
}

BOOL CKxUICommonAPI::IsShiftKeyPress() { return KeyDown(VK_SHIFT); }
BOOL CKxUICommonAPI::IsCtrlKeyPress() { return KeyDown(VK_CONTROL); }
BOOL CKxUICommonAPI::IsAltKeyPress() { return KeyDown(VK_MENU); }
BOOL CKxUICommonAPI::IsShiftKeyPress(const tagQYUI_NMHDR* header) { return header && (header->uKeyFlags & 1); }
BOOL CKxUICommonAPI::IsCtrlKeyPress(const tagQYUI_NMHDR* header) { return header && (header->uKeyFlags & 2); }
BOOL CKxUICommonAPI::IsAltKeyPress(const tagQYUI_NMHDR* header) { return header && (header->uKeyFlags & 4); }

UINT CKxUICommonAPI::GetShiftKeyState() {
  return (KeyDown(VK_SHIFT) ? 1u : 0u) | (KeyDown(VK_CONTROL) ? 2u : 0u) | (KeyDown(VK_MENU) ? 4u : 0u);
}

BOOL CKxUICommonAPI::WaitForDoubleClick(CWnd* wnd, DWORD timeout, CPoint& point) {
  if (!wnd || GetCapture()) return 0;
  const HWND hwnd = wnd->m_hWnd;
  SetCapture(hwnd);
  const auto start = std::chrono::steady_clock::now();
  BOOL result = 0;
  for (;;) {
    const auto elapsed = DWORD(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    if (elapsed > timeout) break;
    // Waits for the next message no longer than the time left, so that the wait ends on time.
    MSG msg;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE) &&
        MsgWaitForMultipleObjects(0, nullptr, FALSE, timeout - elapsed + 1, QS_ALLINPUT) == WAIT_TIMEOUT)
      continue;
    if (!GetMessageW(&msg, nullptr, 0, 0)) {
      PostQuitMessage(int(msg.wParam));  // the program's own loop must see it too
      break;
    }
    if (GetCapture() != hwnd) break;
    if (msg.message == WM_KEYDOWN) {
      if (msg.wParam == WPARAM(VK_ESCAPE)) break;
      continue;
    }
    if (msg.message == WM_LBUTTONDBLCLK) {
      GetCursorPos(&point);
      result = 1;
      break;
    }
    if (msg.message == WM_RBUTTONDOWN) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (GetCapture() == hwnd) ReleaseCapture();
  return result;
}

BOOL CKxUICommonAPI::DrawBitmap(CDC* dc, CBitmap* bitmap, int x, int y) {
  BITMAP bm{};
  if (!dc || !bitmap || !bitmap->m_hObject || !bitmap->GetBitmap(&bm)) return 0;
  CDC memory;
  memory.CreateCompatibleDC(dc);
  CBitmap* old = memory.SelectObject(bitmap);
  dc->BitBlt(x, y, bm.bmWidth, bm.bmHeight, &memory, 0, 0, SRCCOPY);
  memory.SelectObject(old);
  return 1;
}

BOOL CKxUICommonAPI::DrawRect(CDC* dc, const RECT& rect, COLORREF color, CBitmap* corners) {
  dc->FillSolidRect(&rect, color);
  if (!corners) return 1;
  for (int i = 0; i < 4; ++i) {
    BITMAP bm{};
    if (!corners[i].m_hObject || !corners[i].GetBitmap(&bm)) continue;
    const int x = i < 2 ? rect.left : rect.right - bm.bmWidth;
    const int y = i == 0 || i == 3 ? rect.top : rect.bottom - bm.bmHeight;
    DrawBitmap(dc, &corners[i], x, y);
  }
  return 1;
}

BOOL CKxUICommonAPI::IsDigitString(const CString& text) {
  if (text.IsEmpty()) return 0;
  return std::all_of(text.str().begin(), text.str().end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

BOOL CKxUICommonAPI::LoadBitmapFromCommUIEx(CBitmap& bitmap, UINT id) {
  HBITMAP loaded = LoadBitmapW(KxCommUIDLL.hResource, MAKEINTRESOURCEW(id));
  return loaded && bitmap.Attach(loaded);
}

BOOL CKxUICommonAPI::LoadBitmapFromCommUIEx(CStaticBitmapEx& bitmap, UINT id) {
  if (bitmap.m_hObject) return 0;
  return LoadBitmapFromCommUIEx(static_cast<CBitmap&>(bitmap), id);
}

void CKxUICommonAPI::SetControlHeight(CWnd* wnd, int height) {
  if (!wnd) return;
  CRect r;
  wnd->GetWindowRect(r);
  wnd->SetWindowPos(nullptr, 0, 0, r.Width(), height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

DWORD CKxUICommonAPI::WindowsMajorVersion() {
  static const DWORD major = [] {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    return GetVersionExW(&info) ? info.dwMajorVersion : DWORD(0);
  }();
  return major;
}

BOOL CKxUICommonAPI::InitPopupMenu(CWnd* owner, CMenu* menu, UINT, BOOL systemMenu, BOOL disableIfNoHandler) {
  if (systemMenu || !owner || !menu || !menu->m_hMenu) return 0;
  const HMENU handle = menu->m_hMenu;
  if (WindowsMajorVersion() >= 6 && !OwnerDrawMenus().count(handle)) {
    CWindowDC dc(owner);
    CFont* old = dc.SelectObject(CKxUIFont::GetDefaultFont(CKxUIFont::FONT_3));
    auto* drawn = new COwnerDrawMenu;
    const int count = GetMenuItemCount(handle);
    for (int i = 0; i < count; ++i) {
      MENUITEMINFOW info{sizeof info, MIIM_FTYPE};
      if (!GetMenuItemInfoW(handle, UINT(i), TRUE, &info)) continue;
      info.fType |= MFT_OWNERDRAW;
      SetMenuItemInfoW(handle, UINT(i), TRUE, &info);
      WCHAR text[1024] = {};
      const int length = GetMenuStringW(handle, UINT(i), text, 1024, MF_BYPOSITION);
      const CSize size = dc.GetTextExtent(text, length);
      drawn->m_nMaxWidth = std::max(drawn->m_nMaxWidth, int(size.cx) + 40);
      drawn->m_nMaxHeight = std::max(drawn->m_nMaxHeight, int(size.cy) + 9);
      ++drawn->m_nRef;
    }
    drawn->Attach(handle);
    OwnerDrawMenus()[handle] = drawn;
    dc.SelectObject(old);
  }
  // The commands, as a frame updates a popup before it opens.
  CCmdUI state;
  state.m_pMenu = menu;
  state.m_nIndexMax = UINT(GetMenuItemCount(handle));
  for (state.m_nIndex = 0; state.m_nIndex < state.m_nIndexMax; ++state.m_nIndex) {
    state.m_nID = GetMenuItemID(handle, int(state.m_nIndex));
    if (state.m_nID == 0) continue;  // a separator
    if (state.m_nID == UINT(-1)) {
      // A submenu whose first item is a command is updated as that command, never disabled.
      HMENU sub = GetSubMenu(handle, int(state.m_nIndex));
      const UINT first = sub ? GetMenuItemID(sub, 0) : UINT(-1);
      if (first == 0 || first == UINT(-1)) continue;
      state.m_nID = first;
      state.DoUpdate(owner, FALSE);
    } else {
      state.DoUpdate(owner, disableIfNoHandler && state.m_nID < 0xF000);
    }
    // An update that added or removed items: go on behind the items of the same command.
    const UINT count = UINT(GetMenuItemCount(handle));
    if (count != state.m_nIndexMax) {
      state.m_nIndexMax = count;
      while (state.m_nIndex + 1 < count && GetMenuItemID(handle, int(state.m_nIndex + 1)) == state.m_nID) ++state.m_nIndex;
    }
  }
  return 1;
}

// ---- COwnerDrawMenu ------------------------------------------------------------------------------

COwnerDrawMenu::~COwnerDrawMenu() { Detach(); }

void COwnerDrawMenu::MeasureItem(MEASUREITEMSTRUCT* item) {
  item->itemWidth = UINT(m_nMaxWidth);
  item->itemHeight = UINT(m_nMaxHeight);
  if (--m_nRef <= 0) {
    Detach();
    delete this;
  }
}
