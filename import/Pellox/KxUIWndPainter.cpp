// The window painters' shared steps and CKxUIWndPainter, which paints the caption inside the client
// area (see KxUIWndPainter.h).
#include "KxUIWndPainter.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "KxDllHelper.h"
#include "KxUIFont.h"

namespace {

constexpr COLORREF kBackground = 0x262626;
constexpr DWORD kCaptionBits = WS_CAPTION;              // WS_BORDER | WS_DLGFRAME
constexpr DWORD kFrameBits = WS_CAPTION | WS_THICKFRAME;  // 0xC40000
constexpr DWORD kButtonStyles = WS_SYSMENU | WS_MAXIMIZEBOX | WS_MINIMIZEBOX;
constexpr int kButtonSize = 18;
constexpr int kCaptionRows = 32;

POINT PointOf(LPARAM lParam) { return {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}; }

}  // namespace

// ---- title blending ------------------------------------------------------------------------------

BYTE KxBlendTitleByte(BYTE title, BYTE background) {
  const int t = title, b = background;
  if (t == 125) return background;
  if (t < 124) return BYTE(2 * b * t / 255);
  return BYTE(2 * (b + t - b * t / 255) + 1);  // wraps, as 8-bit arithmetic does
}

BYTE KxSoftenTitleByte(BYTE title) {
  if (title > 124) return BYTE(int((title - 125) * 0.3 + 124));
  if (title < 124) return BYTE(int(124 - (124 - title) * 0.3));
  return title;
}

// ---- shared steps --------------------------------------------------------------------------------

BOOL CKxUIPainterCore::Hook(HWND hwnd, KXUIHOOKPROC proc) {
  CKxUIWindowHook::GarbageCollection();
  tagKxuiWindowHookClient* client = CKxUIWindowHook::NewClient(hwnd, proc);
  if (!CKxUIWindowHook::SetHookMap(client)) {
    CKxUIWindowHook::FreeClient(client);
    return FALSE;
  }
  m_pHookClient = client;
  return TRUE;
}

void CKxUIPainterCore::Unhook() {
  if (m_pHookClient) {
    CKxUIWindowHook::ClearHookMap(m_pHookClient);
    CKxUIWindowHook::FreeClient(m_pHookClient);
    m_pHookClient = nullptr;
  }
  m_hWnd = nullptr;
}

void CKxUIPainterCore::KeepStyles() {
  m_dwStyle = DWORD(GetWindowLongW(m_hWnd, GWL_STYLE));
  m_dwExStyle = DWORD(GetWindowLongW(m_hWnd, GWL_EXSTYLE));
  SetWindowLongW(m_hWnd, GWL_STYLE, LONG(m_dwStyle));
  SetWindowLongW(m_hWnd, GWL_EXSTYLE, LONG(m_dwExStyle));
}

void CKxUIPainterCore::ResetButtons() {
  for (Button& b : m_buttons) b.pressed = b.hover = 0;
  m_nCapturedButton = -1;
  m_nHoverButton = -1;
  m_bActive = 0;
}

void CKxUIPainterCore::ReduceStyle(WPARAM which, STYLESTRUCT* change, DWORD mask) {
  if (int(which) == GWL_STYLE) {
    if (change->styleOld != m_dwStyle) return;
    m_dwStyle = change->styleNew;
    change->styleNew = (change->styleNew & mask) | ((change->styleNew & kFrameBits) ? WS_BORDER : 0);
  } else if (int(which) == GWL_EXSTYLE) {
    m_dwExStyle = change->styleNew;
    change->styleNew &= WS_EX_CONTROLPARENT | WS_EX_TOOLWINDOW | WS_EX_ACCEPTFILES | WS_EX_TOPMOST;
  }
}

int CKxUIPainterCore::PresentButtons() const {
  return int(std::count_if(std::begin(m_buttons), std::end(m_buttons), [](const Button& b) { return b.x != -1; }));
}

void CKxUIPainterCore::PlaceButtons(int x, int y, int step) {
  auto place = [&](Button& b, DWORD style) {
    if (m_dwStyle & style) {
      b.x = x, b.y = y;
      x -= step;
    } else {
      b.x = b.y = -1;
    }
  };
  place(m_buttons[2], WS_SYSMENU);
  place(m_buttons[1], WS_MAXIMIZEBOX);
  place(m_buttons[0], WS_MINIMIZEBOX);
}

