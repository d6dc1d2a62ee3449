// The skinned multiple-document frame, its child frames, client and view (see KxUIMDIFrame.h).
#include "KxUIMDIFrame.h"

#include "KxSkinMenu.h"
#include "KxUIFont.h"
#include "KxUIImage.h"

namespace {

constexpr int kTitleBand = 27;
constexpr int kFrameBorder = 2;
constexpr int kChildBorder = 4;
constexpr int kFrameButton = 18;
constexpr int kChildButton = 17;
constexpr int kVisibleEdge = 17;  // what stays of a child dragged out of the client
constexpr COLORREF kFrameBack = 0x262626;
constexpr COLORREF kWorkspace = 0x4B4B4B;
constexpr UINT kMenuBarId = 100;
constexpr UINT kCaptionRedraw = 0x00AE;  // the system's caption-redraw message

// Loads a bitmap of the resource chain into `bitmap`; a failure leaves it empty.
BOOL LoadChainBitmap(CBitmap& bitmap, UINT id) {
  bitmap.DeleteObject();
  return bitmap.LoadBitmap(id);
}

// The three title pieces (left 3 columns, centre 6 stretched, right 3) at row y, 28 rows high.
void DrawTitlePieces(CDC* dc, int y, int width, CBitmap& left, CBitmap& centre, CBitmap& right) {
  CDC memory;
  memory.CreateCompatibleDC(dc);
  dc->SetStretchBltMode(COLORONCOLOR);
  auto piece = [&](CBitmap& bitmap, int x, int cx, int sourceX, int sourceCx) {
    if (!bitmap.m_hObject) return;
    CBitmap* old = memory.SelectObject(&bitmap);
    dc->StretchBlt(x, y, cx, 28, &memory, sourceX, 0, sourceCx, 27, SRCCOPY);
    memory.SelectObject(old);
  };
  BITMAP bm{};
  const int rightWidth = right.m_hObject && right.GetBitmap(&bm) ? bm.bmWidth : 10;
  piece(left, 0, 3, 0, 3);
  piece(centre, 3, width - 6, 0, 6);
  piece(right, width - 3, 3, rightWidth - 3, 3);
}

// A caption-button image of the skin (16x16) copied as a size x size block.
void DrawCaptionButton(CDC* dc, int x, int y, int size, int kind, BOOL active, int state) {
  LoadSkinImages();
  CBitmap& image = CaptionButtons[CaptionButtonIndex(kind, active ? 1 : 0, state)];
  if (!image.m_hObject) return;
  CDC memory;
  memory.CreateCompatibleDC(dc);
  CBitmap* old = memory.SelectObject(&image);
  dc->BitBlt(x, y, size, size, &memory, 0, 0, SRCCOPY);
  memory.SelectObject(old);
}

int ButtonState(const KxUISysButton& b) { return b.pressed ? KX_DRAW_PRESSED : b.hover ? KX_DRAW_HOVER : KX_DRAW_NORMAL; }

bool InButton(const KxUISysButton& b, CPoint p, int size) {
  return CRect(b.x, b.y, b.x + size, b.y + size).PtInRect(p);
}

// The system command of a caption button released over itself: 0 elsewhere.
WPARAM ButtonCommand(int button, HWND hwnd) {
  switch (button) {
    case 0: return ::IsIconic(hwnd) ? SC_RESTORE : SC_MINIMIZE;
    case 1: return ::IsZoomed(hwnd) ? SC_RESTORE : SC_MAXIMIZE;
    case 2: return SC_CLOSE;
  }
  return 0;
}

LRESULT ButtonHitCode(int button) { return button == 0 ? HTMINBUTTON : button == 1 ? HTMAXBUTTON : HTCLOSE; }

int ButtonOfHitCode(LRESULT code) {
  return code == HTMINBUTTON ? 0 : code == HTMAXBUTTON ? 1 : code == HTCLOSE ? 2 : -1;
}

// Whether the system menu's close item is grayed or disabled.
bool CloseDisabled(CWnd* wnd) {
  HMENU menu = ::GetSystemMenu(wnd->m_hWnd, FALSE);
  return menu && (::GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED));
}

// Changes the proposed rectangle so that the default processing, which takes the window's frame and
// caption, leaves a title band of 27 pixels and borders of `border` pixels.
void SetBands(RECT& r, int border, HWND hwnd) {
  RECT in{0, 0, 0, 0};
  ::AdjustWindowRectEx(&in, DWORD(::GetWindowLongW(hwnd, GWL_STYLE)), FALSE, DWORD(::GetWindowLongW(hwnd, GWL_EXSTYLE)));
  r.left += border + in.left;
  r.top += kTitleBand + in.top;
  r.right += in.right - border;
  r.bottom += in.bottom - border;
}

// The window text on the title band: white when active, else grey; one line, ending ellipsis.
void DrawCaptionText(CDC* dc, CWnd* wnd, CRect r, CKxUIFont::FontType font, BOOL active) {
  CString text;
  wnd->GetWindowText(text);
  CFont* old = dc->SelectObject(CKxUIFont::GetDefaultFont(font));
  dc->SetTextColor(active ? RGB(255, 255, 255) : 0xA0A0A0);
  dc->SetBkMode(TRANSPARENT);
  dc->DrawText(text, &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
  dc->SelectObject(old);
}

// Fills the ring of `width` inside the window's rectangle.
void FillWindowRing(CWnd* wnd, int width, COLORREF colour) {
  CWindowDC dc(wnd);
  CRect r;
  wnd->GetWindowRect(r);
  r.OffsetRect(-r.left, -r.top);
  dc.FillSolidRect(0, 0, r.Width(), width, colour);
  dc.FillSolidRect(0, r.bottom - width, r.Width(), width, colour);
  dc.FillSolidRect(0, 0, width, r.Height(), colour);
  dc.FillSolidRect(r.right - width, 0, width, r.Height(), colour);
}

}  // namespace

