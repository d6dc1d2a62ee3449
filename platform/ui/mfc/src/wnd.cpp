// Run-time classes, command routing, message maps and CWnd's binding to the window manager.
#include <algorithm>
#include <mutex>

#include "temps.h"
#include "ui/mfc.h"

// ---- run-time classes ----------------------------------------------------------------------------

BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
  for (const CRuntimeClass* c = this; c; c = c->m_pfnGetBaseClass ? c->m_pfnGetBaseClass() : nullptr)
    if (c == base) return TRUE;
  return FALSE;
}

CRuntimeClass CObject::classCObject = {"CObject", int(sizeof(CObject)), 0xFFFF, nullptr, nullptr};
CRuntimeClass* CObject::GetThisClass() { return &classCObject; }
CRuntimeClass* CObject::GetRuntimeClass() const { return &classCObject; }

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)
IMPLEMENT_DYNCREATE(CWnd, CCmdTarget)

// ---- command targets and maps --------------------------------------------------------------------

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {nullptr, entries};
  return &map;
}
const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

const AFX_MSGMAP_ENTRY* CCmdTarget::FindEntry(const AFX_MSGMAP* map, UINT message, UINT code, UINT id) {
  for (; map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfn; ++e)
      if (e->nMessage == message && e->nCode == code && id >= e->nID && id <= e->nLastID) return e;
  }
  return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) {
  // The high word names the message (WM_COMMAND when zero), the low word the notification code.
  UINT message = WM_COMMAND;
  int code = CN_UPDATE_COMMAND_UI;
  if (nCode != CN_UPDATE_COMMAND_UI) {
    message = HIWORD(UINT(nCode));
    code = short(LOWORD(UINT(nCode)));
    if (message == 0) message = WM_COMMAND;
  }
  const AFX_MSGMAP_ENTRY* e = FindEntry(GetMessageMap(), message, UINT(code), nID);
  if (!e) return FALSE;
  if (pHandlerInfo) {
    pHandlerInfo->pTarget = this;
    return TRUE;
  }
  AFX_CALL call{message, 0, 0, 0, nID, code, pExtra};
  return e->pfn(this, call);
}

void CCmdUI::Enable(BOOL on) {
  if (m_pMenu) m_pMenu->EnableMenuItem(m_nIndex, MF_BYPOSITION | (on ? MF_ENABLED : MF_GRAYED));
  else if (m_pOther) m_pOther->EnableWindow(on);
  m_bEnableChanged = TRUE;
}

void CCmdUI::SetCheck(int check) {
  if (m_pMenu) m_pMenu->CheckMenuItem(m_nIndex, MF_BYPOSITION | (check ? MF_CHECKED : MF_UNCHECKED));
}

void CCmdUI::SetText(LPCWSTR text) {
  if (m_pMenu) {
    const UINT state = m_pMenu->GetMenuState(m_nIndex, MF_BYPOSITION) & (MF_GRAYED | MF_DISABLED | MF_CHECKED);
    m_pMenu->ModifyMenu(m_nIndex, MF_BYPOSITION | MF_STRING | state, m_nID, text);
  } else if (m_pOther) {
    m_pOther->SetWindowText(text);
  }
}

BOOL CCmdUI::DoUpdate(CCmdTarget* target, BOOL bDisableIfNoHndler) {
  m_bEnableChanged = FALSE;
  if (target->OnCmdMsg(m_nID, CN_UPDATE_COMMAND_UI, this, nullptr)) return TRUE;
  if (bDisableIfNoHndler && !m_bEnableChanged) {
    AFX_CMDHANDLERINFO info{};
    Enable(target->OnCmdMsg(m_nID, CN_COMMAND, this, &info));
  }
  return FALSE;
}

void AfxUpdatePopupMenu(CCmdTarget* target, CMenu* popup, BOOL bDisableIfNoHndler) {
  CCmdUI state;
  state.m_pMenu = popup;
  state.m_nIndexMax = popup->GetMenuItemCount();
  for (state.m_nIndex = 0; state.m_nIndex < state.m_nIndexMax; ++state.m_nIndex) {
    state.m_nID = popup->GetMenuItemID(int(state.m_nIndex));
    if (state.m_nID == 0 || state.m_nID == UINT(-1)) continue;  // separators and submenus
    state.DoUpdate(target, bDisableIfNoHndler);
  }
}

