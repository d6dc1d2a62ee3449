// CKxUISystemWndPainter: the skinned caption in a real non-client area (see KxUIWndPainter.h). The
// message box embeds it; its close button is always shown disabled and does not react.
#include "KxDllHelper.h"
#include "KxUIFont.h"
#include "KxUIWndPainter.h"

namespace {

constexpr COLORREF kBackground = 0x262626;
constexpr int kButtonSize = 17;
constexpr int kCaptionRows = 24;
constexpr int kClose = 2;

POINT PointOf(LPARAM lParam) { return {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}; }

}  // namespace

CKxUISystemWndPainter::~CKxUISystemWndPainter() { Uninstall(); }

void CKxUISystemWndPainter::CreateBitmapAndImageList() {
  m_imlApex.Create(0, 0, ILC_COLORDDB | ILC_MASK, 0, 4);
  LoadBandImages(26);
  if (!m_bmpMenuButton.m_hObject) m_bmpMenuButton.LoadBitmap(616);
}

BOOL CKxUISystemWndPainter::Install(CWnd* wnd) {
  return InstallOn(wnd, [this] {
    m_pTitleBitmap = nullptr;
    m_bmpActiveTitle.DeleteObject();
    m_bmpInactiveTitle.DeleteObject();
  });
}

BOOL CKxUISystemWndPainter::Uninstall() {
  UninstallFrom();
  return 1;
}

BOOL CKxUISystemWndPainter::SetTitleBitmap(CBitmap* bitmap) {
  m_pTitleBitmap = bitmap;
  CKxUICommonAPI::LoadBitmapFromCommUIEx(m_bmpFocusTopBar, 3021);
  BuildTitleImages(bitmap, m_bmpFocusTopBar, 4, 22, m_bmpActiveTitle, m_bmpInactiveTitle);
  if (m_hWnd) InvalidateRect(m_hWnd, nullptr, TRUE);
  return 1;
}

BOOL CKxUISystemWndPainter::SetSystemMenu(CMenu* menu) {
  m_hSystemMenu = menu ? menu->m_hMenu : nullptr;
  return 1;
}

void CKxUISystemWndPainter::GetMenuButtonRect(CRect& rect) const {
  if (HasMenuButton()) rect = CRect(10, 4, 27, 21);
  else rect.SetRectEmpty();
}

CRect CKxUISystemWndPainter::GetTopCaptionRect() const {
  CRect window;
  GetWindowRect(m_hWnd, &window);
  return CRect(window.left, window.top, window.right, window.top + kCaptionRows);
}

void CKxUISystemWndPainter::CalcSysButtonPos() {
  CRect window;
  GetWindowRect(m_hWnd, &window);
  const int n = PresentButtons();
  m_rcButtonBox.right = window.Width() - 3;
  m_rcButtonBox.top = 3;
  m_rcButtonBox.bottom = 23;
  m_rcButtonBox.left = m_rcButtonBox.right - 2 - 20 * n;
  PlaceButtons(m_rcButtonBox.right - 20, 5, 20);
}

BOOL CKxUISystemWndPainter::GetSysButtonRect(int index, CRect& rect) const {
  if (index < 0 || index > 2 || m_buttons[index].x == -1) return 0;
  rect = CRect(m_buttons[index].x, m_buttons[index].y, m_buttons[index].x + kButtonSize, m_buttons[index].y + kButtonSize);
  return 1;
}

int CKxUISystemWndPainter::OnToolHitTest(CPoint point, UINT* tool, CRect* rect) const {
  CRect menu;
  GetMenuButtonRect(menu);
  if (menu.PtInRect(point)) {
    if (tool) *tool = 50000;
    if (rect) *rect = menu;
    return 1;
  }
  return ToolHitTest(point, kButtonSize, tool, rect);
}

POINT CKxUISystemWndPainter::ToWindow(POINT screen) const {
  CRect window;
  GetWindowRect(m_hWnd, &window);
  return {screen.x - window.left, screen.y - window.top};
}

int CKxUISystemWndPainter::SysButtonHitTest(POINT window) const {
  const int button = ButtonAt(window, kButtonSize);
  return button == kClose ? -1 : button;
}