// ---- client --------------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CKxUIMDIClient, CWnd)

BEGIN_MESSAGE_MAP(CKxUIMDIClient, CWnd)
  ON_WM_CREATE()
  ON_WM_NCPAINT()
  ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

int CKxUIMDIClient::OnCreate(LPCREATESTRUCTW) { return int(Default()); }

BOOL CKxUIMDIClient::OnEraseBkgnd(CDC* dc) {
  CRect r;
  GetClientRect(r);
  dc->FillSolidRect(&r, kWorkspace);
  return TRUE;
}

void CKxUIMDIClient::OnNcPaint() {
  HWND top = ::GetWindow(m_hWnd, GW_CHILD);
  if (top && ::IsZoomed(top)) return;
  FillWindowRing(this, GetSystemMetrics(SM_CXEDGE), 0x444444);
  CWindowDC dc(this);
  CRect r;
  GetWindowRect(r);
  dc.FillSolidRect(0, 0, r.Width(), 1, 0x383838);
}

// ---- frame ---------------------------------------------------------------------------------------

CImageList CKxUIMDIFrame::m_imlTitleBar_l;
CImageList CKxUIMDIFrame::m_imlTitleBar_r;
CBitmap CKxUIMDIFrame::m_bmpTitleBar_c;

IMPLEMENT_DYNCREATE(CKxUIMDIFrame, CMDIFrameWnd)

BEGIN_MESSAGE_MAP(CKxUIMDIFrame, CMDIFrameWnd)
  ON_WM_CREATE()
  ON_WM_NCCALCSIZE()
  ON_WM_NCPAINT()
  ON_WM_ACTIVATE()
  ON_WM_NCACTIVATE()
  ON_WM_NCLBUTTONDOWN()
  ON_WM_NCLBUTTONUP()
  ON_WM_MOUSEMOVE()
  ON_WM_LBUTTONUP()
  ON_WM_NCHITTEST()
  ON_WM_SIZE()
  ON_WM_SIZING()
  ON_WM_NCMOUSEMOVE()
  ON_WM_TIMER()
  ON_MESSAGE(kCaptionRedraw, OnDefDrawSysButton)
  ON_WM_INITMENU()
  ON_COMMAND_RANGE(KXUI_ID_MDICHILD_FIRST, KXUI_ID_MDICHILD_LAST, OnMDIChildActive)
END_MESSAGE_MAP()

CKxUIMDIFrame::CKxUIMDIFrame() {
  if (CKxUICommonAPI::WindowsMajorVersion() > 5) CKxSkinMenuMgr::GetInstance().InstallHook();
}

CKxUIMDIFrame::~CKxUIMDIFrame() = default;

BOOL CKxUIMDIFrame::PreCreateWindow(CREATESTRUCTW& cs) {
  if (cs.hMenu) ::DestroyMenu(cs.hMenu);
  cs.hMenu = nullptr;
  return CMDIFrameWnd::PreCreateWindow(cs);
}

BOOL CKxUIMDIFrame::LoadFrame(UINT id, DWORD style, CWnd* parent, CCreateContext* context) {
  // The plain frame's: the skinned frame has no window menu to look for.
  return CFrameWnd::LoadFrame(id, style, parent, context);
}

BOOL CKxUIMDIFrame::OnCreateClient(LPCREATESTRUCTW cs, CCreateContext*) { return CreateClient(cs, nullptr); }

BOOL CKxUIMDIFrame::LoadBitmaps() {
  if (!m_bmpTitleBar_c.m_hObject) {
    auto fill = [](CImageList& list, UINT id) {
      CBitmap strip;
      return list.Create(3, 27, ILC_COLORDDB | ILC_MASK, 0, 2) && strip.LoadBitmap(id) &&
             list.Add(&strip, RGB(0, 0, 0)) >= 0;
    };
    if (!fill(m_imlTitleBar_l, 3048) || !fill(m_imlTitleBar_r, 3049) || !m_bmpTitleBar_c.LoadBitmap(3050)) {
      m_imlTitleBar_l.DeleteImageList();
      m_imlTitleBar_r.DeleteImageList();
      m_bmpTitleBar_c.DeleteObject();
      return FALSE;
    }
  }
  LoadChainBitmap(m_bmpTitleIcon, 616);
  LoadChainBitmap(m_bmpTitleIconMask, 654);
  LoadChainBitmap(m_bmpActiveLeft, 620);
  LoadChainBitmap(m_bmpActiveRight, 621);
  LoadChainBitmap(m_bmpActiveCentre, 619);
  LoadChainBitmap(m_bmpInactiveLeft, 624);
  LoadChainBitmap(m_bmpInactiveCentre, 625);
  LoadChainBitmap(m_bmpInactiveRight, 626);
  return TRUE;
}