// ---- thread state and handle maps ----------------------------------------------------------------

namespace {

std::mutex permanentLock;
std::map<HWND, CWnd*>& Permanent() {
  static auto* map = new std::map<HWND, CWnd*>;
  return *map;
}

template <typename Map>
void DeleteTemps(Map& map) {
  for (auto& [handle, object] : map) {
    object->Detach();
    delete object;
  }
  map.clear();
}

}  // namespace

AFX_THREAD_STATE::~AFX_THREAD_STATE() { DeleteTempMaps(); }

AFX_THREAD_STATE* AfxGetThreadState() {
  thread_local AFX_THREAD_STATE state;
  return &state;
}

void AFX_THREAD_STATE::DeleteTempMaps() {
  // A temporary window object never owned its window: unbinding it is all.
  for (auto& [h, w] : m_tempWnds) {
    w->m_hWnd = nullptr;
    delete w;
  }
  m_tempWnds.clear();
  DeleteTemps(m_tempGdi);
  DeleteTemps(m_tempDCs);
  DeleteTemps(m_tempMenus);
}

void AfxDeleteTempMaps() { AfxGetThreadState()->DeleteTempMaps(); }

CWnd* CWnd::FromHandlePermanent(HWND hwnd) {
  std::lock_guard g(permanentLock);
  auto it = Permanent().find(hwnd);
  return it == Permanent().end() ? nullptr : it->second;
}

CWnd* CWnd::FromHandle(HWND hwnd) {
  if (!hwnd) return nullptr;
  if (CWnd* w = FromHandlePermanent(hwnd)) return w;
  return TempObject(AfxGetThreadState()->m_tempWnds, hwnd, [hwnd] {
    auto* object = new CWnd;
    object->m_hWnd = hwnd;
    return object;
  });
}

BOOL CWnd::Attach(HWND hwnd) {
  if (!hwnd || m_hWnd) return FALSE;
  std::lock_guard g(permanentLock);
  m_hWnd = hwnd;
  Permanent()[hwnd] = this;
  return TRUE;
}

HWND CWnd::Detach() {
  HWND h = m_hWnd;
  if (h) {
    std::lock_guard g(permanentLock);
    auto it = Permanent().find(h);
    if (it != Permanent().end() && it->second == this) Permanent().erase(it);
  }
  m_hWnd = nullptr;
  return h;
}

CWnd::~CWnd() {
  if (m_hWnd && FromHandlePermanent(m_hWnd) == this) {
    // An object that goes while its window lives: the window is destroyed with it.
    DestroyWindow();
  }
  Detach();
}

// ---- creation hook and window procedure ----------------------------------------------------------

namespace {

LRESULT CbtFilterHook(int code, WPARAM wParam, LPARAM lParam) {
  AFX_THREAD_STATE* s = AfxGetThreadState();
  if (code == HCBT_CREATEWND && s->m_pWndInit) {
    CWnd* wnd = std::exchange(s->m_pWndInit, nullptr);
    HWND hwnd = HWND(wParam);
    wnd->Attach(hwnd);
    wnd->PreSubclassWindow();
    auto old = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
    if (old != &AfxWndProc) wnd->m_pfnSuper = old;
  }
  return CallNextHookEx(s->m_hHookOldCbtFilter, code, wParam, lParam);
}

}  // namespace

void AfxHookWindowCreate(CWnd* wnd) {
  AFX_THREAD_STATE* s = AfxGetThreadState();
  if (!s->m_hHookOldCbtFilter)
    s->m_hHookOldCbtFilter = SetWindowsHookExW(WH_CBT, &CbtFilterHook, nullptr, GetCurrentThreadId());
  s->m_pWndInit = wnd;
}

BOOL AfxUnhookWindowCreate() {
  AFX_THREAD_STATE* s = AfxGetThreadState();
  if (s->m_hHookOldCbtFilter) {
    UnhookWindowsHookEx(s->m_hHookOldCbtFilter);
    s->m_hHookOldCbtFilter = nullptr;
  }
  // The window was not created when the object is still waiting for it.
  return std::exchange(s->m_pWndInit, nullptr) == nullptr;
}