int CKxUIPainterCore::ButtonAt(POINT point, int size) const {
  for (int i = 0; i < 3; ++i) {
    const Button& b = m_buttons[i];
    if (b.x != -1 && CRect(b.x, b.y, b.x + size, b.y + size).PtInRect(point)) return i;
  }
  return -1;
}

CBitmap* CKxUIPainterCore::ButtonImage(int button, int drawState) const {
  LoadSkinImages();
  const int image = button == 1 && IsZoomed(m_hWnd) ? 3 : button;  // restore while maximized
  CBitmap* bitmap = &CaptionButtons[CaptionButtonIndex(image, m_bActive ? 1 : 0, drawState)];
  return bitmap->m_hObject ? bitmap : nullptr;
}

void CKxUIPainterCore::DrawButton(CDC* dc, int button, int drawState, int size) const {
  const Button& b = m_buttons[button];
  CBitmap* image = b.x == -1 ? nullptr : ButtonImage(button, drawState);
  if (!image) return;
  CDC memory;
  memory.CreateCompatibleDC(dc);
  CBitmap* old = memory.SelectObject(image);
  dc->BitBlt(b.x, b.y, size, size, &memory, 0, 0, SRCCOPY);
  memory.SelectObject(old);
}

void CKxUIPainterCore::PostButtonCommand(int button, POINT point) const {
  switch (button) {
    case 0: PostMessageW(m_hWnd, WM_SYSCOMMAND, SC_MINIMIZE, 0); break;
    case 1: PostMessageW(m_hWnd, WM_SYSCOMMAND, IsZoomed(m_hWnd) ? SC_RESTORE : SC_MAXIMIZE, 0); break;
    case 2: PostMessageW(m_hWnd, WM_SYSCOMMAND, SC_CLOSE, MAKELPARAM(point.x, point.y)); break;
  }
}

BOOL CKxUIPainterCore::ToolHitTest(POINT point, int size, UINT* tool, CRect* rect) const {
  const int button = ButtonAt(point, size);
  if (button < 0) return 0;
  static const UINT kTools[3] = {50001, 50002, 50004};  // minimize, maximize, close texts
  if (tool) *tool = button == 1 && IsZoomed(m_hWnd) ? 50003 : kTools[button];
  if (rect) *rect = CRect(m_buttons[button].x, m_buttons[button].y, m_buttons[button].x + size, m_buttons[button].y + size);
  return 1;
}

LOGFONTW CKxUIPainterCore::CaptionFont(BOOL bold) {
  LOGFONTW lf{};
  CKxUIFont::GetDefaultLogFont(CKxUIFont::GetLanguage(), lf, 10, bold ? FW_BOLD : -1);
  return lf;
}

void CKxUIPainterCore::FillImageList(CStaticImageListEx& list, UINT id, int cx, int cy, int grow) {
  if (!list.Create(cx, cy, ILC_COLORDDB | ILC_MASK, 0, grow)) return;
  CBitmap strip;
  if (CKxUICommonAPI::LoadBitmapFromCommUIEx(strip, id)) list.Add(&strip, RGB(0, 0, 0));
}

void CKxUIPainterCore::SendDefaultFont() const {
  SendMessageW(m_hWnd, WM_SETFONT, WPARAM(CKxUIFont::GetDefaultFont(CKxUIFont::FONT_3)->m_hObject), TRUE);
}