int CKxUIMDIFrame::OnCreate(LPCREATESTRUCTW cs) {
  if (CMDIFrameWnd::OnCreate(cs) == -1) return -1;
  if (!LoadBitmaps()) return -1;
  if (!m_wndMDIClient.SubclassWindow(m_hWndMDIClient)) return -1;
  if (!m_wndMenuBar.Create(this, CBRS_TOP, kMenuBarId)) return -1;
  if (m_nMenuID) m_wndMenuBar.LoadMenuW(m_nMenuID, FALSE);
  RecalcLayout();
  return 0;
}

BOOL CKxUIMDIFrame::PreTranslateMessage(MSG* msg) {
  if (m_wndMenuBar.m_hWnd && m_wndMenuBar.TranslateFrameMessage(msg)) return TRUE;
  return CMDIFrameWnd::PreTranslateMessage(msg);
}

void CKxUIMDIFrame::OnUpdateFrameTitle(BOOL addToTitle) {
  CMDIFrameWnd::OnUpdateFrameTitle(addToTitle);
  PaintNonClient();
  if (!m_wndMenuBar.m_hWnd) return;
  BOOL maximized = FALSE;
  CMDIChildWnd* active = MDIGetActive(&maximized);
  if (auto* child = DYNAMIC_DOWNCAST(CKxUIMDIChild, active)) {
    if (child->GetMenuID()) m_wndMenuBar.LoadMenuW(UINT(child->GetMenuID()), maximized);
  } else if (!active && m_nMenuID) {
    m_wndMenuBar.LoadMenuW(m_nMenuID, FALSE);
  }
}

BOOL CKxUIMDIFrame::OnPostLoadMenu(UINT, CMenu*) { return TRUE; }

BOOL CKxUIMDIFrame::UpdateMenu(UINT id, BOOL childMaximized) {
  return id ? m_wndMenuBar.LoadMenuW(id, childMaximized) : FALSE;
}

BOOL CKxUIMDIFrame::AddDeleteMenuItem(UINT id) { return id ? m_wndMenuBar.AddDeleteItem(id) : FALSE; }

BOOL CKxUIMDIFrame::ChildMin() {
  if (CMDIChildWnd* child = MDIGetActive()) ::CloseWindow(child->m_hWnd);
  RecalcLayout();
  return TRUE;
}

BOOL CKxUIMDIFrame::ChildRestore() {
  if (CMDIChildWnd* child = MDIGetActive()) MDIRestore(child);
  RecalcLayout();
  return TRUE;
}

BOOL CKxUIMDIFrame::ChildClose() {
  CMDIChildWnd* child = MDIGetActive();
  if (child && !CloseDisabled(child)) child->SendMessage(WM_SYSCOMMAND, SC_CLOSE);
  return TRUE;
}

int CKxUIMDIFrame::GetChildFrames(CList<CWnd*, CWnd*>& frames) const {
  for (HWND w = ::GetWindow(m_hWndMDIClient, GW_CHILD); w; w = ::GetWindow(w, GW_HWNDNEXT)) {
    if (::GetWindow(w, GW_OWNER)) continue;
    if (auto* child = DYNAMIC_DOWNCAST(CKxUIMDIChild, CWnd::FromHandlePermanent(w))) frames.AddTail(child);
  }
  return int(frames.GetCount());
}

int CKxUIMDIFrame::GetChildFrameCount(BOOL skipIconic) const {
  int n = 0;
  for (HWND w = ::GetWindow(m_hWndMDIClient, GW_CHILD); w; w = ::GetWindow(w, GW_HWNDNEXT))
    if (!::GetWindow(w, GW_OWNER) && !(skipIconic && ::IsIconic(w))) ++n;
  return n;
}

int CKxUIMDIFrame::GetChildNameList(CStringList& names, int& activeIndex) const {
  CList<CWnd*, CWnd*> frames;
  GetChildFrames(frames);
  CWnd* active = MDIGetActive();
  int i = 0;
  for (POSITION pos = frames.GetHeadPosition(); pos; ++i) {
    CWnd* frame = frames.GetNext(pos);
    CString title;
    frame->GetWindowText(title);
    names.AddTail(title);
    if (frame == active) activeIndex = i;
  }
  return int(frames.GetCount());
}

BOOL CKxUIMDIFrame::CanExecuteToChild(UINT id) const {
  CMDIChildWnd* child = MDIGetActive();
  HMENU menu = child ? ::GetSystemMenu(child->m_hWnd, FALSE) : nullptr;
  return !menu || !(::GetMenuState(menu, id, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED));
}

void CKxUIMDIFrame::RedrawChildWindows() {
  for (HWND w = ::GetWindow(m_hWnd, GW_CHILD); w; w = ::GetWindow(w, GW_HWNDNEXT))
    ::RedrawWindow(w, nullptr, nullptr, RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_INTERNALPAINT | RDW_INVALIDATE);
}

void CKxUIMDIFrame::OnMDIChildActive(UINT id) {
  const int n = int(id - KXUI_ID_MDICHILD_FIRST);
  CList<CWnd*, CWnd*> frames;
  GetChildFrames(frames);
  if (n < 1 || n > frames.GetCount()) return;
  POSITION pos = frames.GetHeadPosition();
  for (int i = 1; i < n; ++i) frames.GetNext(pos);
  CWnd* chosen = frames.GetNext(pos);
  BOOL maximized = FALSE;
  MDIGetActive(&maximized);
  if (maximized) ::SendMessageW(m_hWndMDIClient, WM_MDIMAXIMIZE, WPARAM(chosen->m_hWnd), 0);
  else if (::IsIconic(chosen->m_hWnd)) ::SendMessageW(m_hWndMDIClient, WM_MDIRESTORE, WPARAM(chosen->m_hWnd), 0);
  else chosen->PostMessage(WM_CHILDACTIVATE, 1);
}