LRESULT AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CWnd* wnd = CWnd::FromHandlePermanent(hwnd);
  if (!wnd) return DefWindowProcW(hwnd, message, wParam, lParam);
  AFX_THREAD_STATE* s = AfxGetThreadState();
  const MSG saved = s->m_lastSentMsg;
  s->m_lastSentMsg = MSG{hwnd, message, wParam, lParam, 0, {0, 0}};
  LRESULT result = wnd->WindowProc(message, wParam, lParam);
  s->m_lastSentMsg = saved;
  return result;
}

LPCWSTR AfxRegisterWndClass(UINT classStyle, HCURSOR cursor, HBRUSH background, HICON icon) {
  static std::mutex lock;
  static std::map<std::u16string, std::u16string>* names = new std::map<std::u16string, std::u16string>;
  std::u16string name = jov::Format(u"Afx:%p:%x:%p:%p:%p", static_cast<const void*>(AfxGetInstanceHandle()),
                                    classStyle, static_cast<const void*>(cursor), static_cast<const void*>(background),
                                    static_cast<const void*>(icon));
  std::lock_guard g(lock);
  auto [it, added] = names->try_emplace(name, name);
  if (added) {
    WNDCLASSEXW wc{sizeof wc};
    wc.style = classStyle;
    wc.lpfnWndProc = &DefWindowProcW;
    wc.hInstance = AfxGetInstanceHandle();
    wc.hCursor = cursor;
    wc.hbrBackground = background;
    wc.hIcon = icon;
    wc.lpszClassName = it->second.c_str();
    RegisterClassExW(&wc);
  }
  return it->second.c_str();
}

// ---- CWnd ----------------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
  ON_WM_NCDESTROY()
  ON_WM_CTLCOLOR()
  ON_WM_DRAWITEM()
  ON_WM_MEASUREITEM()
  ON_WM_HSCROLL()
  ON_WM_VSCROLL()
END_MESSAGE_MAP()

BOOL CWnd::PreCreateWindow(CREATESTRUCTW& cs) {
  if (!cs.lpszClass) cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS, LoadCursorW(nullptr, IDC_ARROW), HBRUSH(COLOR_WINDOW + 1));
  return TRUE;
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int cx, int cy,
                    HWND parent, HMENU idOrMenu, LPVOID param) {
  InitCommonControls();  // the control classes, for windows of theirs
  CREATESTRUCTW cs{param, AfxGetInstanceHandle(), idOrMenu, parent, cy, cx, y, x, LONG(style), windowName, className, exStyle};
  if (!PreCreateWindow(cs)) {
    PostNcDestroy();
    return FALSE;
  }
  AfxHookWindowCreate(this);
  HWND hwnd = CreateWindowExW(cs.dwExStyle, cs.lpszClass, cs.lpszName, DWORD(cs.style), cs.x, cs.y, cs.cx, cs.cy,
                              cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
  if (!AfxUnhookWindowCreate()) PostNcDestroy();
  return hwnd != nullptr;
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& r, CWnd* parent,
                    UINT id, LPVOID param) {
  return CreateEx(exStyle, className, windowName, style, r.left, r.top, r.right - r.left, r.bottom - r.top,
                  parent ? parent->m_hWnd : nullptr, reinterpret_cast<HMENU>(UINT_PTR(id)), param);
}

BOOL CWnd::Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                  void* context) {
  return CreateEx(0, className, windowName, style | WS_CHILD, rect, parent, id, context);
}

BOOL CWnd::DestroyWindow() {
  if (!m_hWnd) return FALSE;
  HWND h = m_hWnd;
  const bool permanent = FromHandlePermanent(h) == this;
  BOOL ok = ::DestroyWindow(h);
  // A window that was never subclassed by the framework does not see WM_NCDESTROY here.
  if (!permanent) Detach();
  return ok;
}

void CWnd::OnNcDestroy() {
  Default();
  // The window is gone: unbind the object, then let the class free it if it wants.
  if (m_pfnSuper) SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
  m_pfnSuper = nullptr;
  // The main window of a thread going ends the thread's loop.
  if (CWinThread* thread = AfxGetThread(); thread && thread->m_pMainWnd == this) {
    PostQuitMessage(0);
    thread->m_pMainWnd = nullptr;
  }
  Detach();
  PostNcDestroy();
}