void CKxUIPainterCore::BuildTitleImages(CBitmap* title, CBitmap& bar, int firstRow, int rows, CBitmap& active,
                                        CBitmap& inactive) {
  active.DeleteObject();
  inactive.DeleteObject();
  BITMAP bm{};
  if (!title || !title->m_hObject || !title->GetBitmap(&bm) || bm.bmBitsPixel < 9 || !bar.m_hObject) return;
  const int w = bm.bmWidth, h = bm.bmHeight;
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB};
  CDC screen;
  screen.Attach(GetDC(nullptr));
  std::vector<BYTE> titleBits(size_t(w) * h * 4);
  const bool read = GetDIBits(screen, HBITMAP(title->m_hObject), 0, UINT(h), titleBits.data(), &info, DIB_RGB_COLORS) == h;
  for (int look = 0; read && look < 2; ++look) {
    // The band's colour column over the top rows of a dark background.
    CDC memory, source;
    memory.CreateCompatibleDC(&screen);
    source.CreateCompatibleDC(&screen);
    CBitmap background;
    background.CreateCompatibleBitmap(&screen, w, h);
    CBitmap* oldMemory = memory.SelectObject(&background);
    CBitmap* oldSource = source.SelectObject(&bar);
    memory.FillSolidRect(0, 0, w, h, kBackground);
    memory.SetStretchBltMode(COLORONCOLOR);
    memory.StretchBlt(0, 0, w, std::min(rows, h), &source, look, firstRow, 1, rows, SRCCOPY);
    source.SelectObject(oldSource);
    memory.SelectObject(oldMemory);
    std::vector<BYTE> bits(titleBits.size());
    if (GetDIBits(screen, HBITMAP(background.m_hObject), 0, UINT(h), bits.data(), &info, DIB_RGB_COLORS) != h) break;
    for (size_t i = 0; i < bits.size(); ++i) {
      if (i % 4 == 3) continue;  // the colour bytes only
      BYTE t = titleBits[i];
      if (look == 1) {
        t = KxSoftenTitleByte(t);
        if (t == 124) continue;  // the background as it is
      }
      bits[i] = KxBlendTitleByte(t, bits[i]);
    }
    CBitmap& image = look == 0 ? active : inactive;
    if (!image.CreateCompatibleBitmap(&screen, w, h) ||
        SetDIBits(screen, HBITMAP(image.m_hObject), 0, UINT(h), bits.data(), &info, DIB_RGB_COLORS) != h) {
      image.DeleteObject();
      break;
    }
  }
  ReleaseDC(nullptr, screen.Detach());
}

// ---- CKxUIWndPainter -----------------------------------------------------------------------------

CKxUIWndPainter::~CKxUIWndPainter() { Uninstall(); }

void CKxUIWndPainter::CreateBitmapAndImageList() {
  FillImageList(m_imlApex, 3014, 2, 2, 4);
  LoadBandImages(28);
  if (!m_bmpActiveBand.m_hObject) m_bmpActiveBand.LoadBitmap(619);
  if (!m_bmpInactiveBand.m_hObject) m_bmpInactiveBand.LoadBitmap(625);
}

BOOL CKxUIWndPainter::Install(CWnd* wnd) {
  return InstallOn(wnd, [this] {
    m_szMinimum = CSize(0, 0);
    m_bmpActiveTitle.DeleteObject();
    m_bmpInactiveTitle.DeleteObject();
  });
}

BOOL CKxUIWndPainter::Uninstall() {
  UninstallFrom();
  m_bmpActiveTitle.DeleteObject();
  m_bmpInactiveTitle.DeleteObject();
  return 1;
}

CWnd* CKxUIWndPainter::GetInstalledWnd() const { return m_hWnd ? CWnd::FromHandle(m_hWnd) : nullptr; }

BOOL CKxUIWndPainter::SetTitleBitmap(CBitmap* bitmap) {
  m_pTitleBitmap = bitmap;
  BuildTitle();
  return 1;
}

BOOL CKxUIWndPainter::SetTitleBitmap(CBitmap* bitmap, CBitmap* mask) {
  m_pTitleMask = mask;
  return SetTitleBitmap(bitmap);
}

void CKxUIWndPainter::BuildTitle() {
  if (m_bNDRActive) {
    CKxUICommonAPI::LoadBitmapFromCommUIEx(m_bmpFocusTopBar, 3021);
    BuildTitleImages(m_pTitleBitmap, m_bmpFocusTopBar, 5, 23, m_bmpActiveTitle, m_bmpInactiveTitle);
  }
  if (m_hWnd) InvalidateRect(m_hWnd, nullptr, TRUE);
}

BOOL CKxUIWndPainter::SetMinimamLimitSize(CSize size) {
  m_szMinimum = size;
  return 1;
}

BOOL CKxUIWndPainter::SetSystemMenu(CMenu* menu) {
  m_hSystemMenu = menu ? menu->m_hMenu : nullptr;
  return 1;
}