int CKxUIMDIFrame::GetSystemMetricsFrame() {
  return GetSystemMetrics((GetStyle() & WS_THICKFRAME) ? SM_CXFRAME : SM_CXDLGFRAME);
}

void CKxUIMDIFrame::OnNcCalcSize(BOOL calcValidRects, NCCALCSIZE_PARAMS* params) {
  if (calcValidRects && params) {
    const int f = GetSystemMetricsFrame();
    SetBands(params->rgrc[0], kFrameBorder, m_hWnd);
    RECT& r = params->rgrc[0];
    if (::IsZoomed(m_hWnd)) {
      r.left += f;
      r.top += f;
      r.right -= f;
      r.bottom -= f;
    }
  }
  Default();
}

void CKxUIMDIFrame::CalcControls() {
  GetWindowRect(m_rcWindow);
  const int a = ::IsZoomed(m_hWnd) ? GetSystemMetricsFrame() : 0;
  const int top = m_rcWindow.top + a + 5;
  m_sysButtons[3].x = m_rcWindow.left + a + 8;
  m_sysButtons[2].x = m_rcWindow.right - a - 23;
  m_sysButtons[1].x = m_rcWindow.right - a - 43;
  m_sysButtons[0].x = m_rcWindow.right - a - 63;
  for (KxUISysButton& b : m_sysButtons) b.y = top;
}

LRESULT CKxUIMDIFrame::SysHitTest(CPoint screen) {
  if (InButton(m_sysButtons[0], screen, kFrameButton)) return HTMINBUTTON;
  if (InButton(m_sysButtons[2], screen, kFrameButton)) return HTCLOSE;
  return HTCAPTION;
}

void CKxUIMDIFrame::DrawFrame(CDC* dc) {
  CRect inside;
  if (m_wndMenuBar.m_hWnd) {
    CRect bar, client;
    m_wndMenuBar.GetWindowRect(bar);
    ::GetWindowRect(m_hWndMDIClient, &client);
    inside.SetRect(client.left, bar.top, client.right, client.bottom);
  } else {
    ::GetWindowRect(m_hWndMDIClient, &inside);
  }
  inside.OffsetRect(-m_rcWindow.left, -m_rcWindow.top);
  const int w = m_rcWindow.Width(), h = m_rcWindow.Height();
  dc->FillSolidRect(0, 0, w, inside.top, kFrameBack);
  dc->FillSolidRect(0, inside.bottom, w, h - inside.bottom, kFrameBack);
  dc->FillSolidRect(0, inside.top, inside.left, inside.Height(), kFrameBack);
  dc->FillSolidRect(inside.right, inside.top, w - inside.right, inside.Height(), kFrameBack);
}

void CKxUIMDIFrame::DrawTitleBar(CDC* dc) {
  const int a = ::IsZoomed(m_hWnd) ? GetSystemMetricsFrame() : 0;
  if (m_bActive) DrawTitlePieces(dc, a, m_rcWindow.Width(), m_bmpActiveLeft, m_bmpActiveCentre, m_bmpActiveRight);
  else DrawTitlePieces(dc, a, m_rcWindow.Width(), m_bmpInactiveLeft, m_bmpInactiveCentre, m_bmpInactiveRight);
}

void CKxUIMDIFrame::DrawSysButton() {
  CWindowDC dc(this);
  CalcControls();
  DrawSysButton(&dc);
}

void CKxUIMDIFrame::DrawSysButton(CDC* dc) {
  auto at = [&](const KxUISysButton& b) { return CPoint(b.x - m_rcWindow.left, b.y - m_rcWindow.top); };
  CPoint p = at(m_sysButtons[0]);
  DrawCaptionButton(dc, p.x, p.y, kFrameButton, ::IsIconic(m_hWnd) ? 3 : 0, m_bActive, ButtonState(m_sysButtons[0]));
  p = at(m_sysButtons[1]);
  // Maximising is not offered: the button is always drawn disabled.
  DrawCaptionButton(dc, p.x, p.y, kFrameButton, ::IsZoomed(m_hWnd) ? 3 : 1, m_bActive, KX_DRAW_DISABLED);
  p = at(m_sysButtons[2]);
  DrawCaptionButton(dc, p.x, p.y, kFrameButton, 2, m_bActive, ButtonState(m_sysButtons[2]));
  if (m_bmpTitleIcon.m_hObject) {
    p = at(m_sysButtons[3]);
    BITMAP bm{};
    m_bmpTitleIcon.GetBitmap(&bm);
    CDC memory;
    memory.CreateCompatibleDC(dc);
    CBitmap* old = memory.SelectObject(&m_bmpTitleIconMask);
    if (m_bmpTitleIconMask.m_hObject) dc->BitBlt(p.x, p.y, bm.bmWidth, bm.bmHeight, &memory, 0, 0, SRCPAINT);
    memory.SelectObject(&m_bmpTitleIcon);
    dc->BitBlt(p.x, p.y, bm.bmWidth, bm.bmHeight, &memory, 0, 0, SRCAND);
    memory.SelectObject(old);
  }
}