BOOL CWnd::SubclassWindow(HWND hwnd) {
  if (!IsWindow(hwnd) || !Attach(hwnd)) return FALSE;
  PreSubclassWindow();
  auto old = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
  if (old != &AfxWndProc) m_pfnSuper = old;
  return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
  HWND child = ::GetDlgItem(parent->m_hWnd, int(id));
  return child && SubclassWindow(child);
}

HWND CWnd::UnsubclassWindow() {
  if (m_pfnSuper) SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
  m_pfnSuper = nullptr;
  return Detach();
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_pfnSuper) return CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
  return DefWindowProcW(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::Default() {
  const MSG& m = AfxGetThreadState()->m_lastSentMsg;
  return DefWindowProc(m.message, m.wParam, m.lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
  return result;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  LRESULT result = 0;
  if (message == WM_COMMAND) {
    if (!OnCommand(wParam, lParam)) return FALSE;
    result = 1;
  } else if (message == WM_NOTIFY) {
    auto* nm = reinterpret_cast<NMHDR*>(lParam);
    if (!nm || !nm->hwndFrom || !OnNotify(wParam, lParam, &result)) return FALSE;
  } else if ((message == WM_DELETEITEM || message == WM_COMPAREITEM) && lParam &&
             !FindEntry(GetMessageMap(), message, 0, 0)) {
    // A control's items go back to the control's object (its DeleteItem and CompareItem).
    HWND item = message == WM_DELETEITEM ? reinterpret_cast<DELETEITEMSTRUCT*>(lParam)->hwndItem
                                         : reinterpret_cast<COMPAREITEMSTRUCT*>(lParam)->hwndItem;
    if (!ReflectLastMsg(item, &result)) return FALSE;
  } else {
    // Every WM_CTLCOLOR* message goes to the one OnCtlColor entry, with the control type.
    UINT key = message;
    UINT ctlType = 0;
    if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) {
      key = WM_CTLCOLORDLG;
      ctlType = message - WM_CTLCOLORMSGBOX;
    } else if (message >= WM_REFLECT_BASE + WM_CTLCOLORMSGBOX && message <= WM_REFLECT_BASE + WM_CTLCOLORSTATIC) {
      key = WM_REFLECT_BASE + WM_CTLCOLORDLG;
    }
    const AFX_MSGMAP_ENTRY* e = FindEntry(GetMessageMap(), key, 0, 0);
    if (!e) return FALSE;
    AFX_CALL call{message, wParam, lParam, 0, ctlType, 0, nullptr};
    if (!e->pfn(this, call)) return FALSE;
    result = call.result;
  }
  if (pResult) *pResult = result;
  return TRUE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
  const UINT id = LOWORD(wParam);
  HWND control = HWND(lParam);
  int code = short(HIWORD(wParam));
  if (!control) {
    code = CN_COMMAND;  // a menu item or an accelerator
  } else {
    if (ReflectLastMsg(control)) return TRUE;  // the control handled it
    if (id == 0) return FALSE;
  }
  return OnCmdMsg(id, code, nullptr, nullptr);
}

BOOL CWnd::OnNotify(WPARAM, LPARAM lParam, LRESULT* pResult) {
  auto* nm = reinterpret_cast<NMHDR*>(lParam);
  if (ReflectLastMsg(nm->hwndFrom, pResult)) return TRUE;
  AFX_NOTIFY notify{pResult, nm};
  return OnCmdMsg(UINT(nm->idFrom), int(MAKELONG(WORD(nm->code), WM_NOTIFY)), &notify, nullptr);
}

BOOL CWnd::ReflectLastMsg(HWND child, LRESULT* pResult) {
  CWnd* wnd = FromHandlePermanent(child);
  if (!wnd) return FALSE;
  const MSG& m = AfxGetThreadState()->m_lastSentMsg;
  return wnd->OnChildNotify(m.message, m.wParam, m.lParam, pResult);
}

BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  return ReflectChildNotify(message, wParam, lParam, pResult);
}

