// DefWindowProcW, hit testing, system metrics and parameters, rectangles and keyboard state.
#include <algorithm>
#include <cstring>

#include "base/status.h"
#include "win32/process.h"
#include "wm.h"

using namespace jov::user;

namespace {

// Whether the Alt key went down with no other key after it (on this thread).
thread_local bool altAlone = false;

LRESULT HitTest(HWND hwnd, POINT screen) {
  std::lock_guard lock(S().lock);
  Window* w = Find(hwnd);
  if (!w) return HTNOWHERE;
  RECT r = ScreenRect(*w);
  if (!PtInRect(&r, screen)) return HTNOWHERE;
  POINT o = ClientOrigin(*w);
  RECT client{o.x, o.y, o.x + w->client.right - w->client.left, o.y + w->client.bottom - w->client.top};
  if (PtInRect(&client, screen)) return HTCLIENT;
  if (w->style & WS_VSCROLL) {
    RECT v = VerticalBarRect(client, w->exStyle);
    if (PtInRect(&v, screen)) return HTVSCROLL;
  }
  if (w->style & WS_HSCROLL) {
    RECT h{client.left, client.bottom, client.right, client.bottom + GetSystemMetrics(SM_CYHSCROLL)};
    if (PtInRect(&h, screen)) return HTHSCROLL;
  }
  const int frame = (w->style & WS_THICKFRAME) ? GetSystemMetrics(SM_CXFRAME) : 0;
  if (frame) {
    const int corner = GetSystemMetrics(SM_CYCAPTION);
    const bool left = screen.x < r.left + frame, right = screen.x >= r.right - frame;
    const bool top = screen.y < r.top + frame, bottom = screen.y >= r.bottom - frame;
    const bool nearLeft = screen.x < r.left + corner, nearRight = screen.x >= r.right - corner;
    const bool nearTop = screen.y < r.top + corner, nearBottom = screen.y >= r.bottom - corner;
    if (top) return nearLeft ? HTTOPLEFT : nearRight ? HTTOPRIGHT : HTTOP;
    if (bottom) return nearLeft ? HTBOTTOMLEFT : nearRight ? HTBOTTOMRIGHT : HTBOTTOM;
    if (left) return nearTop ? HTTOPLEFT : nearBottom ? HTBOTTOMLEFT : HTLEFT;
    if (right) return nearTop ? HTTOPRIGHT : nearBottom ? HTBOTTOMRIGHT : HTRIGHT;
  }
  RECT in = NonClientInsets(w->style & ~WS_CAPTION, w->exStyle, false);
  RECT inner{r.left + in.left, r.top + in.top, r.right - in.right, r.bottom - in.bottom};
  if (!PtInRect(&inner, screen)) return HTBORDER;
  if ((w->style & WS_CAPTION) == WS_CAPTION) {
    const int h = GetSystemMetrics(SM_CYCAPTION) - 1;
    if (screen.y < inner.top + h) {
      if (w->style & WS_SYSMENU) {
        const int bw = h - 4;
        int x = inner.right - 2 - bw;
        if (screen.x >= x) return HTCLOSE;
        if (w->style & (WS_MAXIMIZEBOX | WS_MINIMIZEBOX)) {
          x -= bw + 2;
          if (screen.x >= x) return HTMAXBUTTON;
          x -= bw;
          if (screen.x >= x) return HTMINBUTTON;
        }
        if (screen.x < inner.left + h) return HTSYSMENU;
      }
      return HTCAPTION;
    }
    inner.top += h;
  }
  if (w->menu && !(w->style & WS_CHILD) && screen.y < inner.top + GetSystemMetrics(SM_CYMENU)) return HTMENU;
  return HTBORDER;
}

// The move and size loop: the window follows the pointer until the button comes up (Escape puts
// it back), hearing WM_MOVING or WM_SIZING before each step.
void MoveSizeLoop(HWND hwnd, WPARAM command, POINT origin) {
  const bool moving = (command & 0xFFF0) == SC_MOVE;
  const WPARAM edge = command & 0xF;
  RECT start;
  GetWindowRect(hwnd, &start);
  HWND parent = (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD) ? GetParent(hwnd) : nullptr;
  SetCapture(hwnd);
  SendMessageW(hwnd, WM_ENTERSIZEMOVE, 0, 0);
  MINMAXINFO mm{};
  mm.ptMinTrackSize = {GetSystemMetrics(SM_CXMIN), GetSystemMetrics(SM_CYMIN)};
  mm.ptMaxTrackSize = {GetSystemMetrics(SM_CXSCREEN) + 12, GetSystemMetrics(SM_CYSCREEN) + 12};
  if (!moving) SendMessageW(hwnd, WM_GETMINMAXINFO, 0, LPARAM(&mm));
  MSG msg;
  for (;;) {
    if (!GetMessageW(&msg, nullptr, 0, 0)) {
      PostQuitMessage(int(msg.wParam));
      break;
    }
    if (GetCapture() != hwnd) break;
    const bool escape = msg.message == WM_KEYDOWN && msg.wParam == WPARAM(VK_ESCAPE);
    const bool done = msg.message == WM_LBUTTONUP || escape;
    if (msg.message == WM_MOUSEMOVE || done) {
      RECT r = start;
      if (!escape) {
        const int dx = msg.pt.x - origin.x, dy = msg.pt.y - origin.y;
        if (moving) {
          OffsetRect(&r, dx, dy);
        } else {
          if (edge == WMSZ_LEFT || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT) r.left += dx;
          if (edge == WMSZ_RIGHT || edge == WMSZ_TOPRIGHT || edge == WMSZ_BOTTOMRIGHT) r.right += dx;
          if (edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT) r.top += dy;
          if (edge == WMSZ_BOTTOM || edge == WMSZ_BOTTOMLEFT || edge == WMSZ_BOTTOMRIGHT) r.bottom += dy;
          r.right = std::max(r.right, r.left + mm.ptMinTrackSize.x);
          r.bottom = std::max(r.bottom, r.top + mm.ptMinTrackSize.y);
        }
        SendMessageW(hwnd, moving ? WM_MOVING : WM_SIZING, moving ? 0 : edge, LPARAM(&r));
      }
      if (parent) MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
      SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   SWP_NOZORDER | SWP_NOACTIVATE | (moving ? SWP_NOSIZE : 0));
      if (done) break;
      continue;
    }
    if (msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST) continue;
    DispatchMessageW(&msg);
  }
  if (GetCapture() == hwnd) ReleaseCapture();
  SendMessageW(hwnd, WM_EXITSIZEMOVE, 0, 0);
}

}  // namespace

LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
      std::lock_guard lock(S().lock);
      if (Window* w = Find(hwnd); w && cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) w->text = cs->lpszName;
      return TRUE;
    }
    case WM_NCCALCSIZE: {
      auto* r = reinterpret_cast<RECT*>(lParam);
      std::lock_guard lock(S().lock);
      Window* w = Find(hwnd);
      if (!w || !r) return 0;
      Window probe = Window();
      probe.style = w->style;
      probe.exStyle = w->exStyle;
      probe.menu = w->menu;
      probe.rect = *r;
      ComputeClient(probe);
      *r = probe.client;
      return 0;
    }
    case WM_NCHITTEST:
      return HitTest(hwnd, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    case WM_NCPAINT:
      PaintNonClient(hwnd, nullptr);
      return 0;
    case WM_NCACTIVATE: {
      // The caption takes the look wParam asks for: the window's own activation may change only after
      // this message (an owner gives way to its modal dialog before the dialog becomes active).
      bool visible;
      {
        std::lock_guard lock(S().lock);
        Window* w = Find(hwnd);
        if (w) w->captionActive = wParam != FALSE;
        visible = w && IsVisibleChain(*w) && (w->style & WS_CAPTION) == WS_CAPTION;
      }
      if (visible) PaintNonClient(hwnd, nullptr);
      return TRUE;
    }
    case WM_SETTEXT: {
      auto* text = reinterpret_cast<LPCWSTR>(lParam);
      bool caption;
      {
        std::lock_guard lock(S().lock);
        Window* w = Find(hwnd);
        if (!w) return FALSE;
        w->text = text ? text : u"";
        caption = (w->style & WS_CAPTION) == WS_CAPTION && IsVisibleChain(*w);
      }
      if (caption) PaintNonClient(hwnd, nullptr);
      return TRUE;
    }
    case WM_GETTEXT: {
      std::lock_guard lock(S().lock);
      Window* w = Find(hwnd);
      auto* out = reinterpret_cast<LPWSTR>(lParam);
      if (!w || !out || wParam == 0) return 0;
      int n = std::min<int>(int(w->text.size()), int(wParam) - 1);
      std::copy_n(w->text.data(), n, out);
      out[n] = 0;
      return n;
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard lock(S().lock);
      Window* w = Find(hwnd);
      return w ? LRESULT(w->text.size()) : 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      if (BeginPaint(hwnd, &ps)) EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush;
      {
        std::lock_guard lock(S().lock);
        Window* w = Find(hwnd);
        if (!w) return 0;
        brush = w->cls->background;
      }
      if (!brush) return 0;
      RECT r;
      GetClipBox(HDC(wParam), &r);
      FillRect(HDC(wParam), &r, brush);
      return 1;
    }
    case WM_PRINTCLIENT:
    case WM_PRINT: {
      HDC dc = HDC(wParam);
      if ((lParam & PRF_CHECKVISIBLE) && !IsWindowVisible(hwnd)) return 0;
      if (message == WM_PRINT && (lParam & PRF_ERASEBKGND)) Send(hwnd, WM_ERASEBKGND, wParam, 0);
      if (lParam & PRF_CLIENT) Send(hwnd, WM_PRINTCLIENT, wParam, lParam);
      (void)dc;
      return 0;
    }
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE) {
        // The active window takes the focus unless a child of it has it.
        HWND focus = GetFocus();
        if (!focus || GetAncestor(focus, GA_ROOT) != hwnd) SetFocus(hwnd);
      }
      return 0;
    case WM_MOUSEACTIVATE: {
      HWND parent = GetParent(hwnd);
      if (parent && (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD)) {
        LRESULT r = Send(parent, WM_MOUSEACTIVATE, wParam, lParam);
        if (r) return r;
      }
      return 1;  // MA_ACTIVATE
    }
    case WM_SETCURSOR: {
      HWND parent = GetParent(hwnd);
      if (parent && (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD) && Send(parent, WM_SETCURSOR, wParam, lParam))
        return TRUE;
      // The class cursor over the client area (none: the window sets its own), the sizing arrows
      // over the borders and the arrow over the rest of the frame.
      switch (LRESULT(SHORT(LOWORD(lParam)))) {
        case HTCLIENT:
          if (HCURSOR c = HCURSOR(GetClassLongPtrW(hwnd, GCL_HCURSOR))) SetCursor(c);
          return TRUE;
        case HTLEFT:
        case HTRIGHT: SetCursor(LoadCursorW(nullptr, IDC_SIZEWE)); return TRUE;
        case HTTOP:
        case HTBOTTOM: SetCursor(LoadCursorW(nullptr, IDC_SIZENS)); return TRUE;
        case HTTOPLEFT:
        case HTBOTTOMRIGHT: SetCursor(LoadCursorW(nullptr, IDC_SIZENWSE)); return TRUE;
        case HTTOPRIGHT:
        case HTBOTTOMLEFT: SetCursor(LoadCursorW(nullptr, IDC_SIZENESW)); return TRUE;
        case HTERROR:
        case HTTRANSPARENT: return FALSE;
      }
      SetCursor(LoadCursorW(nullptr, IDC_ARROW));
      return FALSE;
    }
    case WM_WINDOWPOSCHANGED: {
      auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
      if (!(pos->flags & SWP_NOSIZE) || (pos->flags & SWP_FRAMECHANGED)) {
        RECT c{};
        WPARAM kind = IsIconic(hwnd) ? SIZE_MINIMIZED : IsZoomed(hwnd) ? SIZE_MAXIMIZED : SIZE_RESTORED;
        GetClientRect(hwnd, &c);
        if (!(pos->flags & SWP_NOSIZE)) Send(hwnd, WM_SIZE, kind, MAKELPARAM(c.right, c.bottom));
      }
      if (!(pos->flags & SWP_NOMOVE)) {
        LPARAM at;
        {
          std::lock_guard lock(S().lock);
          Window* w = Find(hwnd);
          if (!w) return 0;
          at = MAKELPARAM(w->client.left, w->client.top);
        }
        Send(hwnd, WM_MOVE, 0, at);
      }
      return 0;
    }
    case WM_SYSCOMMAND:
      switch (wParam & 0xFFF0) {
        case SC_CLOSE: Send(hwnd, WM_CLOSE, 0, 0); return 0;
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); return 0;
        case SC_KEYMENU: {
          // F10 opens the first menu-bar item; Alt with a letter the item that underlines it.
          HMENU bar = GetMenu(hwnd);
          if (bar) TrackMenuBarItem(hwnd, lParam ? MnemonicItem(bar, WCHAR(lParam)) : 0);
          return 0;
        }
        case SC_MAXIMIZE: ShowWindow(hwnd, SW_MAXIMIZE); return 0;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); return 0;
        case SC_MOVE:
        case SC_SIZE: {
          // The loop starts from the point the command names (the button press), else the pointer.
          POINT origin{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
          if (!lParam) GetCursorPos(&origin);
          MoveSizeLoop(hwnd, wParam, origin);
          return 0;
        }
        case SC_MOUSEMENU: {
          if (LRESULT(wParam & 0xF) == HTMENU) {
            // The menu-bar item under the click.
            const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            HMENU bar = GetMenu(hwnd);
            for (int i = 0, n = bar ? GetMenuItemCount(bar) : 0; i < n; ++i)
              if (RECT r; GetMenuItemRect(hwnd, bar, UINT(i), &r) && PtInRect(&r, p)) TrackMenuBarItem(hwnd, i);
            return 0;
          }
          HMENU menu = GetSystemMenu(hwnd, FALSE);
          const int command = TrackPopupMenu(menu, TPM_RETURNCMD, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), 0, hwnd,
                                             nullptr);
          if (command) Send(hwnd, WM_SYSCOMMAND, WPARAM(command), lParam);
          return 0;
        }
      }
      return 0;
    case WM_SYSCHAR:
      // Alt with a key names a menu-bar item; the key menu goes to the top-level window.
      if (lParam & (1 << 29)) Send(GetAncestor(hwnd, GA_ROOT), WM_SYSCOMMAND, SC_KEYMENU, LPARAM(wParam));
      return 0;
    case WM_SYSKEYDOWN:
      // Alt pressed and released with no other key between opens the menu bar, as F10 does.
      altAlone = wParam == WPARAM(VK_MENU) && (altAlone || !(lParam & (LPARAM(1) << 30)));
      return 0;
    case WM_SYSKEYUP:
      if (wParam == WPARAM(VK_F10) || (wParam == WPARAM(VK_MENU) && altAlone))
        Send(GetAncestor(hwnd, GA_ROOT), WM_SYSCOMMAND, SC_KEYMENU, 0);
      altAlone = false;
      return 0;
    case WM_NCLBUTTONDOWN:
      if (wParam >= WPARAM(HTLEFT) && wParam <= WPARAM(HTBOTTOMRIGHT)) {
        Send(hwnd, WM_SYSCOMMAND, SC_SIZE + (wParam - WPARAM(HTLEFT) + 1), lParam);
        return 0;
      }
      switch (wParam) {
        case HTCAPTION: Send(hwnd, WM_SYSCOMMAND, SC_MOVE + WPARAM(HTCAPTION), lParam); break;
        case HTMENU: Send(hwnd, WM_SYSCOMMAND, SC_MOUSEMENU + WPARAM(HTMENU), lParam); break;
        case HTSYSMENU: Send(hwnd, WM_SYSCOMMAND, SC_MOUSEMENU + WPARAM(HTSYSMENU), lParam); break;
        case HTCLOSE: Send(hwnd, WM_SYSCOMMAND, SC_CLOSE, lParam); break;
        case HTMAXBUTTON: Send(hwnd, WM_SYSCOMMAND, IsZoomed(hwnd) ? SC_RESTORE : SC_MAXIMIZE, lParam); break;
        case HTMINBUTTON: Send(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, lParam); break;
      }
      return 0;
    case WM_RBUTTONUP: {
      POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      ClientToScreen(hwnd, &p);
      Send(hwnd, WM_CONTEXTMENU, WPARAM(hwnd), MAKELPARAM(p.x, p.y));
      return 0;
    }
    case WM_CONTEXTMENU: {
      HWND parent = GetParent(hwnd);
      if (parent && (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD)) Send(parent, WM_CONTEXTMENU, wParam, lParam);
      return 0;
    }
    case WM_SETFONT: {
      std::lock_guard lock(S().lock);
      if (Window* w = Find(hwnd)) w->font = HFONT(wParam);
      return 0;
    }
    case WM_GETFONT: {
      std::lock_guard lock(S().lock);
      Window* w = Find(hwnd);
      return w ? LRESULT(w->font) : 0;
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: {
      HDC dc = HDC(wParam);
      if (message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX) {
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        return LRESULT(GetSysColorBrush(COLOR_WINDOW));
      }
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, GetSysColor(COLOR_3DFACE));
      return LRESULT(GetSysColorBrush(COLOR_3DFACE));
    }
    case WM_GETMINMAXINFO:
    case WM_QUERYENDSESSION:
      return message == WM_QUERYENDSESSION ? TRUE : 0;
    case WM_GETDLGCODE:
      return 0;
  }
  return 0;
}