void CKxUIMDIFrame::DrawCaption(CDC* dc) {
  CRect r(30, 0, m_rcWindow.Width() - 67, kTitleBand);
  if (::IsZoomed(m_hWnd)) {
    const int f = GetSystemMetricsFrame();
    r.DeflateRect(f, 0);
    r.OffsetRect(0, f);
  }
  DrawCaptionText(dc, this, r, CKxUIFont::FONT_MEDIUM_BOLD, m_bActive);
}

void CKxUIMDIFrame::PaintNonClient() {
  if (!m_hWnd) return;
  CalcControls();
  // Maximised, the region clips the frame's overhang; otherwise it would be the whole window, which
  // is the same as none.
  const bool zoomed = ::IsZoomed(m_hWnd);
  if (zoomed) {
    const int a = GetSystemMetricsFrame();
    HRGN region = ::CreateRectRgn(a, a, m_rcWindow.Width() - a, m_rcWindow.Height() - a);
    if (::SetWindowRgn(m_hWnd, region, FALSE) == 0) ::DeleteObject(region);
  } else if (m_bRegion) {
    ::SetWindowRgn(m_hWnd, nullptr, FALSE);
  }
  m_bRegion = zoomed;
  CWindowDC dc(this);
  DrawFrame(&dc);
  DrawTitleBar(&dc);
  DrawSysButton(&dc);
  DrawCaption(&dc);
  if (m_wndMenuBar.m_hWnd) m_wndMenuBar.Invalidate(TRUE);
}

void CKxUIMDIFrame::OnNcPaint() { PaintNonClient(); }

void CKxUIMDIFrame::OnActivate(UINT state, CWnd* other, BOOL minimized) {
  m_bActive = state != WA_INACTIVE;
  CMDIFrameWnd::OnActivate(state, other, minimized);
  PaintNonClient();
}

BOOL CKxUIMDIFrame::OnNcActivate(BOOL) {
  if (CMDIChildWnd* child = MDIGetActive()) child->SendMessage(WM_NCACTIVATE, m_bActive);
  PaintNonClient();
  return TRUE;
}

void CKxUIMDIFrame::OnInitMenu(CMenu* menu) {
  CalcControls();
  {
    CWindowDC dc(this);
    DrawTitleBar(&dc);
    DrawSysButton(&dc);
    DrawCaption(&dc);
  }
  CMDIFrameWnd::OnInitMenu(menu);
}

LRESULT CKxUIMDIFrame::OnNcHitTest(CPoint point) {
  CalcControls();
  const LRESULT own = SysHitTest(point);
  if (own != HTCAPTION) return own;
  const LRESULT code = Default();
  return code == HTMENU || code == HTMINBUTTON || code == HTMAXBUTTON || code == HTCLOSE ? HTCAPTION : code;
}

void CKxUIMDIFrame::OnNcLButtonDown(UINT hitTest, CPoint point) {
  switch (hitTest) {
    case HTSYSMENU:
      m_sysButtons[3].pressed = TRUE;
      DrawSysButton();
      SendMessage(WM_SYSCOMMAND, SC_MOUSEMENU, MAKELPARAM(point.x, point.y));
      m_sysButtons[3].pressed = FALSE;
      break;
    case HTMINBUTTON:
    case HTMAXBUTTON:
    case HTCLOSE:
      SetCapture();
      m_nCapturedButton = ButtonOfHitCode(LRESULT(hitTest));
      break;
    default:
      if (hitTest >= UINT(HTLEFT) && hitTest <= UINT(HTBOTTOMRIGHT)) {
        // The sizing loop with the children collected for linking (none: a plain sizing).
        m_childLinker.OnFrameBorderDown(this, hitTest);
        Default();
        m_childLinker.Reset();
      } else if (const DWORD style = GetStyle()) {
        // Without the system menu the default handling draws no caption buttons of its own.
        ::SetWindowLongW(m_hWnd, GWL_STYLE, LONG(style & ~WS_SYSMENU));
        Default();
        ::SetWindowLongW(m_hWnd, GWL_STYLE, LONG(style | WS_SYSMENU));
      } else {
        Default();
      }
  }
  if (m_nCapturedButton >= 0) m_sysButtons[m_nCapturedButton].pressed = TRUE;
  DrawSysButton();
}

void CKxUIMDIFrame::OnNcLButtonUp(UINT, CPoint) {}

void CKxUIMDIFrame::OnMouseMove(UINT, CPoint point) {
  if (::GetCapture() != m_hWnd) return;
  ClientToScreen(&point);
  CalcControls();
  for (KxUISysButton& b : m_sysButtons) b.pressed = b.hover = FALSE;
  if (m_nCapturedButton < 0) {
    for (int i = 0; i < 3; ++i)
      if (InButton(m_sysButtons[i], point, kFrameButton)) m_sysButtons[m_nHotButton = i].hover = TRUE;
  } else if (InButton(m_sysButtons[m_nCapturedButton], point, kFrameButton)) {
    m_sysButtons[m_nCapturedButton].pressed = TRUE;
  }
  DrawSysButton();
}

void CKxUIMDIFrame::OnLButtonUp(UINT, CPoint point) {
  const bool captured = ::GetCapture() == m_hWnd;
  if (captured) ReleaseCapture();
  ClientToScreen(&point);
  CalcControls();
  WPARAM command = 0;
  if (m_nCapturedButton >= 0 && InButton(m_sysButtons[m_nCapturedButton], point, kFrameButton))
    command = ButtonCommand(m_nCapturedButton, m_hWnd);
  if (captured || m_nCapturedButton >= 0) PostMessage(WM_SYSCOMMAND, command, MAKELPARAM(point.x, point.y));
  m_nCapturedButton = m_nHotButton = -1;
  for (KxUISysButton& b : m_sysButtons) b.pressed = b.hover = FALSE;
  DrawSysButton();
}