LRESULT CKxUISystemWndPainter::HitTest(POINT screen) const {
  const POINT p = ToWindow(screen);
  if (m_dwStyle & WS_SYSMENU) {
    CRect menu;
    GetMenuButtonRect(menu);
    if (menu.PtInRect(p) || ButtonAt(p, kButtonSize) >= 0) return HTSYSMENU;
  }
  if (!(m_dwStyle & WS_CAPTION)) return HTCLIENT;
  return p.y >= 0 && p.y < kCaptionRows ? HTCAPTION : HTCLIENT;
}

void CKxUISystemWndPainter::EraseSysButtonBox(CDC* dc) { dc->FillSolidRect(m_rcButtonBox, kBackground); }

void CKxUISystemWndPainter::DrawBorder(CDC* dc) {
  if (!(GetWindowLongW(m_hWnd, GWL_STYLE) & (WS_CAPTION | WS_THICKFRAME))) return;
  CRect window;
  GetWindowRect(m_hWnd, &window);
  CBrush black(RGB(0, 0, 0));
  CRect frame(0, 0, window.Width(), window.Height());
  dc->FrameRect(frame, &black);
}

void CKxUISystemWndPainter::DrawFocusBar(CDC* dc) {
  if (!(m_dwStyle & WS_CAPTION)) return;
  CRect window;
  GetWindowRect(m_hWnd, &window);
  const int width = window.Width(), image = m_bActive ? 0 : 1;
  m_imlFocusBarTopEnd.Draw(dc, image, CPoint(0, 0), ILD_TRANSPARENT);
  m_imlFocusTopBarRightEnd.Draw(dc, image, CPoint(width - 3, 0), ILD_TRANSPARENT);
  if (m_bmpFocusTopBar.m_hObject) {
    CDC memory;
    memory.CreateCompatibleDC(dc);
    CBitmap* old = memory.SelectObject(&m_bmpFocusTopBar);
    dc->SetStretchBltMode(COLORONCOLOR);
    dc->StretchBlt(1, -1, width - 2, 27, &memory, image, 0, 1, 28, SRCCOPY);
    memory.SelectObject(old);
  }
  CBrush black(RGB(0, 0, 0));
  CRect outline(0, 0, width, 26);
  dc->FrameRect(outline, &black);
  DrawMenuButton(dc);
}

void CKxUISystemWndPainter::DrawMenuButton(CDC* dc) {
  if (!HasMenuButton() || !m_bmpMenuButton.m_hObject) return;
  CKxUICommonAPI::DrawBitmap(dc, &m_bmpMenuButton, 10, 4);
}