// Metrics: Windows 10's at 96 dots an inch, on a 1920 x 1080 screen.
int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN: return 1920;
    case SM_CYSCREEN: return 1080;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVSCROLL:
    case SM_CXHSCROLL:
    case SM_CYVTHUMB:
    case SM_CXHTHUMB: return 17;
    case SM_CYCAPTION: return 23;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return 3;
    case SM_CXFRAME:
    case SM_CYFRAME: return 4;
    case SM_CXEDGE:
    case SM_CYEDGE: return 2;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    case SM_CYMENU: return 20;
    case SM_CXSIZE:
    case SM_CYSIZE: return 36;
    case SM_SWAPBUTTON: return 0;
    case SM_CXMIN: return 136;
    case SM_CYMIN: return 39;
    case SM_CXMINIMIZED: return 160;
    case SM_CYMINIMIZED: return 28;
    case SM_CXMAXIMIZED: return 1936;
    case SM_CYMAXIMIZED: return 1056;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK: return 4;
    case SM_CMOUSEBUTTONS: return 3;
    case SM_REMOTESESSION: return 0;
  }
  return 0;
}

namespace {

LOGFONTW SegoeUi(LONG height) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWeight = FW_NORMAL;
  lf.lfCharSet = DEFAULT_CHARSET;
  const char16_t* face = u"Segoe UI";
  std::copy_n(face, 9, lf.lfFaceName);
  return lf;
}