void CKxUIMDIFrame::OnNcMouseMove(UINT, CPoint point) {
  CalcControls();
  for (KxUISysButton& b : m_sysButtons) b.hover = FALSE;
  m_nHotButton = -1;
  for (int i = 0; i < 3; ++i)
    if (InButton(m_sysButtons[i], point, kFrameButton)) {
      m_nHotButton = i;
      if (!m_bHoverTimer) m_bHoverTimer = SetTimer(KXUI_TIMER_HOVER, 100, nullptr) != 0;
      m_sysButtons[i].hover = TRUE;
    }
  DrawSysButton();
}

void CKxUIMDIFrame::OnTimer(UINT_PTR id) {
  if (id != KXUI_TIMER_HOVER) {
    Default();
    return;
  }
  CPoint cursor;
  GetCursorPos(&cursor);
  CalcControls();
  for (int i = 0; i < 3; ++i)
    if (InButton(m_sysButtons[i], cursor, kFrameButton)) return;
  KillTimer(KXUI_TIMER_HOVER);
  m_bHoverTimer = FALSE;
  if (m_nHotButton >= 0) {
    m_sysButtons[m_nHotButton].hover = FALSE;
    m_nHotButton = -1;
    DrawSysButton();
  }
}

LRESULT CKxUIMDIFrame::OnDefDrawSysButton(WPARAM, LPARAM) { return 0; }

void CKxUIMDIFrame::OnSizing(UINT edge, LPRECT rect) {
  m_childLinker.HoldBack(this, edge, rect, TRUE);
  Default();
}

void CKxUIMDIFrame::OnSize(UINT type, int cx, int cy) {
  CMDIFrameWnd::OnSize(type, cx, cy);
  if (type == SIZE_RESTORED) m_childLinker.ApplyFrameSize(this);
  if (type == SIZE_MAXIMIZED) {
    m_bRedrawChildren = TRUE;
    RedrawChildWindows();
  } else if (m_bRedrawChildren) {
    m_bRedrawChildren = FALSE;
    RedrawChildWindows();
  }
}

// ---- child frame ---------------------------------------------------------------------------------

IMPLEMENT_DYNCREATE(CKxUIMDIChild, CMDIChildWnd)

BEGIN_MESSAGE_MAP(CKxUIMDIChild, CMDIChildWnd)
  ON_WM_CREATE()
  ON_WM_NCCALCSIZE()
  ON_WM_NCPAINT()
  ON_WM_NCACTIVATE()
  ON_WM_NCLBUTTONDOWN()
  ON_WM_NCLBUTTONUP()
  ON_WM_MOUSEMOVE()
  ON_WM_LBUTTONUP()
  ON_WM_NCHITTEST()
  ON_WM_NCMOUSEMOVE()
  ON_MESSAGE(kCaptionRedraw, OnDefDrawSysButton)
  ON_WM_NCMOUSELEAVE()
  ON_WM_NCMOUSEHOVER()
  ON_WM_MOVE()
  ON_WM_SIZE()
END_MESSAGE_MAP()

CKxUIMDIChild::CKxUIMDIChild() = default;

CKxUIMDIChild::~CKxUIMDIChild() = default;

void CKxUIMDIChild::LoadBitmaps() {
  LoadChainBitmap(m_bmpActiveLeft, 620);
  LoadChainBitmap(m_bmpActiveRight, 621);
  LoadChainBitmap(m_bmpActiveCentre, 619);
  LoadChainBitmap(m_bmpInactiveLeft, 624);
  LoadChainBitmap(m_bmpInactiveCentre, 625);
  LoadChainBitmap(m_bmpInactiveRight, 626);
}

int CKxUIMDIChild::OnCreate(LPCREATESTRUCTW cs) {
  LoadBitmaps();
  if (CMDIChildWnd::OnCreate(cs) == -1) return -1;
  // The skinned bands from the start: creation computes the non-client area without asking for them.
  SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  return 0;
}

void CKxUIMDIChild::OnUpdateFrameTitle(BOOL addToTitle) {
  CMDIChildWnd::OnUpdateFrameTitle(addToTitle);
  PaintNonClient();
}

void CKxUIMDIChild::RedrawChildNcArea(CWnd* wnd) {
  if (!wnd || !wnd->m_hWnd) return;
  wnd->UpdateWindow();
  wnd->SendMessage(WM_NCPAINT);
}

void CKxUIMDIChild::OnNcCalcSize(BOOL calcValidRects, NCCALCSIZE_PARAMS* params) {
  if (calcValidRects && params && !::IsZoomed(m_hWnd)) {
    SetBands(params->rgrc[0], kChildBorder, m_hWnd);
  }
  Default();
}

void CKxUIMDIChild::CalcControls() {
  GetWindowRect(m_rcWindow);
  const int top = m_rcWindow.top + 5;
  m_sysButtons[3].x = m_rcWindow.left + 8;
  m_sysButtons[2].x = m_rcWindow.right - 22;
  m_sysButtons[1].x = m_rcWindow.right - 41;
  m_sysButtons[0].x = m_rcWindow.right - 60;
  for (KxUISysButton& b : m_sysButtons) b.y = top;
}