BOOL CKxUIWndPainter::SetCaptionText(LPCWSTR text) {
  m_strCaption = text ? text : u"";
  return 1;
}

int CKxUIWndPainter::NDRActiveWindowEnable(int enable) { return std::exchange(m_bNDRActive, enable); }

CRect CKxUIWndPainter::ClientRect() const {
  CRect r;
  GetClientRect(m_hWnd, &r);
  return r;
}

void CKxUIWndPainter::CalcSysButtonPos() {
  const CRect client = ClientRect();
  const int n = PresentButtons();
  m_rcButtonBox.right = client.right - 2;
  m_rcButtonBox.top = client.top + 5;
  m_rcButtonBox.bottom = m_rcButtonBox.top + 20;
  m_rcButtonBox.left = m_rcButtonBox.right - 2 - 19 * n;
  PlaceButtons(m_rcButtonBox.right - 21, m_rcButtonBox.top, 19);
}

BOOL CKxUIWndPainter::GetSysButtonRect(int index, CRect& rect) const {
  if (index < 0 || index > 2 || m_buttons[index].x == -1) return 0;
  rect = CRect(m_buttons[index].x, m_buttons[index].y, m_buttons[index].x + kButtonSize, m_buttons[index].y + kButtonSize);
  return 1;
}

int CKxUIWndPainter::OnToolHitTest(CPoint point, UINT* tool, CRect* rect) const {
  return SysButtonHitTest(point) < 0 ? 0 : ToolHitTest(point, kButtonSize, tool, rect);
}

BOOL CKxUIWndPainter::IsEnableSysButton(int button) const {
  return button == 0 ? m_bMinEnabled : button == 1 ? m_bMaxEnabled : m_bCloseEnabled;
}

int CKxUIWndPainter::SysButtonHitTest(POINT client) const {
  const int button = ButtonAt(client, kButtonSize);
  return button >= 0 && IsEnableSysButton(button) ? button : -1;
}

void CKxUIWndPainter::DrawSysButtonBox(CDC* dc) {
  if (!(m_dwStyle & kButtonStyles) || !(m_dwStyle & kCaptionBits)) return;
  for (int i = 0; i < 3; ++i) {
    const Button& b = m_buttons[i];
    int state = b.pressed ? KX_DRAW_PRESSED : b.hover ? KX_DRAW_HOVER : KX_DRAW_NORMAL;
    if (!IsEnableSysButton(i)) state = KX_DRAW_DISABLED;
    DrawButton(dc, i, state, kButtonSize);
  }
}

void CKxUIWndPainter::RedrawButton(int button) {
  if (button < 0 || !m_hWnd) return;
  CClientDC dc(CWnd::FromHandle(m_hWnd));
  const Button& b = m_buttons[button];
  int state = b.pressed ? KX_DRAW_PRESSED : b.hover ? KX_DRAW_HOVER : KX_DRAW_NORMAL;
  if (!IsEnableSysButton(button)) state = KX_DRAW_DISABLED;
  if (m_dwStyle & kCaptionBits) DrawButton(&dc, button, state, kButtonSize);
}

void CKxUIWndPainter::SendNotify(UINT code, NMHDR* record) {
  const int id = GetDlgCtrlID(m_hWnd);
  record->hwndFrom = m_hWnd;
  record->idFrom = UINT_PTR(id);
  record->code = code;
  SendMessageW(m_hWnd, WM_NOTIFY, WPARAM(id), LPARAM(record));
}

LRESULT CKxUIWndPainter::HitTest(POINT screen) const {
  CRect window;
  GetWindowRect(m_hWnd, &window);
  if (m_dwStyle & WS_THICKFRAME) {
    const int z = 4;
    const bool left = screen.x < window.left + z, right = screen.x >= window.right - z;
    const bool top = screen.y < window.top + z, bottom = screen.y >= window.bottom - z;
    if (window.PtInRect(screen)) {
      if (top && left) return HTTOPLEFT;
      if (top && right) return HTTOPRIGHT;
      if (bottom && left) return HTBOTTOMLEFT;
      if (bottom && right) return HTBOTTOMRIGHT;
      if (left) return HTLEFT;
      if (top) return HTTOP;
      if (right) return HTRIGHT;
      if (bottom) return HTBOTTOM;
    }
  }
  if (!(m_dwStyle & kCaptionBits)) return HTCLIENT;
  CRect inner = window;
  inner.DeflateRect(4, 4);
  if (!inner.PtInRect(screen)) return HTBORDER;
  POINT client = screen;
  ScreenToClient(m_hWnd, &client);
  if (m_rcButtonBox.PtInRect(client)) return HTCLIENT;
  const CRect corner(window.left, window.top, window.left + 36, window.top + 28);
  if (corner.PtInRect(screen) || (client.y >= 0 && client.y < kCaptionRows)) return HTCAPTION;
  return HTCLIENT;
}

