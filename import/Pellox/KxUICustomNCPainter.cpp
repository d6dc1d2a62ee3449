// The custom non-client painter (see KxUICustomNCPainter.h).
#include "KxUICustomNCPainter.h"

CMap<HWND, HWND, CKxUICustomNCPainter*, CKxUICustomNCPainter*> CKxUICustomNCPainter::m_mapHookWndMap;
CCriticalSection CKxUICustomNCPainter::m_crsHookWndMapCriticalSection;

namespace {

constexpr int kBar = 18;
constexpr COLORREF kDark = 0x161616;

POINT PointOf(LPARAM lParam) { return {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}; }

}  // namespace

CKxUICustomNCPainter::~CKxUICustomNCPainter() {
  UninstallCustomNCPainter();
  m_hScrollBar.Destroy();
  m_vScrollBar.Destroy();
}

BOOL CKxUICustomNCPainter::InstallCustomNCPainter(CWnd* wnd) {
  if (!wnd || GetNCPainter(wnd->m_hWnd)) return FALSE;
  const BOOL hooked = HookWindow(wnd);
  if (hooked) m_pWnd = wnd;
  return hooked;
}

BOOL CKxUICustomNCPainter::UninstallCustomNCPainter() {
  if (m_pWnd) {
    UnhookWindow(m_pWnd);
    m_pWnd = nullptr;
  }
  return FALSE;
}

BOOL CKxUICustomNCPainter::HookWindow(CWnd* wnd) {
  CSingleLock lock(&m_crsHookWndMapCriticalSection, TRUE);
  CKxUICustomNCPainter* existing = nullptr;
  if (m_mapHookWndMap.Lookup(wnd->m_hWnd, existing)) return FALSE;
  m_mapHookWndMap.SetAt(wnd->m_hWnd, this);
  CKxUIWindowHook::GarbageCollection();
  m_pHookClient = CKxUIWindowHook::NewClient(wnd->m_hWnd, WindowProc);
  if (!CKxUIWindowHook::SetHookMap(m_pHookClient)) {
    CKxUIWindowHook::FreeClient(m_pHookClient);
    m_pHookClient = nullptr;  // in the map, without messages
  }
  return TRUE;
}

BOOL CKxUICustomNCPainter::UnhookWindow(CWnd* wnd) {
  CSingleLock lock(&m_crsHookWndMapCriticalSection, TRUE);
  if (m_pHookClient) {
    CKxUIWindowHook::ClearHookMap(m_pHookClient);
    CKxUIWindowHook::FreeClient(m_pHookClient);
    m_pHookClient = nullptr;
  }
  return wnd && m_mapHookWndMap.RemoveKey(wnd->m_hWnd);
}

CKxUICustomNCPainter* CKxUICustomNCPainter::GetNCPainter(HWND hwnd) {
  CSingleLock lock(&m_crsHookWndMapCriticalSection, TRUE);
  CKxUICustomNCPainter* painter = nullptr;
  m_mapHookWndMap.Lookup(hwnd, painter);
  return painter;
}

BOOL CKxUICustomNCPainter::SetClientEdgeColor(DWORD first[2], DWORD second[2]) {
  m_clrClientEdge[0] = first[0];
  m_clrClientEdge[1] = first[1];
  m_clrClientEdge[2] = second[0];
  m_clrClientEdge[3] = second[1];
  return TRUE;
}

BOOL CKxUICustomNCPainter::SetStaticEdgeColor(DWORD first, DWORD second) {
  m_clrStaticEdge[0] = first;
  m_clrStaticEdge[1] = second;
  return TRUE;
}

BOOL CKxUICustomNCPainter::SetActiveBorderMode(BOOL mode) { return std::exchange(m_bActiveBorderMode, mode); }

BOOL CKxUICustomNCPainter::SetRoundRectMode(BOOL mode) {
  m_bRoundRectMode = mode;  // kept for the getter; neither mode changes the drawing
  return TRUE;
}

int CKxUICustomNCPainter::GetBorderSize() {
  if (!m_pWnd) return 0;
  m_dwLastStyle = DWORD(GetWindowLongW(m_pWnd->m_hWnd, GWL_STYLE));
  const DWORD exStyle = DWORD(GetWindowLongW(m_pWnd->m_hWnd, GWL_EXSTYLE));
  int size = 0;
  if (m_dwLastStyle & WS_BORDER) size += 1;
  if (exStyle & WS_EX_CLIENTEDGE) size += GetSystemMetrics(SM_CXEDGE);
  if (exStyle & WS_EX_STATICEDGE) size += 1;
  return size;
}