LRESULT CKxUIMDIChild::SysHitTest(CPoint screen) {
  for (int i = 0; i < 3; ++i)
    if (InButton(m_sysButtons[i], screen, kChildButton)) return ButtonHitCode(i);
  return HTCAPTION;
}

BOOL CKxUIMDIChild::IsEnableSysButton(int index) const {
  switch (index) {
    case 0: return (GetStyle() & WS_MINIMIZEBOX) != 0;
    case 1: return (GetStyle() & WS_MAXIMIZEBOX) != 0;
    case 2: return !CloseDisabled(const_cast<CKxUIMDIChild*>(this));
    case 3: return (GetStyle() & WS_SYSMENU) != 0;
  }
  return TRUE;
}

BOOL CKxUIMDIChild::CanExecute(UINT id) const {
  HMENU menu = ::GetSystemMenu(m_hWnd, FALSE);
  return !menu || !(::GetMenuState(menu, id, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED));
}

void CKxUIMDIChild::DrawFrame(CDC* dc) {
  const int w = m_rcWindow.Width(), h = m_rcWindow.Height();
  dc->FillSolidRect(0, kTitleBand, kChildBorder, h - kTitleBand, kWorkspace);
  dc->FillSolidRect(w - kChildBorder, kTitleBand, kChildBorder, h - kTitleBand, kWorkspace);
  dc->FillSolidRect(0, h - kChildBorder, w, kChildBorder, kWorkspace);
  dc->FillSolidRect(0, h - 3, w, 2, 0x575757);
  CBrush black(RGB(0, 0, 0));
  CRect r(0, 0, w, h);
  dc->FrameRect(&r, &black);
}

void CKxUIMDIChild::DrawTitleBar(CDC* dc) {
  const int w = m_rcWindow.Width();
  dc->FillSolidRect(0, 0, w, kTitleBand, RGB(0, 0, 0));
  if (m_bActive) DrawTitlePieces(dc, 0, w, m_bmpActiveLeft, m_bmpActiveCentre, m_bmpActiveRight);
  else DrawTitlePieces(dc, 0, w, m_bmpInactiveLeft, m_bmpInactiveCentre, m_bmpInactiveRight);
}

void CKxUIMDIChild::DrawSysButton(CDC* dc) {
  static const int kKinds[3] = {0, 1, 2};
  for (int i = 0; i < 3; ++i) {
    const KxUISysButton& b = m_sysButtons[i];
    int kind = kKinds[i];
    if ((i == 0 && ::IsIconic(m_hWnd)) || (i == 1 && ::IsZoomed(m_hWnd))) kind = 3;
    const int state = IsEnableSysButton(i) ? ButtonState(b) : KX_DRAW_DISABLED;
    DrawCaptionButton(dc, b.x - m_rcWindow.left, b.y - m_rcWindow.top, kChildButton, kind, m_bActive, state);
  }
  if (m_bmpTitleIcon.m_hObject) {
    BITMAP bm{};
    m_bmpTitleIcon.GetBitmap(&bm);
    CDC memory;
    memory.CreateCompatibleDC(dc);
    CBitmap* old = memory.SelectObject(&m_bmpTitleIcon);
    dc->BitBlt(m_sysButtons[3].x - m_rcWindow.left, m_sysButtons[3].y - m_rcWindow.top, bm.bmWidth, bm.bmHeight,
               &memory, 0, 0, SRCCOPY);
    memory.SelectObject(old);
  }
}

void CKxUIMDIChild::DrawCaption(CDC* dc) {
  CRect r(m_bmpTitleIcon.m_hObject ? 29 : 8, 0, m_rcWindow.Width() - 64, m_bActive ? 28 : kTitleBand);
  DrawCaptionText(dc, this, r, CKxUIFont::FONT_DEFAULT, m_bActive);
}

void CKxUIMDIChild::PaintNonClient() {
  if (!m_hWnd) return;
  CalcControls();
  // The child's region would be its whole window: it keeps none.
  CWindowDC dc(this);
  DrawFrame(&dc);
  DrawTitleBar(&dc);
  DrawSysButton(&dc);
  DrawCaption(&dc);
}

void CKxUIMDIChild::OnNcPaint() { PaintNonClient(); }

BOOL CKxUIMDIChild::OnNcActivate(BOOL active) {
  const DWORD style = GetStyle();
  ::SetWindowLongW(m_hWnd, GWL_STYLE, LONG(style & ~WS_THICKFRAME));
  CMDIChildWnd::OnNcActivate(active);
  ::SetWindowLongW(m_hWnd, GWL_STYLE, LONG(style));
  m_bActive = active;
  PaintNonClient();
  if (!::IsZoomed(m_hWnd))
    if (HWND view = ::GetWindow(m_hWnd, GW_CHILD)) {
      ::UpdateWindow(view);
      ::SendMessageW(view, WM_NCPAINT, 1, 0);
    }
  return TRUE;
}

LRESULT CKxUIMDIChild::OnNcHitTest(CPoint point) {
  CalcControls();
  const LRESULT own = SysHitTest(point);
  if (own != HTCAPTION) return own;
  const LRESULT code = Default();
  return code == HTMINBUTTON || code == HTMAXBUTTON || code == HTCLOSE ? HTCAPTION : code;
}

