// Window classes, the window tree, creation and destruction in Windows' message order, positions,
// window data and DefWindowProcW.
#include <algorithm>
#include <cstring>

#include "base/status.h"
#include "wm.h"
#include "win32/process.h"

namespace jov::user {

State& S() {
  static State* state = new State;
  return *state;
}

Window* Find(HWND hwnd) {
  State& s = S();
  auto it = s.windows.find(reinterpret_cast<uintptr_t>(hwnd));
  if (it == s.windows.end() || it->second->destroyed) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return it->second.get();
}

std::shared_ptr<Window> FindShared(HWND hwnd) {
  std::lock_guard lock(S().lock);
  auto it = S().windows.find(reinterpret_cast<uintptr_t>(hwnd));
  if (it == S().windows.end() || it->second->destroyed) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return it->second;
}

std::u16string Upper(std::u16string_view s) {
  std::u16string u(s);
  for (auto& c : u)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  return u;
}

std::u16string NameOf(LPCWSTR nameOrAtom) {
  if (!nameOrAtom) return {};
  if (IS_INTRESOURCE(nameOrAtom)) {
    ATOM atom = ATOM(reinterpret_cast<uintptr_t>(nameOrAtom));
    for (auto& [key, c] : S().classes)
      if (c->atom == atom) return key;
    return u"#" + std::u16string(1, char16_t(atom));
  }
  return Upper(nameOrAtom);
}

RECT NonClientInsets(DWORD style, DWORD exStyle, bool menu) {
  RECT r{0, 0, 0, 0};
  auto add = [&](int n) {
    r.left += n;
    r.top += n;
    r.right += n;
    r.bottom += n;
  };
  if (style & WS_THICKFRAME) {
    add(GetSystemMetrics(SM_CXFRAME));
  } else if ((style & WS_CAPTION) == WS_DLGFRAME || (style & WS_CAPTION) == WS_CAPTION ||
             (exStyle & WS_EX_DLGMODALFRAME)) {
    add(GetSystemMetrics(SM_CXDLGFRAME));
  } else if (style & WS_BORDER) {
    add(GetSystemMetrics(SM_CXBORDER));
  }
  if (exStyle & WS_EX_CLIENTEDGE) add(GetSystemMetrics(SM_CXEDGE));
  if (exStyle & WS_EX_STATICEDGE) add(GetSystemMetrics(SM_CXBORDER));
  if ((style & WS_CAPTION) == WS_CAPTION) r.top += GetSystemMetrics(SM_CYCAPTION) - GetSystemMetrics(SM_CYBORDER);
  if (menu) r.top += GetSystemMetrics(SM_CYMENU);
  return r;
}

void ComputeClient(Window& w) {
  RECT in = NonClientInsets(w.style, w.exStyle, w.menu && !(w.style & WS_CHILD));
  w.client = {w.rect.left + in.left, w.rect.top + in.top, w.rect.right - in.right, w.rect.bottom - in.bottom};
  if (w.style & WS_VSCROLL) {
    if (w.exStyle & WS_EX_LEFTSCROLLBAR) w.client.left += GetSystemMetrics(SM_CXVSCROLL);
    else w.client.right -= GetSystemMetrics(SM_CXVSCROLL);
  }
  if (w.style & WS_HSCROLL) w.client.bottom -= GetSystemMetrics(SM_CYHSCROLL);
  w.client.right = std::max(w.client.right, w.client.left);
  w.client.bottom = std::max(w.client.bottom, w.client.top);
}

POINT ClientOrigin(const Window& w) {
  POINT p{w.client.left, w.client.top};
  for (Window* up = w.parent ? Find(w.parent) : nullptr; up; up = up->parent ? Find(up->parent) : nullptr) {
    p.x += up->client.left;
    p.y += up->client.top;
  }
  return p;
}

RECT ScreenRect(const Window& w) {
  RECT r = w.rect;
  if (w.parent)
    if (Window* p = Find(w.parent)) {
      POINT o = ClientOrigin(*p);
      OffsetRect(&r, o.x, o.y);
    }
  return r;
}

Window* TopLevelOf(Window* w) {
  while (w && w->parent) w = Find(w->parent);
  return w;
}

bool IsVisibleChain(const Window& w) {
  const Window* p = &w;
  while (p) {
    if (!(p->style & WS_VISIBLE)) return false;
    p = p->parent ? Find(p->parent) : nullptr;
  }
  return true;
}

namespace {

std::vector<HWND>& Siblings(Window& w) {
  if (w.parent)
    if (Window* p = Find(w.parent)) return p->children;
  return S().topLevels;
}

void Unlink(Window& w) { std::erase(Siblings(w), w.handle); }

// Puts a window in its sibling list after `after` (HWND_TOP, HWND_BOTTOM, or a sibling). Topmost
// windows stay above the others.
void LinkAfter(Window& w, HWND after) {
  auto& list = Siblings(w);
  std::erase(list, w.handle);
  auto topmostEnd = [&] {
    size_t i = 0;
    while (i < list.size()) {
      Window* o = Find(list[i]);
      if (!o || !(o->exStyle & WS_EX_TOPMOST)) break;
      ++i;
    }
    return i;
  };
  size_t at;
  if (after == HWND_BOTTOM) {
    at = list.size();
  } else if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
    at = (w.exStyle & WS_EX_TOPMOST) || w.parent ? 0 : topmostEnd();
  } else {
    auto it = std::find(list.begin(), list.end(), after);
    at = it == list.end() ? 0 : size_t(it - list.begin()) + 1;
  }
  list.insert(list.begin() + std::ptrdiff_t(std::min(at, list.size())), w.handle);
}

void SendSizeMove(HWND hwnd) {
  RECT c{}, r{};
  WPARAM kind = SIZE_RESTORED;
  HWND parent = nullptr;
  {
    std::lock_guard lock(S().lock);
    Window* w = Find(hwnd);
    if (!w) return;
    w->needSize = false;
    c = w->client;
    r = w->rect;
    parent = w->parent;
    if (w->style & WS_MINIMIZE) kind = SIZE_MINIMIZED;
    if (w->style & WS_MAXIMIZE) kind = SIZE_MAXIMIZED;
  }
  (void)r;
  (void)parent;
  Send(hwnd, WM_SIZE, kind, MAKELPARAM(c.right - c.left, c.bottom - c.top));
  Send(hwnd, WM_MOVE, 0, MAKELPARAM(c.left, c.top));
}

void ParentNotify(HWND hwnd, UINT event) {
  HWND parent = nullptr;
  LONG_PTR id = 0;
  {
    std::lock_guard lock(S().lock);
    Window* w = Find(hwnd);
    if (!w || !(w->style & WS_CHILD) || (w->exStyle & WS_EX_NOPARENTNOTIFY)) return;
    parent = w->parent;
    id = w->id;
  }
  if (parent) Send(parent, WM_PARENTNOTIFY, MAKEWPARAM(int(event), int(id)), LPARAM(hwnd));
}

std::vector<HWND> Descendants(HWND hwnd) {
  std::vector<HWND> out;
  if (Window* w = Find(hwnd))
    for (HWND c : w->children) {
      out.push_back(c);
      auto more = Descendants(c);
      out.insert(out.end(), more.begin(), more.end());
    }
  return out;
}

void SendDestroy(HWND hwnd) {
  Send(hwnd, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    std::lock_guard lock(S().lock);
    if (Window* w = Find(hwnd)) children = w->children;
  }
  for (HWND c : children) SendDestroy(c);
}

void SendNcDestroy(HWND hwnd) {
  std::vector<HWND> children;
  {
    std::lock_guard lock(S().lock);
    if (Window* w = Find(hwnd)) children = w->children;
  }
  for (HWND c : children) SendNcDestroy(c);
  Send(hwnd, WM_NCDESTROY, 0, 0);
  std::lock_guard lock(S().lock);
  auto it = S().windows.find(reinterpret_cast<uintptr_t>(hwnd));
  if (it == S().windows.end()) return;
  Window& w = *it->second;
  DropPresentation(w);
  Unlink(w);
  for (auto& [t, q] : S().queues) {
    std::erase_if(q->timers, [&](const Timer& t2) { return t2.hwnd == hwnd; });
    std::erase_if(q->posted, [&](const MSG& m) { return m.hwnd == hwnd; });  // mail for the window goes with it
    if (q->focus == hwnd) q->focus = nullptr;
    if (q->active == hwnd) q->active = nullptr;
    if (q->capture == hwnd) q->capture = nullptr;
  }
  if (S().foreground == hwnd) S().foreground = nullptr;
  if (!w.parent) LostWindow(hwnd);
  if (w.menu && !(w.style & WS_CHILD)) DestroyMenuTree(w.menu);
  if (w.sysMenu) DestroyMenuTree(w.sysMenu);
  if (w.region) DeleteObject(w.region);
  w.destroyed = true;
  S().windows.erase(it);
}

}  // namespace

}  // namespace jov::user