BOOL CWnd::ReflectChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  switch (message) {
    case WM_COMMAND: {
      const int code = short(HIWORD(wParam));
      return OnCmdMsg(0, int(MAKELONG(WORD(code), WM_REFLECT_BASE + WM_COMMAND)), nullptr, nullptr);
    }
    case WM_NOTIFY: {
      auto* nm = reinterpret_cast<NMHDR*>(lParam);
      AFX_NOTIFY notify{pResult, nm};
      return OnCmdMsg(0, int(MAKELONG(WORD(nm->code), WM_REFLECT_BASE + WM_NOTIFY)), &notify, nullptr);
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: {
      AFX_CTLCOLOR cc{m_hWnd, HDC(wParam), message - WM_CTLCOLORMSGBOX};
      LRESULT brush = 0;
      if (!OnWndMsg(WM_REFLECT_BASE + message, 0, LPARAM(&cc), &brush) || !brush) return FALSE;
      if (pResult) *pResult = brush;
      return TRUE;
    }
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_DELETEITEM:
    case WM_COMPAREITEM:
      return OnWndMsg(WM_REFLECT_BASE + message, wParam, lParam, pResult);
  }
  return FALSE;
}

HBRUSH CWnd::OnCtlColor(CDC*, CWnd* wnd, UINT) {
  LRESULT brush = 0;
  if (wnd && ReflectLastMsg(wnd->m_hWnd, &brush)) return HBRUSH(brush);
  return HBRUSH(Default());
}

void CWnd::OnDrawItem(int, DRAWITEMSTRUCT* dis) {
  if (dis->CtlType == ODT_MENU) {
    if (CMenu* menu = CMenu::FromHandlePermanent(HMENU(dis->hwndItem))) {
      menu->DrawItem(dis);
      return;
    }
  } else if (ReflectLastMsg(dis->hwndItem)) {
    return;
  }
  Default();
}

void CWnd::OnMeasureItem(int id, MEASUREITEMSTRUCT* mis) {
  if (mis->CtlType == ODT_MENU) {
    if (CMenu* menu = CMenu::FindPermanentWithItem(mis->itemID)) {
      menu->MeasureItem(mis);
      return;
    }
  } else if (id && ReflectLastMsg(::GetDlgItem(m_hWnd, id))) {
    return;
  }
  Default();
}

void CWnd::OnHScroll(UINT, UINT, CWnd* bar) {
  if (bar && ReflectLastMsg(bar->m_hWnd)) return;
  Default();
}

void CWnd::OnVScroll(UINT, UINT, CWnd* bar) {
  if (bar && ReflectLastMsg(bar->m_hWnd)) return;
  Default();
}

BOOL CWnd::WalkPreTranslateTree(HWND stop, MSG* msg) {
  for (HWND h = msg->hwnd; h; h = ::GetParent(h)) {
    if (CWnd* w = FromHandlePermanent(h); w && w->PreTranslateMessage(msg)) return TRUE;
    if (h == stop) break;
  }
  return FALSE;
}

CWnd* CWnd::GetParentOwner() const {
  HWND h = m_hWnd;
  while (h && (GetWindowLongW(h, GWL_STYLE) & WS_CHILD)) h = ::GetParent(h);
  return FromHandle(h);
}

CWnd* CWnd::GetTopLevelParent() const {
  HWND h = m_hWnd, top = m_hWnd;
  while ((h = ::GetParent(h))) top = h;
  return FromHandle(top);
}

CWnd* CWnd::GetSafeOwner(CWnd* parent) {
  HWND h = parent ? parent->m_hWnd : nullptr;
  if (!h) {
    CWnd* main = AfxGetMainWnd();
    h = main ? main->m_hWnd : nullptr;
  }
  while (h && (GetWindowLongW(h, GWL_STYLE) & WS_CHILD)) h = ::GetParent(h);
  if (h) h = GetLastActivePopup(h);
  return FromHandle(h);
}

void CWnd::ClientToScreen(LPRECT r) const {
  ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(r));
  ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(r) + 1);
}