void CKxUIWndPainter::DrawFocusBar(CDC* dc) {
  if (!(m_dwStyle & kCaptionBits)) return;
  CBitmap& band = m_bActive ? m_bmpActiveBand : m_bmpInactiveBand;
  if (!band.m_hObject) return;
  const CRect client = ClientRect();
  CDC memory;
  memory.CreateCompatibleDC(dc);
  CBitmap* old = memory.SelectObject(&band);
  dc->SetStretchBltMode(COLORONCOLOR);
  dc->StretchBlt(client.left, client.top + 1, client.Width(), 27, &memory, 0, 1, 6, 26, SRCCOPY);
  memory.SelectObject(old);
}

void CKxUIWndPainter::DrawCaption(CDC* dc) {
  const CRect client = ClientRect();
  int titleWidth = 0, titleHeight = 20;
  if (m_pTitleBitmap && m_pTitleBitmap->m_hObject) {
    BITMAP bm{};
    m_pTitleBitmap->GetBitmap(&bm);
    titleWidth = bm.bmWidth;
    titleHeight = bm.bmHeight;
    CBitmap& built = m_bActive ? m_bmpActiveTitle : m_bmpInactiveTitle;
    if (built.m_hObject) {
      dc->DrawState(CPoint(client.left + 15, client.top + 5), CSize(titleWidth, titleHeight), HBITMAP(built.m_hObject),
                    DSS_NORMAL);
    } else {
      CDC memory;
      memory.CreateCompatibleDC(dc);
      CBitmap* old = nullptr;
      if (m_pTitleMask && m_pTitleMask->m_hObject) {
        old = memory.SelectObject(m_pTitleMask);
        dc->BitBlt(client.left + 8, client.top + 5, titleWidth, titleHeight, &memory, 0, 0, SRCPAINT);
        memory.SelectObject(m_pTitleBitmap);
      } else {
        old = memory.SelectObject(m_pTitleBitmap);
      }
      dc->BitBlt(client.left + 8, client.top + 5, titleWidth, titleHeight, &memory, 0, 0, SRCAND);
      memory.SelectObject(old);
    }
  }
  if (m_strCaption.IsEmpty()) return;
  const LOGFONTW lf = CaptionFont(m_pTitleBitmap != nullptr);
  CFont font;
  font.CreateFontIndirect(&lf);
  CFont* oldFont = dc->SelectObject(&font);
  dc->SetBkMode(TRANSPARENT);
  dc->SetTextColor(RGB(255, 255, 255));
  CRect text(client.left + titleWidth + 15, client.top + 5, client.right - m_rcButtonBox.Width() - 2,
             client.top + 5 + titleHeight);
  dc->DrawText(m_strCaption, text, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
  dc->SelectObject(oldFont);
}

BOOL CKxUIWndPainter::OnEraseBkgnd(CDC* dc) {
  CRect client = ClientRect();
  if (!m_bDrawEx) {
    dc->FillSolidRect(client, kBackground);
    return 1;
  }
  dc->FillSolidRect(client, 0x4B4B4B);
  CRect inner = client;
  inner.DeflateRect(5, 31, 5, 4);
  dc->FillSolidRect(inner, RGB(0, 0, 0));
  dc->FillSolidRect(inner.left, inner.top, inner.Width(), 1, 0x3E3E3E);
  dc->FillSolidRect(inner.left, inner.bottom - 1, inner.Width(), 1, 0x6C6C6C);
  inner.DeflateRect(4, 5);
  dc->Draw3dRect(inner, 0x3E3E3E, 0x161616);
  inner.DeflateRect(1, 1);
  dc->FillSolidRect(inner, kBackground);
  return 1;
}

void CKxUIWndPainter::OnPaint(CDC* dc) {
  if (m_bActive && GetActiveWindow() != m_hWnd) m_bActive = 0;
  CalcSysButtonPos();
  DrawFocusBar(dc);
  DrawCaption(dc);
  DrawSysButtonBox(dc);
}

void CKxUIWndPainter::OnNcPaint() {
  if (!(m_dwStyle & kCaptionBits)) return;
  CRect window, client = ClientRect();
  GetWindowRect(m_hWnd, &window);
  POINT origin{0, 0};
  ClientToScreen(m_hWnd, &origin);
  client.OffsetRect(origin.x - window.left, origin.y - window.top);
  SetWindowRgn(m_hWnd, CreateRectRgnIndirect(client), FALSE);
  InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CKxUIWndPainter::OnNcCalcSize(WPARAM wParam, LPARAM lParam) {
  if (!wParam) return;
  if (!m_bNDRActive) {
    CClientDC dc(CWnd::FromHandle(m_hWnd));
    dc.FillSolidRect(m_rcButtonBox, kBackground);
    return;
  }
  InvalidateRect(m_hWnd, m_rcButtonBox, TRUE);
  // Where the box lands when the window keeps or loses width.
  const auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam);
  const int oldWidth = params->rgrc[1].right - params->rgrc[1].left;
  const int newWidth = params->rgrc[0].right - params->rgrc[0].left;
  if (newWidth <= oldWidth) {
    CRect moved = m_rcButtonBox;
    moved.OffsetRect(newWidth - oldWidth, 0);
    InvalidateRect(m_hWnd, moved, TRUE);
  }
}

void CKxUIWndPainter::InvalidateEdgeStrips(bool right, bool bottom) {
  const CRect client = ClientRect();
  if (right) {
    CRect strip(client.right - 2, client.top, client.right, client.bottom);
    InvalidateRect(m_hWnd, strip, TRUE);
  }
  if (bottom) {
    CRect strip(client.left, client.bottom - 2, client.right, client.bottom);
    InvalidateRect(m_hWnd, strip, TRUE);
  }
}

void CKxUIWndPainter::OnSizing(WPARAM edge, RECT* proposed) {
  if (proposed && (proposed->right - proposed->left < m_szMinimum.cx || proposed->bottom - proposed->top < m_szMinimum.cy))
    GetWindowRect(m_hWnd, proposed);
  const bool sides = edge == WMSZ_LEFT || edge == WMSZ_RIGHT;
  const bool ends = edge == WMSZ_TOP || edge == WMSZ_BOTTOM;
  InvalidateEdgeStrips(!ends, !sides);
}

void CKxUIWndPainter::OnLButtonDown(POINT client) {
  if (!m_rcButtonBox.PtInRect(client)) return;
  const int button = SysButtonHitTest(client);
  if (button < 0) return;
  m_buttons[button].pressed = 1;
  RedrawButton(button);
  m_nCapturedButton = button;
  SetCapture(m_hWnd);
}

void CKxUIWndPainter::OnMouseMove(POINT client) {
  if (m_nCapturedButton < 0) {
    const int hover = SysButtonHitTest(client);
    if (hover == m_nHoverButton) return;
    const int old = m_nHoverButton;
    m_nHoverButton = hover;
    if (hover < 0) {
      ReleaseCapture();
    } else {
      SetCapture(m_hWnd);
      m_buttons[hover].hover = 1;
      RedrawButton(hover);
    }
    if (old >= 0) {
      m_buttons[old].hover = 0;
      RedrawButton(old);
    }
    return;
  }
  Button& b = m_buttons[m_nCapturedButton];
  const int on = ButtonAt(client, kButtonSize) == m_nCapturedButton ? 1 : 0;
  if (b.pressed != on) {
    b.pressed = b.hover = on;
    RedrawButton(m_nCapturedButton);
  }
}

void CKxUIWndPainter::OnLButtonUp(POINT client) {
  if (m_nCapturedButton < 0) return;
  const int button = m_nCapturedButton;
  if (m_buttons[button].pressed) PostButtonCommand(button, client);
  m_buttons[button].pressed = m_buttons[button].hover = 0;
  m_nCapturedButton = -1;
  m_nHoverButton = -1;
  RedrawButton(button);
  ReleaseCapture();
}

void CKxUIWndPainter::OnGetTitleBarInfo(TITLEBARINFO* info) const {
  CRect window;
  GetWindowRect(m_hWnd, &window);
  info->rcTitleBar = CRect(window.left, window.top, window.right, window.top + kCaptionRows);
  POINT origin{0, 0};
  ClientToScreen(m_hWnd, &origin);
  if (info->rgstate[0] == 3) {
    info->rcTitleBar = CRect(origin.x, origin.y, origin.x, origin.y);
  } else if (info->rgstate[0] == 9) {
    CRect box = m_rcButtonBox;
    box.OffsetRect(origin);
    info->rcTitleBar = box;
  }
}

LRESULT CKxUIWndPainter::WindowProc(UINT message, WPARAM wParam, LPARAM lParam, int* continueFlag) {
  const HWND hwnd = m_hWnd;
  switch (message) {
    case WM_SIZE:
      if (wParam == SIZE_MAXIMIZED) InvalidateRect(hwnd, nullptr, TRUE);
      break;
    case WM_PAINT: {
      *continueFlag = 0;
      PAINTSTRUCT ps;
      CDC dc;
      dc.Attach(BeginPaint(hwnd, &ps));
      if (ps.fErase) {
        OnEraseBkgnd(&dc);
        NMPAINTERERASE erase{{}, dc.m_hDC};
        SendNotify(NM_PAINTER_ERASE, &erase.hdr);
      }
      OnPaint(&dc);
      NMPAINTERPAINT paint{{}, dc.m_hDC, &ps};
      SendNotify(NM_PAINTER_PAINT, &paint.hdr);
      dc.Detach();
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      *continueFlag = 0;
      CDC* dc = CDC::FromHandle(HDC(wParam));
      OnEraseBkgnd(dc);
      NMPAINTERERASE erase{{}, HDC(wParam)};
      SendNotify(NM_PAINTER_ERASE, &erase.hdr);
      return 1;
    }
    case WM_WINDOWPOSCHANGING:
      if (GetActiveWindow() != hwnd) InvalidateEdgeStrips(true, true);
      break;
    case WM_STYLECHANGING:
      ReduceStyle(wParam, reinterpret_cast<STYLESTRUCT*>(lParam), 0xDE4A0000);
      break;
    case WM_NCDESTROY:
      Uninstall();
      break;
    case WM_NCCALCSIZE:
      OnNcCalcSize(wParam, lParam);
      break;
    case WM_NCHITTEST: {
      *continueFlag = 0;
      const POINT p = PointOf(lParam);
      NMPAINTERHITTEST hit{{}, p.x, p.y, HitTest(p)};
      SendNotify(NM_PAINTER_HITTEST, &hit.hdr);
      return hit.code;
    }
    case WM_NCPAINT: {
      *continueFlag = 0;
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      OnNcPaint();
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_NCACTIVATE: {
      *continueFlag = 0;
      m_bActive = wParam ? 1 : 0;
      CRect top = ClientRect();
      top.bottom = top.top + 28;
      RedrawWindow(hwnd, top, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
      return 1;
    }
    case WM_NCLBUTTONDBLCLK:
      if (wParam == WPARAM(HTCAPTION) && (m_dwStyle & WS_MAXIMIZEBOX)) {
        *continueFlag = 0;
        SendMessageW(hwnd, WM_SYSCOMMAND, IsZoomed(hwnd) ? SC_RESTORE : SC_MAXIMIZE, 0);
        return 0;
      }
      break;
    case WM_MOUSEMOVE:
      OnMouseMove(PointOf(lParam));
      break;
    case WM_LBUTTONDOWN:
      OnLButtonDown(PointOf(lParam));
      break;
    case WM_LBUTTONUP:
      OnLButtonUp(PointOf(lParam));
      break;
    case WM_SIZING:
      OnSizing(wParam, reinterpret_cast<RECT*>(lParam));
      break;
    case 0x0600:
      *continueFlag = 0;
      if (lParam) OnGetTitleBarInfo(reinterpret_cast<TITLEBARINFO*>(lParam));
      return 0;
  }
  return 0;
}