BOOL CKxUICustomNCPainter::IsStyleChanged() {
  if (!m_dwLastStyle || !m_pWnd) return FALSE;
  const DWORD before = m_dwLastStyle;
  m_dwLastStyle = DWORD(GetWindowLongW(m_pWnd->m_hWnd, GWL_STYLE));
  return ((before ^ m_dwLastStyle) & (WS_HSCROLL | WS_VSCROLL)) != 0;
}

CKxUIVirtualScrollBar* CKxUICustomNCPainter::GetVirtualScrollBar(int which) {
  CKxUIVirtualScrollBar* bar = which == 0 ? &m_hScrollBar : which == 1 ? &m_vScrollBar : nullptr;
  return bar && bar->IsCreated() ? bar : nullptr;
}

CRect CKxUICustomNCPainter::CalcScrollBarRect(int which) {
  const int c = GetBorderSize();
  CRect client;
  m_pWnd->GetClientRect(client);
  CRect r;
  if (which == 1) {
    const bool left = GetWindowLongW(m_pWnd->m_hWnd, GWL_EXSTYLE) & WS_EX_LEFTSCROLLBAR;
    const int x = left ? client.left : client.right;
    r = CRect(x, client.top - c, x + kBar, client.bottom + c);
  } else {
    r = CRect(client.left - c, client.bottom, client.right + c, client.bottom + kBar);
  }
  r.OffsetRect(c, c);
  return r;
}

void CKxUICustomNCPainter::FollowStyle(DWORD style) {
  const struct {
    CKxUIVirtualScrollBar& bar;
    DWORD bit;
    int kind;
    int which;
  } bars[] = {{m_hScrollBar, WS_HSCROLL, CKxUIVirtualScrollBar::KIND_HORZ, 0},
              {m_vScrollBar, WS_VSCROLL, CKxUIVirtualScrollBar::KIND_VERT, 1}};
  for (const auto& b : bars) {
    if (style & b.bit) {
      const CRect r = CalcScrollBarRect(b.which);
      if (!b.bar.IsCreated()) b.bar.Create(r, b.kind, m_pWnd);
      else b.bar.Move(r);
    } else if (b.bar.IsCreated()) {
      b.bar.Destroy();
    }
  }
}

BOOL CKxUICustomNCPainter::DrawNCArea(CWnd* wnd, CRgn*) {
  if (!wnd || !IsWindow(wnd->m_hWnd)) return FALSE;
  CWindowDC dc(wnd);
  const DWORD style = DWORD(GetWindowLongW(wnd->m_hWnd, GWL_STYLE));
  DrawBorder(&dc, style, DWORD(GetWindowLongW(wnd->m_hWnd, GWL_EXSTYLE)));
  FollowStyle(style);
  m_hScrollBar.Draw(&dc);
  m_vScrollBar.Draw(&dc);
  return TRUE;
}

BOOL CKxUICustomNCPainter::DrawBorder(CDC* dc, DWORD style, DWORD exStyle) {
  CRect window;
  m_pWnd->GetWindowRect(window);
  CRect r(0, 0, window.Width(), window.Height());
  CBrush dark(kDark);
  if (style & WS_BORDER) dc->FrameRect(r, &dark);
  if (exStyle & WS_EX_CLIENTEDGE) {
    if (m_pWnd->IsWindowEnabled()) {
      dc->FrameRect(r, &dark);
      const COLORREF line = GetFocus() == m_pWnd->m_hWnd ? 0x646464 : 0x393939;
      dc->FillSolidRect(r.left + 1, r.top + 1, r.Width() - 2, 1, line);
      dc->FillSolidRect(r.left + 1, r.top + 1, 1, r.Height() - 2, line);
    } else {
      CRect inset = r;
      inset.DeflateRect(1, 1);
      dc->FrameRect(inset, &dark);
    }
    r.DeflateRect(2, 2);
  }
  if (m_hScrollBar.IsCreated() && m_vScrollBar.IsCreated()) {
    CRect corner(r.right - kBar, r.bottom - kBar, r.right, r.bottom);
    dc->FillSolidRect(corner, 0x2F302F);
    dc->FrameRect(corner, &dark);
  }
  return TRUE;
}