void CKxUIMDIChild::OnNcLButtonDown(UINT hitTest, CPoint) {
  switch (hitTest) {
    case HTSYSMENU: return;  // no system menu opens from the skinned caption
    case HTMINBUTTON:
    case HTMAXBUTTON:
    case HTCLOSE:
      SetCapture();
      m_nCapturedButton = ButtonOfHitCode(LRESULT(hitTest));
      m_sysButtons[m_nCapturedButton].pressed = TRUE;
      PaintNonClient();
      return;
  }
  Default();
}

void CKxUIMDIChild::OnNcLButtonUp(UINT, CPoint) {}

void CKxUIMDIChild::OnMouseMove(UINT, CPoint point) {
  if (::GetCapture() != m_hWnd || m_nCapturedButton < 0) {
    Default();
    return;
  }
  ClientToScreen(&point);
  CalcControls();
  for (KxUISysButton& b : m_sysButtons) b.pressed = b.hover = FALSE;
  m_sysButtons[m_nCapturedButton].pressed = InButton(m_sysButtons[m_nCapturedButton], point, kChildButton);
  PaintNonClient();
}

void CKxUIMDIChild::OnLButtonUp(UINT, CPoint point) {
  if (m_nCapturedButton < 0) {
    Default();
    return;
  }
  ReleaseCapture();
  ClientToScreen(&point);
  CalcControls();
  const int button = m_nCapturedButton;
  const WPARAM command = InButton(m_sysButtons[button], point, kChildButton) ? ButtonCommand(button, m_hWnd) : 0;
  if (IsEnableSysButton(button)) PostMessage(WM_SYSCOMMAND, command, MAKELPARAM(point.x, point.y));
  m_nCapturedButton = m_nHotButton = -1;
  for (KxUISysButton& b : m_sysButtons) b.pressed = b.hover = FALSE;
  PaintNonClient();
}

void CKxUIMDIChild::OnNcMouseMove(UINT, CPoint) {
  TRACKMOUSEEVENT track{sizeof track, TME_NONCLIENT | TME_LEAVE | TME_HOVER, m_hWnd, 1};
  ::TrackMouseEvent(&track);
  Default();
}

void CKxUIMDIChild::OnNcMouseHover(UINT, CPoint point) {
  CalcControls();
  for (KxUISysButton& b : m_sysButtons) b.hover = FALSE;
  m_nHotButton = -1;
  for (int i = 0; i < 3; ++i)
    if (InButton(m_sysButtons[i], point, kChildButton)) m_sysButtons[m_nHotButton = i].hover = TRUE;
  PaintNonClient();
}

void CKxUIMDIChild::OnNcMouseLeave() {
  for (KxUISysButton& b : m_sysButtons) b.hover = FALSE;
  m_nHotButton = -1;
  PaintNonClient();
}

LRESULT CKxUIMDIChild::OnDefDrawSysButton(WPARAM, LPARAM) { return 0; }

void CKxUIMDIChild::LimitWindowSize() {
  CMDIFrameWnd* frame = GetMDIFrame();
  if (!frame) return;
  BOOL maximized = FALSE;
  frame->MDIGetActive(&maximized);
  if (maximized || ::IsZoomed(m_hWnd) || ::IsIconic(m_hWnd)) return;
  HWND client = ::GetParent(m_hWnd);
  CRect area, r;
  ::GetClientRect(client, &area);
  GetWindowRect(r);
  ::MapWindowPoints(nullptr, client, reinterpret_cast<POINT*>(&r), 2);
  CPoint to = r.TopLeft();
  if (to.y < 0) to.y = 0;
  if (to.y > area.bottom - kVisibleEdge) to.y = area.bottom - kVisibleEdge;
  if (r.right < kVisibleEdge) to.x += kVisibleEdge - r.right;
  if (to.x > area.right - kVisibleEdge) to.x = area.right - kVisibleEdge;
  if (to.x != r.left || to.y != r.top) SetWindowPos(nullptr, to.x, to.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CKxUIMDIChild::OnMove(int, int) {
  LimitWindowSize();
  Default();
}

void CKxUIMDIChild::OnSize(UINT, int, int) {
  LimitWindowSize();
  Default();
}

LRESULT CKxUIMDIChild::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (CMDIFrameWnd* frame = GetMDIFrame()) {
    auto* skinned = DYNAMIC_DOWNCAST(CKxUIMDIFrame, frame);
    if (skinned && skinned->MDIGetActive() == this) skinned->GetChildLinker().OnChildMessage(this, message, wParam, lParam);
  }
  if (message == WM_NCLBUTTONDBLCLK && wParam != WPARAM(HTCAPTION) && !m_bmpTitleIcon.m_hObject) return 0;
  return CMDIChildWnd::WindowProc(message, wParam, lParam);
}

// ---- view ----------------------------------------------------------------------------------------

IMPLEMENT_DYNCREATE(CKxUIView, CView)

BEGIN_MESSAGE_MAP(CKxUIView, CView)
  ON_WM_ERASEBKGND()
  ON_WM_NCPAINT()
END_MESSAGE_MAP()

BOOL CKxUIView::OnEraseBkgnd(CDC* dc) {
  CRect r;
  GetClientRect(r);
  dc->FillSolidRect(&r, kWorkspace);
  return TRUE;
}

void CKxUIView::OnNcPaint() { FillWindowRing(this, GetSystemMetrics(SM_CXEDGE), kWorkspace); }
