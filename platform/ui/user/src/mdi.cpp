// The multiple-document interface: the "MDICLIENT" class, DefFrameProcW and DefMDIChildProcW.
#include <algorithm>

#include "base/status.h"
#include "wm.h"

using namespace jov::user;

namespace {

struct Client {
  HWND active = nullptr;
  bool maximized = false;
  UINT firstChild = 0;
};

std::map<HWND, Client>& Clients() {
  static auto* m = new std::map<HWND, Client>;
  return *m;
}

Client* ClientOf(HWND client) {
  std::lock_guard lock(S().lock);
  auto it = Clients().find(client);
  return it == Clients().end() ? nullptr : &it->second;
}

void Activate(HWND client, HWND child) {
  Client* c = ClientOf(client);
  if (!c || c->active == child) return;
  HWND old = c->active;
  c->active = child;
  if (old && IsWindow(old)) {
    SendMessageW(old, WM_NCACTIVATE, FALSE, 0);
    SendMessageW(old, WM_MDIACTIVATE, WPARAM(old), LPARAM(child));
  }
  if (child) {
    SetWindowPos(child, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SendMessageW(child, WM_NCACTIVATE, TRUE, 0);
    SendMessageW(child, WM_MDIACTIVATE, WPARAM(old), LPARAM(child));
    SetFocus(child);
  }
}

LRESULT ClientProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
      auto* ccs = static_cast<CLIENTCREATESTRUCT*>(cs->lpCreateParams);
      std::lock_guard lock(S().lock);
      Clients()[hwnd].firstChild = ccs ? ccs->idFirstChild : 0;
      return 0;
    }
    case WM_NCDESTROY: {
      std::lock_guard lock(S().lock);
      Clients().erase(hwnd);
      break;
    }
    case WM_MDICREATE: {
      auto* mcs = reinterpret_cast<MDICREATESTRUCTW*>(lParam);
      if (!mcs) return 0;
      const UINT id = ClientOf(hwnd) ? ClientOf(hwnd)->firstChild : 0;
      HWND child = CreateWindowExW(WS_EX_MDICHILD | WS_EX_WINDOWEDGE, mcs->szClass, mcs->szTitle,
                                   mcs->style | WS_CHILD | WS_CLIPSIBLINGS | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME |
                                       WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_VISIBLE,
                                   mcs->x == CW_USEDEFAULT ? 0 : mcs->x, mcs->y == CW_USEDEFAULT ? 0 : mcs->y,
                                   mcs->cx == CW_USEDEFAULT ? 300 : mcs->cx, mcs->cy == CW_USEDEFAULT ? 200 : mcs->cy,
                                   hwnd, reinterpret_cast<HMENU>(uintptr_t(id)), static_cast<HINSTANCE>(mcs->hOwner),
                                   mcs);
      if (child) {
        Client* c = ClientOf(hwnd);
        if (c && c->maximized) ShowWindow(child, SW_SHOWMAXIMIZED);
        Activate(hwnd, child);
        SendMessageW(child, WM_CHILDACTIVATE, 0, 0);
      }
      return LRESULT(child);
    }
    case WM_MDIACTIVATE:
      Activate(hwnd, HWND(wParam));
      return 0;
    case WM_MDIGETACTIVE: {
      Client* c = ClientOf(hwnd);
      if (lParam) *reinterpret_cast<BOOL*>(lParam) = c && c->maximized;
      return c ? LRESULT(c->active) : 0;
    }
    case WM_MDIMAXIMIZE:
    case WM_MDIRESTORE: {
      Client* c = ClientOf(hwnd);
      if (c) c->maximized = message == WM_MDIMAXIMIZE;
      ShowWindow(HWND(wParam), message == WM_MDIMAXIMIZE ? SW_SHOWMAXIMIZED : SW_RESTORE);
      return 0;
    }
    case WM_MDIDESTROY: {
      HWND child = HWND(wParam);
      Client* c = ClientOf(hwnd);
      if (c && c->active == child) {
        HWND next = nullptr;
        for (HWND w = GetWindow(child, GW_HWNDFIRST); w; w = GetWindow(w, GW_HWNDNEXT))
          if (w != child) {
            next = w;
            break;
          }
        Activate(hwnd, next);
      }
      DestroyWindow(child);
      return 0;
    }
    case WM_MDINEXT: {
      Client* c = ClientOf(hwnd);
      HWND from = wParam ? HWND(wParam) : c ? c->active : nullptr;
      HWND next = from ? GetWindow(from, lParam ? GW_HWNDPREV : GW_HWNDLAST) : nullptr;
      if (next && next != from) Activate(hwnd, next);
      return 0;
    }
    case WM_SIZE:
      // A maximised child follows the client's size, its frame outside the client as when it was maximised.
      for (HWND w = GetWindow(hwnd, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT))
        if (IsZoomed(w)) {
          RECT in{0, 0, 0, 0};
          AdjustWindowRectEx(&in, DWORD(GetWindowLongW(w, GWL_STYLE)), FALSE, DWORD(GetWindowLongW(w, GWL_EXSTYLE)));
          SetWindowPos(w, nullptr, in.left, in.top, LOWORD(lParam) - in.left + in.right,
                       HIWORD(lParam) - in.top + in.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
        }
      break;
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(hwnd, &r);
      FillRect(HDC(wParam), &r, GetSysColorBrush(COLOR_APPWORKSPACE));
      return 1;
    }
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

void jov::user::RegisterMdiClientClass() {
  WNDCLASSEXW wc{sizeof wc};
  wc.lpfnWndProc = ClientProc;
  wc.hInstance = User32Module();
  wc.lpszClassName = u"MDICLIENT";
  RegisterClassExW(&wc);
}

namespace {

HWND ClientOfChild(HWND child) { return GetParent(child); }

}  // namespace

LRESULT DefFrameProcW(HWND frame, HWND client, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      if (client) {
        RECT r;
        GetClientRect(frame, &r);
        MoveWindow(client, 0, 0, r.right, r.bottom, TRUE);
      }
      return DefWindowProcW(frame, message, wParam, lParam);
    case WM_COMMAND:
      if (client)
        if (Client* c = ClientOf(client); c && c->firstChild && LOWORD(wParam) >= c->firstChild) {
          for (HWND w = GetWindow(client, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT))
            if (UINT(GetDlgCtrlID(w)) == LOWORD(wParam)) {
              Activate(client, w);
              return 0;
            }
        }
      return 0;
    case WM_SETFOCUS:
      if (client) {
        Client* c = ClientOf(client);
        SetFocus(c && c->active ? c->active : client);
      }
      return 0;
  }
  return DefWindowProcW(frame, message, wParam, lParam);
}

LRESULT DefMDIChildProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND client = ClientOfChild(hwnd);
  switch (message) {
    case WM_CHILDACTIVATE:
      if (client) Activate(client, hwnd);
      return 0;
    case WM_MOUSEACTIVATE:
      if (client) Activate(client, hwnd);
      return 1;
    case WM_CLOSE:
      if (client) SendMessageW(client, WM_MDIDESTROY, WPARAM(hwnd), 0);
      return 0;
    case WM_SYSCOMMAND:
      switch (wParam & 0xFFF0) {
        case SC_MAXIMIZE: SendMessageW(client, WM_MDIMAXIMIZE, WPARAM(hwnd), 0); return 0;
        case SC_RESTORE: SendMessageW(client, WM_MDIRESTORE, WPARAM(hwnd), 0); return 0;
      }
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}