void CKxUICustomNCPainter::ClientToWindow(POINT* point) const {
  m_pWnd->ClientToScreen(point);
  ScreenToWindow(point);
}

void CKxUICustomNCPainter::ScreenToWindow(POINT* point) const {
  CRect window;
  m_pWnd->GetWindowRect(window);
  point->x -= window.left;
  point->y -= window.top;
}

// ---- messages ------------------------------------------------------------------------------------

BOOL CKxUICustomNCPainter::OnDestroy(WPARAM, LPARAM, LRESULT*) {
  m_hScrollBar.Destroy();
  m_vScrollBar.Destroy();
  return FALSE;
}

void CKxUICustomNCPainter::OnNcCalcSize(WPARAM wParam, LPARAM lParam) {
  RECT* proposed = wParam ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam)->rgrc[0] : reinterpret_cast<RECT*>(lParam);
  if (!proposed) return;
  // The default processing takes the system's bars away; each skinned bar keeps e pixels beside it.
  const DWORD style = DWORD(GetWindowLongW(m_pWnd->m_hWnd, GWL_STYLE));
  const int e = kBar - GetBorderSize();
  if (style & WS_HSCROLL) proposed->bottom += GetSystemMetrics(SM_CYHSCROLL) - e;
  if (style & WS_VSCROLL) proposed->right += GetSystemMetrics(SM_CXVSCROLL) - e;
}

BOOL CKxUICustomNCPainter::OnNcHitTest(WPARAM, LPARAM lParam, LRESULT* result) {
  POINT p = PointOf(lParam);
  ScreenToWindow(&p);
  LRESULT bar = HTNOWHERE;
  if (m_hScrollBar.HitTest(p) != CKxUIVirtualScrollBar::PART_NONE) bar = HTHSCROLL;
  else if (m_vScrollBar.HitTest(p) != CKxUIVirtualScrollBar::PART_NONE) bar = HTVSCROLL;
  POINT client = PointOf(lParam);
  m_pWnd->ScreenToClient(&client);
  HWND under = ChildWindowFromPoint(m_pWnd->m_hWnd, client);
  if (!under) under = m_pWnd->m_hWnd;
  if ((GetWindowLongW(under, GWL_STYLE) & 7) == 7) return FALSE;  // a group box: the default hit test
  CRect rect;
  m_pWnd->GetClientRect(rect);
  if (rect.PtInRect(client)) {
    *result = HTCLIENT;
    return TRUE;
  }
  if (bar == HTNOWHERE) return FALSE;
  *result = bar;
  return TRUE;
}

BOOL CKxUICustomNCPainter::OnNCLButtonDown(WPARAM, LPARAM lParam, LRESULT*) {
  POINT p = PointOf(lParam);
  ScreenToWindow(&p);
  return m_hScrollBar.OnLButtonDown(p) || m_vScrollBar.OnLButtonDown(p);
}

BOOL CKxUICustomNCPainter::OnLButtonDown(WPARAM, LPARAM lParam, LRESULT*) {
  // Made window-relative like every other mouse point, so that a client point is not taken for a
  // point of a bar.
  POINT p = PointOf(lParam);
  ClientToWindow(&p);
  return m_hScrollBar.OnLButtonDown(p) || m_vScrollBar.OnLButtonDown(p);
}

BOOL CKxUICustomNCPainter::OnLButtonUp(WPARAM, LPARAM lParam, LRESULT*) {
  POINT p = PointOf(lParam);
  ClientToWindow(&p);
  return m_hScrollBar.OnLButtonUp(p) || m_vScrollBar.OnLButtonUp(p);
}

BOOL CKxUICustomNCPainter::OnRButtonDown(WPARAM, LPARAM lParam, LRESULT*) {
  POINT p = PointOf(lParam);
  ScreenToWindow(&p);
  return m_hScrollBar.HitTest(p) != CKxUIVirtualScrollBar::PART_NONE ||
         m_vScrollBar.HitTest(p) != CKxUIVirtualScrollBar::PART_NONE;
}

BOOL CKxUICustomNCPainter::OnMouseMove(WPARAM, LPARAM lParam, LRESULT*) {
  POINT p = PointOf(lParam);
  ClientToWindow(&p);
  return m_hScrollBar.OnMouseMove(p) || m_vScrollBar.OnMouseMove(p);
}