void CWnd::CenterWindow(CWnd* alternateOwner) {
  const bool child = (GetStyle() & WS_CHILD) != 0;
  HWND around = alternateOwner ? alternateOwner->m_hWnd : child ? ::GetParent(m_hWnd) : ::GetWindow(m_hWnd, GW_OWNER);
  if (around && (!::IsWindowVisible(around) || ::IsIconic(around))) around = nullptr;
  RECT area{}, center{}, own{};
  if (child) {
    ::GetClientRect(::GetParent(m_hWnd), &area);
    if (around) {
      ::GetClientRect(around, &center);
      ::MapWindowPoints(around, ::GetParent(m_hWnd), reinterpret_cast<LPPOINT>(&center), 2);
    } else {
      center = area;
    }
  } else {
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    if (around) ::GetWindowRect(around, &center);
    else center = area;
  }
  ::GetWindowRect(m_hWnd, &own);
  const int w = own.right - own.left, h = own.bottom - own.top;
  int x = (center.left + center.right) / 2 - w / 2, y = (center.top + center.bottom) / 2 - h / 2;
  x = std::max<int>(area.left, std::min<int>(x, area.right - w));
  y = std::max<int>(area.top, std::min<int>(y, area.bottom - h));
  ::SetWindowPos(m_hWnd, nullptr, x, y, -1, -1, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CWnd::ScreenToClient(LPRECT r) const {
  ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(r));
  ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(r) + 1);
}

void CWnd::GetWindowText(CString& text) const {
  const int n = ::GetWindowTextLengthW(m_hWnd);
  ::GetWindowTextW(m_hWnd, text.GetBufferSetLength(n), n + 1);
  text.ReleaseBuffer();
}

namespace {

BOOL ModifyLong(HWND hwnd, int index, DWORD remove, DWORD add, UINT swpFlags) {
  const DWORD old = DWORD(GetWindowLongW(hwnd, index));
  const DWORD now = (old & ~remove) | add;
  if (now == old) return FALSE;
  SetWindowLongW(hwnd, index, LONG(now));
  if (swpFlags) SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | swpFlags);
  return TRUE;
}

}  // namespace

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT swpFlags) { return ModifyLong(m_hWnd, GWL_STYLE, remove, add, swpFlags); }
BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT swpFlags) {
  return ModifyLong(m_hWnd, GWL_EXSTYLE, remove, add, swpFlags);
}

BOOL CWnd::GetScrollInfo(int bar, SCROLLINFO* info, UINT mask) {
  info->cbSize = sizeof *info;
  info->fMask = mask;
  return ::GetScrollInfo(m_hWnd, bar, info);
}

BOOL CWnd::UpdateData(BOOL saveAndValidate) {
  CDataExchange dx(this, saveAndValidate);
  DoDataExchange(&dx);
  return TRUE;
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  if (control.m_hWnd) return;
  control.SubclassDlgItem(UINT(id), dx->m_pDlgWnd);
}

void DDX_Text(CDataExchange* dx, int id, CString& value) {
  HWND item = ::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
  if (dx->m_bSaveAndValidate) {
    CWnd::FromHandle(item)->GetWindowText(value);
  } else {
    ::SetWindowTextW(item, value);
  }
}

void CWnd::EndModalLoop(int result) {
  (void)result;
  if (m_nFlags & WF_CONTINUEMODAL) {
    m_nFlags &= ~WF_CONTINUEMODAL;
    PostMessage(WM_NULL);
  }
}

int CWnd::RunModalLoop(DWORD) {
  bool idle = true;
  LONG idleCount = 0;
  HWND parent = ::GetParent(m_hWnd);
  m_nFlags |= WF_MODALLOOP | WF_CONTINUEMODAL;
  MSG msg;
  while (ContinueModal()) {
    while (idle && !PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      if (parent && idleCount == 0) ::SendMessageW(parent, WM_ENTERIDLE, MSGF_DIALOGBOX, LPARAM(m_hWnd));
      if (!SendMessage(WM_KICKIDLE, MSGF_DIALOGBOX, idleCount++)) idle = false;
    }
    if (!AfxPumpMessage()) {
      PostQuitMessage(0);
      break;
    }
    CWinThread* thread = AfxGetThread();
    if (!thread || thread->IsIdleMessage(&AfxGetThreadState()->m_msgCur)) {
      idle = true;
      idleCount = 0;
    }
  }
  m_nFlags &= ~(WF_MODALLOOP | WF_CONTINUEMODAL);
  return 0;
}