void CKxUISystemWndPainter::DrawCaption(CDC* dc) {
  const int left = GetTitleLeftMargin();
  if (m_pTitleBitmap && m_pTitleBitmap->m_hObject) {
    CBitmap& built = m_bActive ? m_bmpActiveTitle : m_bmpInactiveTitle;
    CBitmap* image = built.m_hObject ? &built : m_pTitleBitmap;
    BITMAP bm{};
    image->GetBitmap(&bm);
    dc->DrawState(CPoint(left, 4), CSize(bm.bmWidth, bm.bmHeight), HBITMAP(image->m_hObject), DSS_NORMAL);
    return;
  }
  const LOGFONTW lf = CaptionFont(FALSE);
  CFont font;
  font.CreateFontIndirect(&lf);
  CFont* old = dc->SelectObject(&font);
  dc->SetBkMode(TRANSPARENT);
  dc->SetTextColor(RGB(255, 255, 255));
  CRect text(left, 4, m_rcButtonBox.left - 3, 24);
  dc->DrawText(CString(u"KOLVA Browser"), text, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
  dc->SelectObject(old);
}

void CKxUISystemWndPainter::DrawSysButtonBox(CDC* dc) {
  if (!(m_dwStyle & (WS_SYSMENU | WS_MAXIMIZEBOX | WS_MINIMIZEBOX))) return;
  for (int i = 0; i < 3; ++i) {
    const Button& b = m_buttons[i];
    int state = b.pressed ? KX_DRAW_PRESSED : b.hover ? KX_DRAW_HOVER : KX_DRAW_NORMAL;
    if (i == kClose) state = KX_DRAW_DISABLED;
    DrawButton(dc, i, state, kButtonSize);
  }
}

void CKxUISystemWndPainter::RedrawCaption() {
  CWindowDC dc(CWnd::FromHandle(m_hWnd));
  CalcSysButtonPos();
  DrawFocusBar(&dc);
  DrawCaption(&dc);
  DrawSysButtonBox(&dc);
}

void CKxUISystemWndPainter::OnNcPaint() {
  {
    CWindowDC dc(CWnd::FromHandle(m_hWnd));
    DrawBorder(&dc);
  }
  RedrawCaption();
}

void CKxUISystemWndPainter::OnNcLButtonDown(POINT screen) {
  const POINT p = ToWindow(screen);
  CRect menu;
  GetMenuButtonRect(menu);
  if (menu.PtInRect(p)) {
    if (m_hSystemMenu) {
      POINT corner{menu.left, menu.bottom};
      CRect window;
      GetWindowRect(m_hWnd, &window);
      TrackPopupMenu(m_hSystemMenu, TPM_LEFTBUTTON, window.left + corner.x, window.top + corner.y, 0, m_hWnd, nullptr);
    }
    return;
  }
  const int button = SysButtonHitTest(p);
  if (button < 0) return;
  m_buttons[button].pressed = 1;
  m_nCapturedButton = button;
  RedrawCaption();
}

void CKxUISystemWndPainter::OnNcMouseMove(POINT screen) {
  const POINT p = ToWindow(screen);
  bool changed = false;
  if (m_nCapturedButton >= 0) {
    const int on = ButtonAt(p, kButtonSize) == m_nCapturedButton ? 1 : 0;
    changed = m_buttons[m_nCapturedButton].pressed != on;
    m_buttons[m_nCapturedButton].pressed = on;
  }
  const int hover = SysButtonHitTest(p);
  if (hover != m_nHoverButton) {
    if (m_nHoverButton >= 0) m_buttons[m_nHoverButton].hover = 0;
    if (hover >= 0) m_buttons[hover].hover = 1;
    m_nHoverButton = hover;
    changed = true;
  }
  if (changed) RedrawCaption();
}

void CKxUISystemWndPainter::OnNcLButtonUp(POINT screen) {
  if (m_nCapturedButton < 0) return;
  const int button = m_nCapturedButton;
  if (m_buttons[button].pressed) PostButtonCommand(button, screen);
  m_buttons[button].pressed = 0;
  m_nCapturedButton = -1;
  RedrawCaption();
}

LRESULT CKxUISystemWndPainter::WindowProc(UINT message, WPARAM wParam, LPARAM lParam, int* continueFlag) {
  const HWND hwnd = m_hWnd;
  switch (message) {
    case WM_ERASEBKGND: {
      *continueFlag = 0;
      CDC* dc = CDC::FromHandle(HDC(wParam));
      CRect client;
      GetClientRect(hwnd, &client);
      client.OffsetRect(0, 1);
      dc->FillSolidRect(client, kBackground);
      if (CKxUICommonAPI::WindowsMajorVersion() >= 6 && (GetWindowLongW(hwnd, GWL_STYLE) & WS_CAPTION)) {
        CWindowDC window(CWnd::FromHandle(hwnd));
        CRect all;
        GetWindowRect(hwnd, &all);
        CBrush black(RGB(0, 0, 0));
        CRect frame(0, 0, all.Width(), all.Height());
        window.FrameRect(frame, &black);
      }
      return 1;
    }
    case WM_STYLECHANGING:
      ReduceStyle(wParam, reinterpret_cast<STYLESTRUCT*>(lParam), 0xDE020000);
      break;
    case WM_NCDESTROY:
      Uninstall();
      break;
    case WM_NCCALCSIZE:
      if (wParam) reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam)->rgrc[0].top += kCaptionRows;
      else if (lParam) reinterpret_cast<RECT*>(lParam)->top += kCaptionRows;
      break;
    case WM_NCHITTEST:
      *continueFlag = 0;
      return HitTest(PointOf(lParam));
    case WM_NCPAINT:
      OnNcPaint();
      break;
    case WM_NCACTIVATE:
      *continueFlag = 0;
      m_bActive = wParam ? 1 : 0;
      RedrawCaption();
      return 1;
    case WM_NCMOUSEMOVE:
      OnNcMouseMove(PointOf(lParam));
      break;
    case WM_NCLBUTTONDOWN:
      OnNcLButtonDown(PointOf(lParam));
      break;
    case WM_NCLBUTTONUP:
      OnNcLButtonUp(PointOf(lParam));
      break;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_MOUSEMENU) {
        *continueFlag = 0;
        return 0;
      }
      break;
  }
  return 0;
}