DWORD foregroundLockTimeout = 200000;

}  // namespace

BOOL SystemParametersInfoW(UINT action, UINT param, PVOID data, UINT) {
  switch (action) {
    case SPI_GETNONCLIENTMETRICS: {
      auto* m = static_cast<NONCLIENTMETRICSW*>(data);
      // The size without iPaddedBorderWidth (500) is the one older programs pass; both are accepted.
      if (!m || (m->cbSize != sizeof(NONCLIENTMETRICSW) && m->cbSize != sizeof(NONCLIENTMETRICSW) - sizeof(int))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      const UINT size = m->cbSize;
      NONCLIENTMETRICSW v{};
      v.cbSize = size;
      v.iBorderWidth = 1;
      v.iScrollWidth = 17;
      v.iScrollHeight = 17;
      v.iCaptionWidth = 36;
      v.iCaptionHeight = 22;
      v.lfCaptionFont = SegoeUi(-12);
      v.iSmCaptionWidth = 22;
      v.iSmCaptionHeight = 22;
      v.lfSmCaptionFont = SegoeUi(-12);
      v.iMenuWidth = 19;
      v.iMenuHeight = 19;
      v.lfMenuFont = SegoeUi(-12);
      v.lfStatusFont = SegoeUi(-12);
      v.lfMessageFont = SegoeUi(-12);
      v.iPaddedBorderWidth = 4;
      std::memcpy(m, &v, size);
      return TRUE;
    }
    case SPI_GETKEYBOARDDELAY:
      if (!data) return FALSE;
      *static_cast<int*>(data) = 1;
      return TRUE;
    case SPI_GETKEYBOARDSPEED:
      if (!data) return FALSE;
      *static_cast<DWORD*>(data) = 31;
      return TRUE;
    case SPI_GETMENUANIMATION:
      if (!data) return FALSE;
      *static_cast<BOOL*>(data) = TRUE;
      return TRUE;
    case SPI_GETWORKAREA:
      if (!data) return FALSE;
      *static_cast<RECT*>(data) = {0, 0, 1920, 1040};
      return TRUE;
    case SPI_GETFOREGROUNDLOCKTIMEOUT:
      if (!data) return FALSE;
      *static_cast<DWORD*>(data) = foregroundLockTimeout;
      return TRUE;
    case SPI_SETFOREGROUNDLOCKTIMEOUT:
      foregroundLockTimeout = DWORD(reinterpret_cast<uintptr_t>(data));
      (void)param;
      return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// Rectangles.

BOOL SetRect(LPRECT r, int left, int top, int right, int bottom) {
  if (!r) return FALSE;
  *r = {left, top, right, bottom};
  return TRUE;
}
BOOL SetRectEmpty(LPRECT r) { return SetRect(r, 0, 0, 0, 0); }
BOOL CopyRect(LPRECT dest, const RECT* src) {
  if (!dest || !src) return FALSE;
  *dest = *src;
  return TRUE;
}
BOOL InflateRect(LPRECT r, int dx, int dy) {
  if (!r) return FALSE;
  r->left -= dx;
  r->top -= dy;
  r->right += dx;
  r->bottom += dy;
  return TRUE;
}
BOOL OffsetRect(LPRECT r, int dx, int dy) {
  if (!r) return FALSE;
  r->left += dx;
  r->right += dx;
  r->top += dy;
  r->bottom += dy;
  return TRUE;
}
BOOL IsRectEmpty(const RECT* r) { return !r || r->right <= r->left || r->bottom <= r->top; }
BOOL PtInRect(const RECT* r, POINT p) {
  return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}
BOOL IntersectRect(LPRECT dest, const RECT* a, const RECT* b) {
  if (!dest || !a || !b) return FALSE;
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  if (IsRectEmpty(&r)) {
    SetRectEmpty(dest);
    return FALSE;
  }
  *dest = r;
  return TRUE;
}
BOOL UnionRect(LPRECT dest, const RECT* a, const RECT* b) {
  if (!dest || !a || !b) return FALSE;
  if (IsRectEmpty(a)) *dest = *b;
  else if (IsRectEmpty(b)) *dest = *a;
  else
    *dest = {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
             std::max(a->bottom, b->bottom)};
  return !IsRectEmpty(dest);
}
BOOL EqualRect(const RECT* a, const RECT* b) {
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

// Keyboard and mouse state.

namespace {

// The keyboard as the calling thread last saw it: with the input message it took last, or as it is
// now before the thread took any.
const BYTE* ThreadKeys() {
  Queue& q = MyQueue();
  return q.tookInput ? q.keys.data() : S().keys;
}

SHORT KeyState(BYTE k) { return SHORT(((k & 0x80) ? 0x8000 : 0) | (k & 1)); }

}  // namespace

SHORT GetKeyState(int key) {
  std::lock_guard lock(S().lock);
  return KeyState(ThreadKeys()[key & 0xFF]);
}

SHORT GetAsyncKeyState(int key) {
  std::lock_guard lock(S().lock);
  return KeyState(S().keys[key & 0xFF]);
}

BOOL GetKeyboardState(BYTE* state) {
  if (!state) return FALSE;
  std::lock_guard lock(S().lock);
  std::memcpy(state, ThreadKeys(), 256);
  return TRUE;
}

BOOL GetCursorPos(LPPOINT point) {
  if (!point) return FALSE;
  std::lock_guard lock(S().lock);
  *point = S().cursor;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  std::lock_guard lock(S().lock);
  S().cursor = {x, y};
  return TRUE;
}

namespace {

HCURSOR currentCursor = nullptr;

// The system cursors by resource number, with the Qt shape that shows each.
const std::map<uintptr_t, Qt::CursorShape>& SystemCursors() {
  static const std::map<uintptr_t, Qt::CursorShape> shapes = {
      {32512, Qt::ArrowCursor},     {32513, Qt::IBeamCursor},     {32514, Qt::WaitCursor},
      {32515, Qt::CrossCursor},     {32516, Qt::UpArrowCursor},   {32642, Qt::SizeFDiagCursor},
      {32643, Qt::SizeBDiagCursor}, {32644, Qt::SizeHorCursor},   {32645, Qt::SizeVerCursor},
      {32646, Qt::SizeAllCursor},   {32648, Qt::ForbiddenCursor}, {32649, Qt::PointingHandCursor},
      {32650, Qt::BusyCursor},      {32651, Qt::WhatsThisCursor}};
  return shapes;
}

std::map<HCURSOR, Qt::CursorShape>& CursorShapes() {
  static auto* shapes = new std::map<HCURSOR, Qt::CursorShape>;
  return *shapes;
}

}  // namespace

HCURSOR SetCursor(HCURSOR cursor) {
  std::lock_guard lock(S().lock);
  HCURSOR old = std::exchange(currentCursor, cursor);
  // No cursor hides the pointer; a cursor not loaded from the system's shows as the arrow.
  auto it = CursorShapes().find(cursor);
  ShowCursorShape(!cursor ? Qt::BlankCursor : it != CursorShapes().end() ? it->second : Qt::ArrowCursor);
  return old;
}

HCURSOR GetCursor() {
  std::lock_guard lock(S().lock);
  return currentCursor;
}

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
  const uintptr_t id = reinterpret_cast<uintptr_t>(name);
  if (instance || !IS_INTRESOURCE(name) || !SystemCursors().contains(id)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // The system cursors: one small picture each, made once (the shape itself is Qt's to show).
  static std::map<uintptr_t, HCURSOR> cursors;
  std::lock_guard lock(S().lock);
  auto& c = cursors[id];
  if (!c) {
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    c = jov::gdi::CreateIconFromImage(image);
    CursorShapes()[c] = SystemCursors().at(id);
  }
  return c;
}