BOOL CKxUICustomNCPainter::OnNcMouseMove(WPARAM, LPARAM lParam, LRESULT*) {
  POINT p = PointOf(lParam);
  ScreenToWindow(&p);
  const BOOL handled = m_hScrollBar.UpdateHover(p) || m_vScrollBar.UpdateHover(p);
  if (!m_bTracking) {
    m_bTracking = TRUE;
    m_pWnd->SetTimer(kHoverTimer, 100, nullptr);
  }
  return handled;
}

BOOL CKxUICustomNCPainter::OnNcMouseLeave(WPARAM, LPARAM, LRESULT*) {
  m_bTracking = FALSE;
  const BOOL h = m_hScrollBar.ResetHover();
  const BOOL v = m_vScrollBar.ResetHover();
  return h || v;
}

BOOL CKxUICustomNCPainter::OnEnable(WPARAM wParam, LPARAM, LRESULT*) {
  for (CKxUIVirtualScrollBar* bar : {&m_hScrollBar, &m_vScrollBar})
    if (bar->IsCreated()) bar->Enable(wParam != 0);
  m_pWnd->SendMessage(WM_NCPAINT, 1, 0);
  return FALSE;
}

BOOL CKxUICustomNCPainter::OnTimer(WPARAM wParam, LPARAM, LRESULT*) {
  if (wParam == kHoverTimer && m_bTracking) {
    POINT cursor;
    GetCursorPos(&cursor);
    CRect window;
    m_pWnd->GetWindowRect(window);
    if (!window.PtInRect(cursor)) {
      m_pWnd->KillTimer(kHoverTimer);
      m_pWnd->PostMessage(WM_NCMOUSELEAVE);
    }
    return TRUE;
  }
  return m_hScrollBar.OnTimer(wParam) || m_vScrollBar.OnTimer(wParam);
}

LRESULT CKxUICustomNCPainter::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, int* continueFlag) {
  CKxUICustomNCPainter* painter = GetNCPainter(hwnd);
  if (!painter || !painter->m_pWnd) return 0;
  LRESULT result = 0;
  BOOL handled = FALSE;
  switch (message) {
    case WM_DESTROY:
      painter->OnDestroy(wParam, lParam, &result);
      break;
    case WM_ENABLE:
      painter->OnEnable(wParam, lParam, &result);
      break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      SendMessageW(hwnd, WM_NCPAINT, 1, 0);  // the border's focus colour
      break;
    case WM_WINDOWPOSCHANGED:
      if (painter->m_dwLastStyle && painter->IsStyleChanged()) {
        painter->DrawNCArea(painter->m_pWnd, nullptr);
        handled = TRUE;
      }
      break;
    case WM_NCPAINT:
      painter->DrawNCArea(painter->m_pWnd, nullptr);
      handled = TRUE;
      break;
    case WM_STYLECHANGED:
      if (int(wParam) == GWL_STYLE) painter->FollowStyle(reinterpret_cast<STYLESTRUCT*>(lParam)->styleNew);
      break;
    case WM_NCDESTROY:
      painter->UnhookWindow(painter->m_pWnd);
      painter->m_pWnd = nullptr;
      break;
    case WM_NCCALCSIZE:
      painter->OnNcCalcSize(wParam, lParam);
      break;
    case WM_NCHITTEST:
      handled = painter->OnNcHitTest(wParam, lParam, &result);
      break;
    case WM_NCMOUSEMOVE:
      handled = painter->OnNcMouseMove(wParam, lParam, &result);
      break;
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
      handled = painter->OnNCLButtonDown(wParam, lParam, &result);
      break;
    case WM_NCRBUTTONDOWN:
      handled = painter->OnRButtonDown(wParam, lParam, &result);
      break;
    case WM_TIMER:
      handled = painter->OnTimer(wParam, lParam, &result);
      break;
    case WM_MOUSEMOVE:
      handled = painter->OnMouseMove(wParam, lParam, &result);
      break;
    case WM_LBUTTONDOWN:
      handled = painter->OnLButtonDown(wParam, lParam, &result);
      break;
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
      handled = painter->OnLButtonUp(wParam, lParam, &result);
      break;
    case WM_NCMOUSELEAVE:
      handled = painter->OnNcMouseLeave(wParam, lParam, &result);
      break;
  }
  if (handled) *continueFlag = 0;
  return result;
}