using namespace jov::user;

// Classes.

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXW) || !wc->lpszClassName || wc->cbClsExtra < 0 || wc->cbWndExtra < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  State& s = S();
  std::lock_guard lock(s.lock);
  std::u16string key = NameOf(wc->lpszClassName);
  if (s.classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto c = std::make_shared<Class>();
  c->name = IS_INTRESOURCE(wc->lpszClassName) ? key : std::u16string(wc->lpszClassName);
  c->atom = s.nextAtom++;
  c->style = wc->style;
  c->proc = wc->lpfnWndProc;
  c->clsExtra = wc->cbClsExtra;
  c->wndExtra = wc->cbWndExtra;
  c->instance = wc->hInstance;
  c->icon = wc->hIcon;
  c->iconSm = wc->hIconSm;
  c->cursor = wc->hCursor;
  c->background = wc->hbrBackground;
  if (wc->lpszMenuName && !IS_INTRESOURCE(wc->lpszMenuName)) {
    c->menuNameText = wc->lpszMenuName;
    c->menuName = c->menuNameText.c_str();
  } else {
    c->menuName = wc->lpszMenuName;
  }
  c->extra.assign(size_t(c->clsExtra), 0);
  s.classes.emplace(key, c);
  return c->atom;
}

ATOM RegisterClassW(const WNDCLASSW* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WNDCLASSEXW ex{sizeof(WNDCLASSEXW), wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra, wc->hInstance,
                 wc->hIcon, wc->hCursor, wc->hbrBackground, wc->lpszMenuName, wc->lpszClassName, nullptr};
  return RegisterClassExW(&ex);
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
  State& s = S();
  std::lock_guard lock(s.lock);
  std::u16string key = NameOf(className);
  auto it = s.classes.find(key);
  if (it == s.classes.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  for (auto& [h, w] : s.windows)
    if (w->cls == it->second) {
      SetLastError(1412);  // ERROR_CLASS_HAS_WINDOWS
      return FALSE;
    }
  s.classes.erase(it);
  return TRUE;
}

BOOL GetClassInfoExW(HINSTANCE, LPCWSTR className, WNDCLASSEXW* wc) {
  State& s = S();
  std::lock_guard lock(s.lock);
  auto it = s.classes.find(NameOf(className));
  if (it == s.classes.end() || !wc) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  const Class& c = *it->second;
  *wc = {sizeof(WNDCLASSEXW), c.style,  c.proc,       c.clsExtra,  c.wndExtra,      c.instance,
         c.icon,              c.cursor, c.background, c.menuName, c.name.c_str(), c.iconSm};
  return c.atom;
}

int GetClassNameW(HWND hwnd, LPWSTR name, int size) {
  std::lock_guard lock(S().lock);
  Window* w = Find(hwnd);
  if (!w || !name || size <= 0) return 0;
  int n = std::min<int>(int(w->cls->name.size()), size - 1);
  std::copy_n(w->cls->name.data(), n, name);
  name[n] = 0;
  return n;
}

ULONG_PTR GetClassLongPtrW(HWND hwnd, int index) {
  std::lock_guard lock(S().lock);
  Window* w = Find(hwnd);
  if (!w) return 0;
  const Class& c = *w->cls;
  switch (index) {
    case GCL_HMODULE: return reinterpret_cast<ULONG_PTR>(c.instance);
    case GCL_STYLE: return c.style;
    case GCL_WNDPROC: return reinterpret_cast<ULONG_PTR>(c.proc);
    case GCL_HBRBACKGROUND: return reinterpret_cast<ULONG_PTR>(c.background);
    case GCL_HCURSOR: return reinterpret_cast<ULONG_PTR>(c.cursor);
    case GCL_HICON: return reinterpret_cast<ULONG_PTR>(c.icon);
    case GCL_CBWNDEXTRA: return ULONG_PTR(c.wndExtra);
    case GCL_CBCLSEXTRA: return ULONG_PTR(c.clsExtra);
    case GCW_ATOM: return c.atom;
    case GCL_MENUNAME: return reinterpret_cast<ULONG_PTR>(c.menuName);
  }
  if (index >= 0 && size_t(index) + sizeof(ULONG_PTR) <= c.extra.size()) {
    ULONG_PTR v;
    std::memcpy(&v, c.extra.data() + index, sizeof v);
    return v;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

DWORD GetClassLongW(HWND hwnd, int index) { return DWORD(GetClassLongPtrW(hwnd, index)); }

ULONG_PTR SetClassLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  std::lock_guard lock(S().lock);
  Window* w = Find(hwnd);
  if (!w) return 0;
  Class& c = *w->cls;
  ULONG_PTR old = 0;
  switch (index) {
    case GCL_STYLE: old = c.style; c.style = UINT(value); return old;
    case GCL_WNDPROC: old = reinterpret_cast<ULONG_PTR>(c.proc); c.proc = reinterpret_cast<WNDPROC>(value); return old;
    case GCL_HBRBACKGROUND:
      old = reinterpret_cast<ULONG_PTR>(c.background);
      c.background = reinterpret_cast<HBRUSH>(value);
      return old;
    case GCL_HCURSOR:
      old = reinterpret_cast<ULONG_PTR>(c.cursor);
      c.cursor = reinterpret_cast<HCURSOR>(value);
      return old;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

// Creation.

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  static std::once_flag systemClasses;
  std::call_once(systemClasses, [] {
    RegisterDialogClass();
    RegisterMenuClass();
    RegisterMdiClientClass();
  });
  State& s = S();
  auto w = std::make_shared<Window>();
  HWND hwnd;
  {
    std::lock_guard lock(s.lock);
    auto it = s.classes.find(NameOf(className));
    if (it == s.classes.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    if (parent == HWND_MESSAGE) parent = nullptr;
    Window* p = parent ? Find(parent) : nullptr;
    if (parent && !p) return nullptr;
    if ((style & WS_CHILD) && !p) {
      SetLastError(ERROR_TLW_WITH_WSCHILD);
      return nullptr;
    }
    w->cls = it->second;
    w->thread = GetCurrentThreadId();
    w->proc = w->cls->proc;
    w->style = style & ~WS_VISIBLE;
    if (!(style & WS_CHILD)) {
      w->style |= WS_CLIPSIBLINGS;
      if (!(style & WS_POPUP)) w->style |= WS_CAPTION;
      if ((w->style & WS_CAPTION) == WS_CAPTION || (style & WS_THICKFRAME)) exStyle |= WS_EX_WINDOWEDGE;
      if ((exStyle & WS_EX_DLGMODALFRAME)) exStyle |= WS_EX_WINDOWEDGE;
    }
    w->exStyle = exStyle;
    w->instance = instance;
    w->extra.assign(size_t(w->cls->wndExtra), 0);
    // A title given as an ordinal (an icon or bitmap of a static control) is no text.
    if (windowName && !IS_INTRESOURCE(windowName)) w->text = windowName;
    if (style & WS_CHILD) {
      w->parent = parent;
      w->id = reinterpret_cast<LONG_PTR>(menu);
    } else {
      // The owner of a top-level window is the top-level window of the one given.
      Window* o = p;
      while (o && o->parent) o = Find(o->parent);
      w->owner = o ? o->handle : nullptr;
      w->menu = menu;
    }
    if (x == CW_USEDEFAULT) {
      x = y = (style & WS_CHILD) ? 0 : 26;
    }
    if (width == CW_USEDEFAULT) {
      width = (style & WS_CHILD) ? 0 : 800;
      height = (style & WS_CHILD) ? 0 : 600;
    }
    w->rect = {x, y, x + width, y + height};
    hwnd = NewHandle();
    if (!hwnd) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    w->handle = hwnd;
    w->needSize = !(style & (WS_CHILD | WS_POPUP));
    s.windows.emplace(reinterpret_cast<uintptr_t>(hwnd), w);
    // The window is not linked into its parent's list until the CBT hook has had its say.
    MyQueue();
  }
  ServeWindows();
  jov::gdi::EnsureGuiApplication();
  CREATESTRUCTW cs{param, instance, menu, parent, height, width, y, x, LONG(style), windowName, className, exStyle};
  CBT_CREATEWNDW cbt{&cs, HWND_TOP};
  if (HasHooks(WH_CBT) && CallHooks(WH_CBT, HCBT_CREATEWND, WPARAM(hwnd), LPARAM(&cbt))) {
    std::lock_guard lock(s.lock);
    s.windows.erase(reinterpret_cast<uintptr_t>(hwnd));
    return nullptr;
  }
  {
    std::lock_guard lock(s.lock);
    if (!Find(hwnd)) return nullptr;
    LinkAfter(*w, HWND_TOP);
    if (w->parent) {
      // Children are added at the bottom of the z-order, as CreateWindowEx does.
      LinkAfter(*w, HWND_BOTTOM);
    }
  }
  if ((style & (WS_THICKFRAME)) || !(style & WS_CHILD)) {
    MINMAXINFO mm{};
    mm.ptMaxSize = {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    mm.ptMinTrackSize = {GetSystemMetrics(SM_CXMIN), GetSystemMetrics(SM_CYMIN)};
    mm.ptMaxTrackSize = {GetSystemMetrics(SM_CXSCREEN) + 12, GetSystemMetrics(SM_CYSCREEN) + 12};
    Send(hwnd, WM_GETMINMAXINFO, 0, LPARAM(&mm));
  }
  if (!Send(hwnd, WM_NCCREATE, 0, LPARAM(&cs))) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  {
    NCCALCSIZE_PARAMS nc{};
    {
      std::lock_guard lock(s.lock);
      if (!Find(hwnd)) return nullptr;
      nc.rgrc[0] = w->rect;
    }
    Send(hwnd, WM_NCCALCSIZE, FALSE, LPARAM(&nc.rgrc[0]));
    std::lock_guard lock(s.lock);
    if (Find(hwnd)) w->client = nc.rgrc[0];
  }
  if (Send(hwnd, WM_CREATE, 0, LPARAM(&cs)) == -1) {
    DestroyWindow(hwnd);
    SetLastError(1400);
    return nullptr;
  }
  {
    std::lock_guard lock(s.lock);
    if (!Find(hwnd)) return nullptr;
  }
  if (!w->needSize) SendSizeMove(hwnd);
  ParentNotify(hwnd, WM_CREATE);
  if (!IsWindow(hwnd)) return nullptr;
  if (style & WS_VISIBLE) {
    if (style & WS_MAXIMIZE)
      ShowWindow(hwnd, SW_SHOWMAXIMIZED);
    else if (style & WS_MINIMIZE)
      ShowWindow(hwnd, SW_SHOWMINIMIZED);
    else
      ShowWindow(hwnd, SW_SHOW);
  }
  return hwnd;
}

BOOL IsWindow(HWND hwnd) {
  {
    std::lock_guard lock(S().lock);
    auto it = S().windows.find(reinterpret_cast<uintptr_t>(hwnd));
    if (it != S().windows.end()) return !it->second->destroyed;
  }
  ForeignState f;
  return ForeignWindow(hwnd, &f) && f.exists;
}

BOOL DestroyWindow(HWND hwnd) {
  std::vector<HWND> owned;
  bool visible, child;
  {
    std::lock_guard lock(S().lock);
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    if (w->thread != GetCurrentThreadId()) {
      SetLastError(5);  // ERROR_ACCESS_DENIED
      return FALSE;
    }
    if (w->destroying) return TRUE;
    w->destroying = true;
    visible = w->style & WS_VISIBLE;
    child = w->style & WS_CHILD;
    if (!child)
      for (HWND t : S().topLevels)
        if (Window* o = Find(t); o && o->owner == hwnd) owned.push_back(t);
  }
  if (HasHooks(WH_CBT)) CallHooks(WH_CBT, HCBT_DESTROYWND, WPARAM(hwnd), 0);
  ParentNotify(hwnd, WM_DESTROY);
  for (HWND o : owned) DestroyWindow(o);
  if (visible)
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                 SWP_HIDEWINDOW | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER |
                     (child ? 0 : 0));
  {
    // A window that had the focus or was active gives them up first.
    HWND focus = GetFocus();
    if (focus && (focus == hwnd || IsChild(hwnd, focus))) {
      std::lock_guard lock(S().lock);
      MyQueue().focus = nullptr;
    }
    if (!child && GetActiveWindow() == hwnd) {
      Send(hwnd, WM_NCACTIVATE, FALSE, 0);
      Send(hwnd, WM_ACTIVATE, WA_INACTIVE, 0);
      {
        std::lock_guard lock(S().lock);
        MyQueue().active = nullptr;
        if (S().foreground == hwnd) S().foreground = nullptr;
      }
      Send(hwnd, WM_ACTIVATEAPP, FALSE, 0);
      if (focus && (focus == hwnd || IsChild(hwnd, focus))) Send(focus, WM_KILLFOCUS, 0, 0);
      // The owner, or the next top-level window of the thread, becomes active.
      HWND next = nullptr;
      {
        std::lock_guard lock(S().lock);
        Window* w = Find(hwnd);
        if (w && w->owner && IsVisibleChain(*Find(w->owner))) next = w->owner;
        for (HWND t : S().topLevels) {
          if (next) break;
          Window* o = Find(t);
          if (o && t != hwnd && o->thread == GetCurrentThreadId() && (o->style & WS_VISIBLE) && !o->destroying &&
              !(o->style & WS_DISABLED))
            next = t;
        }
      }
      if (next) SetActiveWindow(next);
    } else if (focus && (focus == hwnd || IsChild(hwnd, focus))) {
      Send(focus, WM_KILLFOCUS, 0, 0);
    }
  }
  {
    std::lock_guard lock(S().lock);
    for (auto& [t, q] : S().queues)
      if (q->capture == hwnd || (q->capture && IsChild(hwnd, q->capture))) q->capture = nullptr;
  }
  SendDestroy(hwnd);
  SendNcDestroy(hwnd);
  return TRUE;
}

// Visibility and state.

BOOL IsWindowVisible(HWND hwnd) {
  if (ForeignState f; ForeignWindow(hwnd, &f)) return f.visible;
  std::lock_guard lock(S().lock);
  Window* w = Find(hwnd);
  return w && IsVisibleChain(*w);
}

BOOL IsWindowEnabled(HWND hwnd) {
  std::lock_guard lock(S().lock);
  Window* w = Find(hwnd);
  return w && !(w->style & WS_DISABLED);
}

BOOL IsIconic(HWND hwnd) {
  if (ForeignState f; ForeignWindow(hwnd, &f)) return f.iconic;
  std::lock_guard lock(S().lock);
  Window* w = Find(hwnd);
  return w && (w->style & WS_MINIMIZE);
}

BOOL IsZoomed(HWND hwnd) {
  std::lock_guard lock(S().lock);
  Window* w = Find(hwnd);
  return w && (w->style & WS_MAXIMIZE);
}

BOOL IsChild(HWND parent, HWND hwnd) {
  std::lock_guard lock(S().lock);
  auto it = S().windows.find(reinterpret_cast<uintptr_t>(hwnd));
  if (it == S().windows.end()) return FALSE;
  for (Window* w = it->second.get(); w && (w->style & WS_CHILD) && w->parent;) {
    if (w->parent == parent) return TRUE;
    auto up = S().windows.find(reinterpret_cast<uintptr_t>(w->parent));
    w = up == S().windows.end() ? nullptr : up->second.get();
  }
  return FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  bool wasDisabled;
  {
    std::lock_guard lock(S().lock);
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    wasDisabled = w->style & WS_DISABLED;
    if (bool(enable) == !wasDisabled) return wasDisabled;
    if (enable) w->style &= ~WS_DISABLED;
  }
  if (!enable) {
    HWND focus = GetFocus();
    if (focus == hwnd || IsChild(hwnd, focus)) SetFocus(nullptr);
    {
      std::lock_guard lock(S().lock);
      if (Window* w = Find(hwnd)) w->style |= WS_DISABLED;
      if (GetCapture() == hwnd) ReleaseCapture();
    }
  }
  Send(hwnd, WM_ENABLE, enable, 0);
  return wasDisabled;
}

BOOL ShowWindow(HWND hwnd, int command) {
  if (BOOL was; ForeignShow(hwnd, command, &was)) return was;
  bool wasVisible, child, needSize;
  DWORD style;
  {
    std::lock_guard lock(S().lock);
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    wasVisible = w->style & WS_VISIBLE;
    child = w->style & WS_CHILD;
    style = w->style;
    needSize = w->needSize;
  }
  UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER;
  bool show = command != SW_HIDE;
  bool activate = !child && command != SW_SHOWNA && command != SW_SHOWNOACTIVATE &&
                  command != SW_SHOWMINNOACTIVE && command != SW_HIDE && command != SW_MINIMIZE;
  int placement = 0;  // 1 minimise, 2 maximise, 3 restore
  switch (command) {
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
      if (!(style & WS_MINIMIZE)) placement = 1;
      break;
    case SW_SHOWMAXIMIZED:
      if (!(style & WS_MAXIMIZE)) placement = 2;
      break;
    case SW_RESTORE:
    case SW_SHOWNORMAL:
    case SW_SHOWDEFAULT:
      if (style & (WS_MINIMIZE | WS_MAXIMIZE)) placement = 3;
      break;
  }
  if (show == wasVisible && !placement) {
    if (activate && show) SetActiveWindow(hwnd);
    return wasVisible;
  }
  if (show != wasVisible) Send(hwnd, WM_SHOWWINDOW, show, 0);
  if (!IsWindow(hwnd)) return wasVisible;
  if (placement) {
    RECT target{};
    {
      std::lock_guard lock(S().lock);
      Window* w = Find(hwnd);
      if (!w) return wasVisible;
      static std::map<HWND, RECT> restored;  // the restored rectangle of a minimised or maximised window
      if (!(w->style & (WS_MINIMIZE | WS_MAXIMIZE))) restored[hwnd] = w->rect;
      w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
      if (placement == 1) {
        w->style |= WS_MINIMIZE;
        target = {0, GetSystemMetrics(SM_CYSCREEN) - GetSystemMetrics(SM_CYMINIMIZED), GetSystemMetrics(SM_CXMINIMIZED),
                  GetSystemMetrics(SM_CYSCREEN)};
      } else if (placement == 2) {
        w->style |= WS_MAXIMIZE;
        RECT in = NonClientInsets(w->style, w->exStyle, false);
        if (w->parent) {
          // A maximised child fills its parent's client area: its caption and frame lie outside it.
          Window* p = Find(w->parent);
          target = {-in.left, -in.top, p->client.right - p->client.left + in.right,
                    p->client.bottom - p->client.top + in.bottom};
        } else {
          target = {-in.left, -in.left, GetSystemMetrics(SM_CXSCREEN) + in.right,
                    GetSystemMetrics(SM_CYSCREEN) + in.bottom};
        }
      } else {
        auto it = restored.find(hwnd);
        target = it != restored.end() ? it->second : w->rect;
      }
    }
    flags = SWP_NOZORDER | SWP_FRAMECHANGED | SWP_STATECHANGED;
    if (show && !wasVisible) flags |= SWP_SHOWWINDOW;
    if (!activate) flags |= SWP_NOACTIVATE;
    SetWindowPos(hwnd, nullptr, target.left, target.top, target.right - target.left, target.bottom - target.top,
                 flags | SWP_NOACTIVATE);
  } else {
    flags |= show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW;
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, flags | SWP_NOACTIVATE);
  }
  if (activate && show && IsWindow(hwnd)) SetActiveWindow(hwnd);
  if (!show && !child && GetActiveWindow() == hwnd) {
    // The active window hid: its owner (or nothing) becomes active.
    HWND owner = GetWindow(hwnd, GW_OWNER);
    SetActiveWindow(owner && IsWindowVisible(owner) ? owner : nullptr);
  }
  if (needSize && IsWindow(hwnd)) SendSizeMove(hwnd);
  return wasVisible;
}

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  WINDOWPOS pos{hwnd, insertAfter, x, y, cx, cy, flags & ~SWP_STATECHANGED};
  RECT oldRect{}, oldClient{};
  bool visible;
  {
    std::lock_guard lock(S().lock);
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    if (insertAfter && insertAfter != HWND_TOP && insertAfter != HWND_BOTTOM && insertAfter != HWND_TOPMOST &&
        insertAfter != HWND_NOTOPMOST && !(flags & SWP_NOZORDER) && !Find(insertAfter))
      return FALSE;
    oldRect = w->rect;
    oldClient = w->client;
    visible = w->style & WS_VISIBLE;
    if (flags & SWP_NOMOVE) pos.x = w->rect.left, pos.y = w->rect.top;
    if (flags & SWP_NOSIZE) pos.cx = w->rect.right - w->rect.left, pos.cy = w->rect.bottom - w->rect.top;
    if (flags & SWP_SHOWWINDOW && visible) pos.flags &= ~SWP_SHOWWINDOW;
    if (flags & SWP_HIDEWINDOW && !visible) pos.flags &= ~SWP_HIDEWINDOW;
    if (pos.cx < 0) pos.cx = 0;
    if (pos.cy < 0) pos.cy = 0;
  }
  if (!(flags & SWP_NOSENDCHANGING)) Send(hwnd, WM_WINDOWPOSCHANGING, 0, LPARAM(&pos));
  const bool moved = pos.x != oldRect.left || pos.y != oldRect.top;
  const bool sized = pos.cx != oldRect.right - oldRect.left || pos.cy != oldRect.bottom - oldRect.top;
  if (!moved) pos.flags |= SWP_NOMOVE;
  if (!sized) pos.flags |= SWP_NOSIZE;
  if (sized || (pos.flags & SWP_FRAMECHANGED)) {
    NCCALCSIZE_PARAMS nc{};
    nc.rgrc[0] = {pos.x, pos.y, pos.x + pos.cx, pos.y + pos.cy};
    nc.rgrc[1] = oldRect;
    nc.rgrc[2] = oldClient;
    nc.lppos = &pos;
    Send(hwnd, WM_NCCALCSIZE, TRUE, LPARAM(&nc));
    std::lock_guard lock(S().lock);
    if (Window* w = Find(hwnd)) w->client = nc.rgrc[0];
  } else {
    std::lock_guard lock(S().lock);
    if (Window* w = Find(hwnd)) OffsetRect(&w->client, pos.x - oldRect.left, pos.y - oldRect.top);
  }
  {
    std::lock_guard lock(S().lock);
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    Window* top = TopLevelOf(w);
    // What was uncovered in the parent is repainted (a child's rectangle is in its parent's client
    // coordinates already).
    if (w->parent && visible && (moved || sized || (pos.flags & SWP_HIDEWINDOW)))
      if (Window* p = Find(w->parent)) {
        QRegion old(QRect(oldRect.left, oldRect.top, oldRect.right - oldRect.left, oldRect.bottom - oldRect.top));
        InvalidateWindow(*p, old, true, false, true);
      }
    w->rect = {pos.x, pos.y, pos.x + pos.cx, pos.y + pos.cy};
    if (!(pos.flags & SWP_NOZORDER)) {
      if (insertAfter == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
      if (insertAfter == HWND_NOTOPMOST) w->exStyle &= ~WS_EX_TOPMOST;
      LinkAfter(*w, insertAfter);
    }
    if (pos.flags & SWP_SHOWWINDOW) w->style |= WS_VISIBLE;
    if (pos.flags & SWP_HIDEWINDOW) w->style &= ~WS_VISIBLE;
    if (!w->parent) ResizeSurface(*w);
    bool redraw = !(flags & SWP_NOREDRAW) && (w->style & WS_VISIBLE) &&
                  (sized || moved || (pos.flags & (SWP_SHOWWINDOW | SWP_FRAMECHANGED)) || !(pos.flags & SWP_NOZORDER));
    if (redraw) {
      QRegion all(QRect(0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top));
      bool whole = (pos.flags & (SWP_SHOWWINDOW | SWP_FRAMECHANGED)) || moved || !w->parent ||
                   (w->cls->style & (CS_HREDRAW | CS_VREDRAW));
      if (whole || sized) InvalidateWindow(*w, whole ? all : all, true, true, true);
      // A window shown, moved, raised or framed anew has all its descendants drawn again too, frames
      // included, also below a window that clips its children: its own background may have covered them.
      if (whole)
        RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
    }
    if (top) Present(*top);
  }
  Send(hwnd, WM_WINDOWPOSCHANGED, 0, LPARAM(&pos));
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL CloseWindow(HWND hwnd) {
  {
    std::lock_guard lock(S().lock);
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    if (w->style & WS_CHILD) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  ShowWindow(hwnd, SW_MINIMIZE);
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  std::lock_guard lock(S().lock);
  Window* w = Find(hwnd);
  if (!w || !rect) return FALSE;
  *rect = ScreenRect(*w);
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
  std::lock_guard lock(S().lock);
  Window* w = Find(hwnd);
  if (!w || !rect) return FALSE;
  *rect = {0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, LPPOINT point) {
  std::lock_guard lock(S().lock);
  Window* w = Find(hwnd);
  if (!w || !point) return FALSE;
  POINT o = ClientOrigin(*w);
  point->x += o.x;
  point->y += o.y;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT point) {
  std::lock_guard lock(S().lock);
  Window* w = Find(hwnd);
  if (!w || !point) return FALSE;
  POINT o = ClientOrigin(*w);
  point->x -= o.x;
  point->y -= o.y;
  return TRUE;
}

int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
  std::lock_guard lock(S().lock);
  POINT a{0, 0}, b{0, 0};
  if (from) {
    Window* w = Find(from);
    if (!w) return 0;
    a = ClientOrigin(*w);
  }
  if (to) {
    Window* w = Find(to);
    if (!w) return 0;
    b = ClientOrigin(*w);
  }
  SetLastError(0);
  const int dx = a.x - b.x, dy = a.y - b.y;
  for (UINT i = 0; i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  return int(DWORD(WORD(dx)) | (DWORD(WORD(dy)) << 16));
}

BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) {
  if (!rect) return FALSE;
  if (!(style & (WS_CHILD | WS_POPUP))) style |= WS_CAPTION;
  RECT in = NonClientInsets(style, exStyle, menu);
  rect->left -= in.left;
  rect->top -= in.top;
  rect->right += in.right;
  rect->bottom += in.bottom;
  return TRUE;
}

// The tree.

HWND GetParent(HWND hwnd) {
  std::lock_guard lock(S().lock);
  Window* w = Find(hwnd);
  if (!w) return nullptr;
  if (w->style & WS_CHILD) return w->parent;
  if (w->style & WS_POPUP) return w->owner;
  return nullptr;
}

HWND SetParent(HWND hwnd, HWND parent) {
  std::lock_guard lock(S().lock);
  Window* w = Find(hwnd);
  if (!w || (parent && !Find(parent))) return nullptr;
  HWND old = w->parent ? w->parent : GetDesktopWindow();
  Unlink(*w);
  w->parent = parent;
  if (parent) {
    w->style |= WS_CHILD;
    w->style &= ~WS_POPUP;
  } else {
    w->style &= ~WS_CHILD;
  }
  LinkAfter(*w, HWND_TOP);
  ComputeClient(*w);
  return old;
}

HWND GetWindow(HWND hwnd, UINT command) {
  std::vector<HWND> machine;
  if (command <= GW_HWNDPREV) {
    // Top-level windows are siblings across the machine's processes.
    ForeignState f;
    const bool foreign = ForeignWindow(hwnd, &f);
    if (foreign && (!f.exists || !f.topLevel)) return nullptr;
    if (foreign || GetAncestor(hwnd, GA_PARENT) == GetDesktopWindow()) machine = MachineTopLevels();
  }
  std::lock_guard lock(S().lock);
  Window* w = machine.empty() ? Find(hwnd) : nullptr;
  if (!w && machine.empty()) return nullptr;
  auto& list = w ? Siblings(*w) : machine;
  auto it = std::find(list.begin(), list.end(), hwnd);
  switch (command) {
    case GW_HWNDFIRST: return list.empty() ? nullptr : list.front();
    case GW_HWNDLAST: return list.empty() ? nullptr : list.back();
    case GW_HWNDNEXT: return it == list.end() || it + 1 == list.end() ? nullptr : *(it + 1);
    case GW_HWNDPREV: return it == list.begin() || it == list.end() ? nullptr : *(it - 1);
    case GW_OWNER: return w->owner;
    case GW_CHILD: return w->children.empty() ? nullptr : w->children.front();
    case GW_ENABLEDPOPUP:
      for (HWND t : S().topLevels)
        if (Window* o = Find(t); o && o->owner == hwnd && (o->style & WS_VISIBLE) && !(o->style & WS_DISABLED))
          return t;
      return nullptr;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

HWND GetTopWindow(HWND hwnd) {
  if (!hwnd) {
    const std::vector<HWND> all = MachineTopLevels();
    return all.empty() ? nullptr : all.front();
  }
  std::lock_guard lock(S().lock);
  Window* w = Find(hwnd);
  return w && !w->children.empty() ? w->children.front() : nullptr;
}

HWND GetDesktopWindow() { return reinterpret_cast<HWND>(uintptr_t(0x10010 - 2)); }

HWND GetAncestor(HWND hwnd, UINT flags) {
  std::lock_guard lock(S().lock);
  Window* w = Find(hwnd);
  if (!w) return nullptr;
  switch (flags) {
    case GA_PARENT: return w->parent ? w->parent : GetDesktopWindow();
    case GA_ROOT: return TopLevelOf(w)->handle;
    case GA_ROOTOWNER: {
      Window* t = TopLevelOf(w);
      while (t->owner)
        if (Window* o = Find(t->owner)) t = o;
        else break;
      return t->handle;
    }
  }
  return nullptr;
}

HWND GetLastActivePopup(HWND hwnd) {
  if (ForeignState f; ForeignWindow(hwnd, &f)) return f.exists ? f.popup : nullptr;
  std::lock_guard lock(S().lock);
  Window* w = Find(hwnd);
  if (!w) return nullptr;
  // The most recently active window owned by it: the thread's active window when it is one.
  for (auto& [t, q] : S().queues)
    if (q->active)
      if (Window* a = Find(q->active); a && a->owner == hwnd) return q->active;
  return hwnd;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM param) {
  std::vector<HWND> all;
  {
    std::lock_guard lock(S().lock);
    if (!parent) {
      all = S().topLevels;
    } else {
      if (!Find(parent)) return FALSE;
      all = Descendants(parent);
    }
  }
  for (HWND h : all)
    if (IsWindow(h) && !proc(h, param)) return FALSE;
  return TRUE;
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM param) {
  std::vector<HWND> all;
  {
    std::lock_guard lock(S().lock);
    all = S().topLevels;
  }
  for (HWND h : all)
    if (IsWindow(h) && !proc(h, param)) return FALSE;
  return TRUE;
}

BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC proc, LPARAM param) {
  std::vector<HWND> all;
  {
    std::lock_guard lock(S().lock);
    for (HWND t : S().topLevels)
      if (Window* w = Find(t); w && w->thread == threadId) all.push_back(t);
  }
  for (HWND h : all)
    if (IsWindow(h) && !proc(h, param)) return FALSE;
  return TRUE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
  if (ForeignState f; ForeignWindow(hwnd, &f)) {
    if (f.exists && processId) *processId = f.process;
    return f.exists ? f.thread : 0;
  }
  std::lock_guard lock(S().lock);
  Window* w = Find(hwnd);
  if (!w) return 0;
  if (processId) *processId = GetCurrentProcessId();
  return w->thread;
}

namespace {

// The deepest visible, enabled-or-not window under a screen point, starting from a list of siblings.
HWND Deepest(const std::vector<HWND>& list, POINT pt, bool skipDisabled) {
  for (HWND h : list) {
    Window* w = Find(h);
    if (!w || !(w->style & WS_VISIBLE) || w->destroying) continue;
    RECT r = ScreenRect(*w);
    if (!PtInRect(&r, pt)) continue;
    if (w->region) {
      if (!PtInRegion(w->region, pt.x - r.left, pt.y - r.top)) continue;
    }
    if (skipDisabled && (w->style & WS_DISABLED)) return h;
    POINT o = ClientOrigin(*w);
    RECT client{o.x, o.y, o.x + w->client.right - w->client.left, o.y + w->client.bottom - w->client.top};
    if (PtInRect(&client, pt))
      if (HWND c = Deepest(w->children, pt, skipDisabled)) return c;
    return h;
  }
  return nullptr;
}

}  // namespace

// The window under `screen` below `hwnd`: a later sibling's deepest window there, else the parent.
HWND jov::user::WindowBeneath(HWND hwnd, POINT screen) {
  std::lock_guard lock(S().lock);
  Window* w = Find(hwnd);
  if (!w) return nullptr;
  Window* p = w->parent ? Find(w->parent) : nullptr;
  const std::vector<HWND>& list = p ? p->children : S().topLevels;
  auto it = std::find(list.begin(), list.end(), hwnd);
  if (it != list.end())
    if (HWND below = Deepest(std::vector<HWND>(it + 1, list.end()), screen, true)) return below;
  return w->parent;
}

HWND WindowFromPoint(POINT point) {
  std::lock_guard lock(S().lock);
  return Deepest(S().topLevels, point, true);
}

HWND ChildWindowFromPoint(HWND parent, POINT point) {
  std::lock_guard lock(S().lock);
  Window* p = Find(parent);
  if (!p) return nullptr;
  RECT client{0, 0, p->client.right - p->client.left, p->client.bottom - p->client.top};
  if (!PtInRect(&client, point)) return nullptr;
  POINT o = ClientOrigin(*p);
  POINT screen{point.x + o.x, point.y + o.y};
  for (HWND h : p->children) {
    Window* w = Find(h);
    if (!w) continue;
    RECT r = ScreenRect(*w);
    if (PtInRect(&r, screen)) return h;
  }
  return parent;
}

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  std::lock_guard lock(S().lock);
  for (HWND t : S().topLevels) {
    Window* w = Find(t);
    if (!w) continue;
    if (className && Upper(w->cls->name) != NameOf(className)) continue;
    if (windowName && w->text != windowName) continue;
    return t;
  }
  return nullptr;
}

// Window data.

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  std::lock_guard lock(S().lock);
  Window* w = Find(hwnd);
  if (!w) return 0;
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    case GWLP_ID: return w->id;
    case GWL_STYLE: return LONG(w->style);
    case GWL_EXSTYLE: return LONG(w->exStyle);
    case GWLP_USERDATA: return w->userData;
  }
  if (w->dialog && index >= 0 && index <= DWLP_USER) {
    if (index == DWLP_MSGRESULT) return w->msgResult;
    if (index == DWLP_DLGPROC) return reinterpret_cast<LONG_PTR>(w->dlgProc);
    return w->dlgUser;
  }
  if (index >= 0 && size_t(index) + sizeof(LONG) <= w->extra.size()) {
    LONG_PTR v = 0;
    std::memcpy(&v, w->extra.data() + index, std::min(sizeof v, w->extra.size() - size_t(index)));
    return v;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

LONG GetWindowLongW(HWND hwnd, int index) { return LONG(GetWindowLongPtrW(hwnd, index)); }

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  DWORD oldStyle = 0;
  {
    std::lock_guard lock(S().lock);
    Window* w = Find(hwnd);
    if (!w) return 0;
    LONG_PTR old;
    switch (index) {
      case GWLP_WNDPROC:
        old = reinterpret_cast<LONG_PTR>(w->proc);
        w->proc = reinterpret_cast<WNDPROC>(value);
        return old;
      case GWLP_HINSTANCE:
        old = reinterpret_cast<LONG_PTR>(w->instance);
        w->instance = reinterpret_cast<HINSTANCE>(value);
        return old;
      case GWLP_HWNDPARENT:
        old = reinterpret_cast<LONG_PTR>(w->owner);
        if (!(w->style & WS_CHILD)) w->owner = reinterpret_cast<HWND>(value);
        return old;
      case GWLP_ID:
        old = w->id;
        w->id = value;
        return old;
      case GWLP_USERDATA:
        old = w->userData;
        w->userData = value;
        return old;
      case GWL_STYLE:
      case GWL_EXSTYLE:
        oldStyle = index == GWL_STYLE ? w->style : w->exStyle;
        break;
      default:
        if (w->dialog && index >= 0 && index <= DWLP_USER) {
          LONG_PTR* slot = index == DWLP_MSGRESULT ? &w->msgResult
                           : index == DWLP_DLGPROC ? reinterpret_cast<LONG_PTR*>(&w->dlgProc)
                                                   : &w->dlgUser;
          old = *slot;
          *slot = value;
          return old;
        }
        if (index >= 0 && size_t(index) + sizeof(LONG) <= w->extra.size()) {
          const size_t n = std::min(sizeof value, w->extra.size() - size_t(index));
          old = 0;
          std::memcpy(&old, w->extra.data() + index, n);
          std::memcpy(w->extra.data() + index, &value, n);
          return old;
        }
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
  }
  // Styles: the window hears of the change before and after.
  STYLESTRUCT ss{oldStyle, DWORD(value)};
  Send(hwnd, WM_STYLECHANGING, WPARAM(index), LPARAM(&ss));
  {
    std::lock_guard lock(S().lock);
    Window* w = Find(hwnd);
    if (!w) return 0;
    DWORD& target = index == GWL_STYLE ? w->style : w->exStyle;
    target = ss.styleNew;
  }
  Send(hwnd, WM_STYLECHANGED, WPARAM(index), LPARAM(&ss));
  return LONG(oldStyle);
}

LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
  if (index == GWL_STYLE || index == GWL_EXSTYLE) return LONG(SetWindowLongPtrW(hwnd, index, LONG_PTR(DWORD(value))));
  return LONG(SetWindowLongPtrW(hwnd, index, value));
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!proc) return 0;
  return proc(hwnd, message, wParam, lParam);
}

int GetDlgCtrlID(HWND hwnd) {
  std::lock_guard lock(S().lock);
  Window* w = Find(hwnd);
  if (!w || !(w->style & WS_CHILD)) return 0;
  return int(w->id);
}

HWND GetDlgItem(HWND dialog, int id) {
  std::lock_guard lock(S().lock);
  Window* w = Find(dialog);
  if (!w) return nullptr;
  for (HWND c : w->children)
    if (Window* cw = Find(c); cw && int(cw->id) == id) return c;
  SetLastError(1421);  // ERROR_CONTROL_ID_NOT_FOUND
  return nullptr;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  if (!IsWindow(hwnd)) return FALSE;
  return BOOL(Send(hwnd, WM_SETTEXT, 0, LPARAM(text)));
}

int GetWindowTextW(HWND hwnd, LPWSTR text, int size) {
  if (!IsWindow(hwnd) || !text || size <= 0) return 0;
  return int(Send(hwnd, WM_GETTEXT, WPARAM(size), LPARAM(text)));
}

int GetWindowTextLengthW(HWND hwnd) {
  if (!IsWindow(hwnd)) return 0;
  return int(Send(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  HWND item = GetDlgItem(dialog, id);
  return item ? SetWindowTextW(item, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int size) {
  HWND item = GetDlgItem(dialog, id);
  if (!item) {
    if (text && size > 0) text[0] = 0;
    return 0;
  }
  return UINT(GetWindowTextW(item, text, size));
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND item = GetDlgItem(dialog, id);
  return item ? SendMessageW(item, message, wParam, lParam) : 0;
}

BOOL SetPropW(HWND hwnd, LPCWSTR name, HANDLE data) {
  std::lock_guard lock(S().lock);
  Window* w = Find(hwnd);
  if (!w || !name) return FALSE;
  w->props[NameOf(name)] = data;
  return TRUE;
}

HANDLE GetPropW(HWND hwnd, LPCWSTR name) {
  std::lock_guard lock(S().lock);
  Window* w = Find(hwnd);
  if (!w || !name) return nullptr;
  auto it = w->props.find(NameOf(name));
  return it == w->props.end() ? nullptr : it->second;
}

HANDLE RemovePropW(HWND hwnd, LPCWSTR name) {
  std::lock_guard lock(S().lock);
  Window* w = Find(hwnd);
  if (!w || !name) return nullptr;
  auto it = w->props.find(NameOf(name));
  if (it == w->props.end()) return nullptr;
  HANDLE h = it->second;
  w->props.erase(it);
  return h;
}

int SetWindowRgn(HWND hwnd, HRGN region, BOOL redraw) {
  std::lock_guard lock(S().lock);
  Window* w = Find(hwnd);
  if (!w) return 0;
  // The system owns the region from now on.
  if (w->region && w->region != region) DeleteObject(w->region);
  w->region = region;
  if (redraw && (w->style & WS_VISIBLE))
    InvalidateWindow(*w, QRegion(0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top), true,
                     true, true);
  if (!w->parent) Present(*w);
  return 1;
}

int GetWindowRgn(HWND hwnd, HRGN region) {
  std::lock_guard lock(S().lock);
  Window* w = Find(hwnd);
  if (!w || !w->region) return ERROR;
  return CombineRgn(region, w->region, nullptr, RGN_COPY);
}

BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags) {
  std::lock_guard lock(S().lock);
  Window* w = Find(hwnd);
  if (!w) return FALSE;
  if (!(w->exStyle & WS_EX_LAYERED)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  w->layered = flags;
  if (flags & LWA_ALPHA) w->alpha = alpha;
  if (flags & LWA_COLORKEY) w->colorKey = key;
  if (Window* top = TopLevelOf(w)) Present(*top);
  return TRUE;
}

BOOL GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, BYTE* alpha, DWORD* flags) {
  std::lock_guard lock(S().lock);
  Window* w = Find(hwnd);
  if (!w || !(w->exStyle & WS_EX_LAYERED)) return FALSE;
  if (key) *key = w->colorKey;
  if (alpha) *alpha = w->alpha;
  if (flags) *flags = w->layered;
  return TRUE;
}

UINT RegisterWindowMessageW(LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard lock(S().lock);
  auto [it, added] = S().registered.emplace(Upper(name), S().nextRegistered);
  if (added) ++S().nextRegistered;
  return it->second;
}

BOOL ChangeWindowMessageFilter(UINT, DWORD flag) {
  // Every window of the process takes messages from every sender here; the filter is accepted.
  if (flag != MSGFLT_ADD && flag != MSGFLT_REMOVE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}
