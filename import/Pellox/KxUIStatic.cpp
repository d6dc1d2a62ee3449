// Statics, group box, progress bar and tool tips (see KxUIStatic.h).
#include "KxUIStatic.h"

#include "KxSkinMenu.h"
#include "KxUIControlHelpers.h"
#include "KxUIFont.h"

namespace {

constexpr COLORREF kText = 0xDCDCDC;
constexpr COLORREF kBack = 0x262626;
constexpr COLORREF kFrame = 0x4E4E4E;

void SetFontOf(CWnd* wnd, int fontType) {
  wnd->SendMessage(WM_SETFONT, WPARAM(CKxUIFont::GetDefaultFont(CKxUIFont::FontType(fontType))->m_hObject), TRUE);
}

}  // namespace

// ---- CKxUITextStatic -----------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CKxUITextStatic, CStatic)
  ON_WM_CREATE()
  ON_WM_CTLCOLOR_REFLECT()
END_MESSAGE_MAP()

CKxUITextStatic::~CKxUITextStatic() {
  if (m_bConnected && m_hWnd && CKxSkinMenuMgr::GetConnectedTextWindow() == m_hWnd)
    CKxSkinMenuMgr::SetConnectedTextWindow(nullptr);
  m_bkBrush.DeleteObject();
  m_painter.UninstallCustomNCPainter();
  if (m_hWnd && ::IsWindow(m_hWnd)) DestroyWindow();
}

BOOL CKxUITextStatic::SetDefaultColor() {
  m_clrText = kText;
  SetBkColor(kBack);
  DWORD first[2] = {0xBABABA, 0x4E4E4E};
  DWORD second[2] = {0x414141, 0x464646};
  m_painter.SetClientEdgeColor(first, second);
  m_painter.SetStaticEdgeColor(0x9C9C9C, 0x484848);
  return TRUE;
}

void CKxUITextStatic::SetUpStatic(int fontType) {
  m_painter.InstallCustomNCPainter(this);  // FALSE when the window has a painter already
  SetDefaultColor();
  SetFontOf(this, fontType);
  CStatic::PreSubclassWindow();
}

void CKxUITextStatic::PreSubclassWindow() { SetUpStatic(CKxUIFont::FONT_DEFAULT); }

int CKxUITextStatic::OnCreate(LPCREATESTRUCTW create) {
  if (CStatic::OnCreate(create) == -1) return -1;
  SetFontOf(this, CKxUIFont::FONT_DEFAULT);
  return 0;
}

COLORREF CKxUITextStatic::SetTextColor(COLORREF color) { return std::exchange(m_clrText, color); }

COLORREF CKxUITextStatic::SetBkColor(COLORREF color) {
  const COLORREF old = std::exchange(m_clrBk, color);
  m_bkBrush.DeleteObject();
  m_bkBrush.CreateSolidBrush(color);
  return old;
}

HBRUSH CKxUITextStatic::CtlColor(CDC* dc, UINT) {
  dc->SetTextColor(m_clrText);
  dc->SetBkMode(TRANSPARENT);
  return HBRUSH(m_bkBrush.m_hObject);
}

void CKxUITextStatic::setConectHwnd() {
  CKxSkinMenuMgr::SetConnectedTextWindow(m_hWnd);
  m_bConnected = 1;
}

// ---- CKxUITitleStatic ----------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CKxUITitleStatic, CKxUITextStatic)
  ON_WM_CREATE()
END_MESSAGE_MAP()

void CKxUITitleStatic::PreSubclassWindow() { SetUpStatic(CKxUIFont::FONT_7); }

int CKxUITitleStatic::OnCreate(LPCREATESTRUCTW create) {
  if (CStatic::OnCreate(create) == -1) return -1;
  SetFontOf(this, CKxUIFont::FONT_7);
  return 0;
}

// ---- CKxUIMultilineTextStatic --------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CKxUIMultilineTextStatic, CKxUITextStatic)
  ON_WM_DRAWITEM_REFLECT()
END_MESSAGE_MAP()

BOOL CKxUIMultilineTextStatic::PreCreateWindow(CREATESTRUCTW& cs) {
  cs.style = (cs.style & ~SS_TYPEMASK) | SS_OWNERDRAW;
  return CKxUITextStatic::PreCreateWindow(cs);
}

void CKxUIMultilineTextStatic::PreSubclassWindow() {
  ModifyStyle(SS_TYPEMASK, SS_OWNERDRAW);
  CKxUITextStatic::PreSubclassWindow();
}

void CKxUIMultilineTextStatic::DrawItem(DRAWITEMSTRUCT* item) {
  CDC* dc = CDC::FromHandle(item->hDC);
  CRect rect(item->rcItem);
  dc->FillRect(&rect, &m_bkBrush);
  dc->SetTextColor(m_clrText);
  dc->SetBkColor(m_clrBk);
  CFont* font = GetFont();
  CFont* oldFont = font ? dc->SelectObject(font) : nullptr;
  CString text;
  GetWindowText(text);
  int top = rect.top - m_nLinePitch;
  for (int start = 0; start <= text.GetLength();) {
    int end = text.Find(u'\n', start);
    if (end < 0) end = text.GetLength();
    const CString piece = text.Mid(start, end - start);
    start = end + 1;
    if (piece.IsEmpty()) continue;  // blank lines take no room
    top += m_nLinePitch;
    CRect line(rect.left, top, rect.right, rect.bottom);
    dc->DrawText(piece, &line, DT_CALCRECT | DT_SINGLELINE | DT_WORDBREAK);
    dc->DrawText(piece, &line, DT_SINGLELINE | DT_WORDBREAK);
  }
  if (oldFont) dc->SelectObject(oldFont);
}

// ---- CKxUIHorizLine ------------------------------------------------------------------------------

void CKxUIHorizLine::Initialize() {
  ModifyStyleEx(0, WS_EX_STATICEDGE | WS_EX_CLIENTEDGE, SWP_FRAMECHANGED);
  CRect rect;
  GetWindowRect(&rect);
  if (CWnd* owner = CWnd::GetSafeOwner(nullptr)) owner->ScreenToClient(&rect);
  SetWindowPos(nullptr, rect.left - 2, rect.top, rect.Width() + 7, 2, SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- CKxUIGroupBox -------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CKxUIGroupBox, CButton)

BEGIN_MESSAGE_MAP(CKxUIGroupBox, CButton)
  ON_WM_PAINT()
END_MESSAGE_MAP()

BOOL CKxUIGroupBox::Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
                           UINT id, CCreateContext* context) {
  return CWnd::Create(className, windowName, style | BS_ICON, rect, parent, id, context);
}

BOOL CKxUIGroupBox::PreCreateWindow(CREATESTRUCTW& cs) {
  cs.style |= BS_ICON;
  return CButton::PreCreateWindow(cs);
}

void CKxUIGroupBox::PreSubclassWindow() {
  CButton::PreSubclassWindow();
  ModifyStyle(0, BS_ICON);
}

void CKxUIGroupBox::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  CFont* oldFont = dc.SelectObject(CKxUIFont::GetDefaultFont(CKxUIFont::FONT_DEFAULT));
  const CString caption = m_strText.IsEmpty() ? CString() : CString(u" ") + m_strText + u" ";
  const CSize size = caption.IsEmpty() ? CSize(0, 0) : dc.GetTextExtent(caption);
  KxFrameRect(&dc, CRect(client.left, client.top + size.cy / 2, client.right, client.bottom), kFrame);
  if (!caption.IsEmpty()) {
    CRect title(client.left + 10, client.top, client.left + 10 + size.cx, client.top + size.cy);
    const int saved = dc.SaveDC();
    dc.IntersectClipRect(&title);
    dc.FillSolidRect(&title, kBack);
    dc.SetTextColor(kText);
    dc.SetBkMode(TRANSPARENT);
    dc.DrawText(caption, &title, DT_SINGLELINE | DT_VCENTER | DT_NOCLIP);
    dc.RestoreDC(saved);
  }
  dc.SelectObject(oldFont);
}

// ---- CKxUIProgressCtrl ---------------------------------------------------------------------------

int CKxUIProgressCtrl::s_frameCounter = 0;
BOOL CKxUIProgressCtrl::s_countingUp = TRUE;

BEGIN_MESSAGE_MAP(CKxUIProgressCtrl, CProgressCtrl)
  ON_WM_ERASEBKGND()
  ON_WM_PAINT()
END_MESSAGE_MAP()

CKxUIProgressCtrl::CKxUIProgressCtrl() { LoadProcesserBmp(); }

CKxUIProgressCtrl::~CKxUIProgressCtrl() {
  m_bitmap.DeleteObject();
  if (m_hWnd && ::IsWindow(m_hWnd)) DestroyWindow();
}

BOOL CKxUIProgressCtrl::PreCreateWindow(CREATESTRUCTW& cs) {
  cs.style &= ~WS_BORDER;
  cs.dwExStyle &= ~(WS_EX_STATICEDGE | WS_EX_WINDOWEDGE);
  return CProgressCtrl::PreCreateWindow(cs);
}

void CKxUIProgressCtrl::PreSubclassWindow() {
  ModifyStyle(WS_BORDER, 0);
  ModifyStyleEx(WS_EX_STATICEDGE | WS_EX_WINDOWEDGE, 0, SWP_FRAMECHANGED);
  CProgressCtrl::PreSubclassWindow();
}

UINT CKxUIProgressCtrl::BitmapIdOf(ProgressState state) {
  if (state == PROGRESS_HEAD) return 607;
  if (state == PROGRESS_FILL) return 608;
  if (state >= 4 && state <= 13) return 644 + (state - 4);
  return 606;
}

void CKxUIProgressCtrl::LoadProcesserBmp() {
  m_bitmap.DeleteObject();
  m_bitmap.LoadBitmap(BitmapIdOf(m_state));
}

void CKxUIProgressCtrl::SetProgressState(ProgressState state) {
  m_state = state;
  LoadProcesserBmp();
}

void CKxUIProgressCtrl::SetLoopState(int frame) {
  if (frame < 0 || frame > 9) return;
  SetProgressState(ProgressState(PROGRESS_LOOP + frame));
}

void CKxUIProgressCtrl::AnimationProgressBar() {
  // Bounces: 0, 1, ..., 9, 8, ..., 1, 0, 0, 1, ...
  if (s_frameCounter > 9) {
    s_countingUp = FALSE;
    s_frameCounter = 8;
  } else if (s_frameCounter < 0) {
    s_countingUp = TRUE;
    s_frameCounter = 0;
  }
  SetLoopState(s_frameCounter);
  s_frameCounter += s_countingUp ? 1 : -1;
  Invalidate(TRUE);
}

void CKxUIProgressCtrl::OnPaint() {
  CPaintDC dc(this);
  CDC memory;
  if (!memory.CreateCompatibleDC(&dc)) return;
  CBitmap* old = m_bitmap.m_hObject ? memory.SelectObject(&m_bitmap) : nullptr;
  CRect rect;
  GetClientRect(&rect);
  dc.Draw3dRect(&rect, 0x141414, 0x404040);
  rect.DeflateRect(1, 1);
  dc.Draw3dRect(&rect, 0, 0);
  rect.DeflateRect(1, 1);
  int lower = 0, upper = 0;
  GetRange(lower, upper);
  if (upper > lower && m_bitmap.m_hObject) {
    const int w = rect.Width(), h = rect.Height();
    const int filled = int(int64_t(w) * (GetPos() - lower) / (upper - lower));
    dc.SetStretchBltMode(COLORONCOLOR);
    auto column = [&](int x, int width, int sx, int sw) {
      if (width > 0) dc.StretchBlt(x, rect.top, width, h, &memory, sx, 0, sw, 6, SRCCOPY);
    };
    if (m_state == PROGRESS_HEAD) {
      int d = filled - w / 10;
      if (d > 0) column(rect.left, d++, 14, 1);
      column(d, w / 10, 0, 14);
      column(filled + 1, w - filled, 14, 1);
    } else {
      column(rect.left, filled, 0, 1);
      column(rect.left + filled, w - filled, 1, 1);
    }
  }
  if (old) memory.SelectObject(old);
}

// ---- CKxUIToolTipCtrl ----------------------------------------------------------------------------

std::map<CWnd*, CKxUIToolTipCtrl*> CKxUIToolTipCtrl::m_WndMap;
CCriticalSection CKxUIToolTipCtrl::m_criticalWndMap;
int CKxUIToolTipCtrl::m_bToolTipMode = 0;

BEGIN_MESSAGE_MAP(CKxUIToolTipCtrl, CToolTipCtrl)
  ON_WM_DESTROY()
END_MESSAGE_MAP()

CKxUIToolTipCtrl::~CKxUIToolTipCtrl() {
  UninstallToolTipCtrl();
  if (m_hWnd && ::IsWindow(m_hWnd)) DestroyWindow();
}

BOOL CKxUIToolTipCtrl::Create(CWnd* owner, DWORD style) {
  const BOOL created = CToolTipCtrl::Create(owner, style);
  if (created && owner) InstallToolTipCtrl(owner);
  return created;
}

BOOL CKxUIToolTipCtrl::InstallToolTipCtrl(CWnd* owner) {
  if (!owner) return FALSE;
  CSingleLock lock(&m_criticalWndMap, TRUE);
  if (!m_WndMap.emplace(owner, this).second) return FALSE;
  m_pOwner = owner;
  return TRUE;
}

BOOL CKxUIToolTipCtrl::UninstallToolTipCtrl() {
  BOOL removed = FALSE;
  {
    CSingleLock lock(&m_criticalWndMap, TRUE);
    auto it = m_WndMap.find(m_pOwner);
    if (m_pOwner && it != m_WndMap.end() && it->second == this) {
      m_WndMap.erase(it);
      removed = TRUE;
    }
  }
  m_pOwner = nullptr;
  return removed;
}

BOOL CKxUIToolTipCtrl::FindToolTipCtrl(CWnd* owner, CKxUIToolTipCtrl*& found) {
  CSingleLock lock(&m_criticalWndMap, TRUE);
  auto it = m_WndMap.find(owner);
  if (it == m_WndMap.end()) return FALSE;
  found = it->second;
  return TRUE;
}

void CKxUIToolTipCtrl::OnDestroy() {
  CToolTipCtrl::OnDestroy();
  UninstallToolTipCtrl();
}

void CKxUIToolTipCtrl::RelayEvent(MSG* msg) {
  SendMessage(TTM_ACTIVATE, m_bToolTipMode != 0);
  SendMessage(TTM_RELAYEVENT, 0, LPARAM(msg));
}

// ---- CKxUIToolTip --------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CKxUIToolTip, CToolTipCtrl)
  ON_WM_PAINT()
END_MESSAGE_MAP()

CKxUIToolTip::~CKxUIToolTip() {
  if (m_hWnd && ::IsWindow(m_hWnd)) DestroyWindow();
}

BOOL CKxUIToolTip::Create(CWnd* owner, DWORD style) {
  m_pOwner = owner;
  return CToolTipCtrl::Create(owner, style & ~WS_BORDER);
}

BOOL CKxUIToolTip::CreateEx(CWnd* owner, DWORD style, DWORD exStyle) {
  m_pOwner = owner;
  return CWnd::CreateEx(exStyle, TOOLTIPS_CLASSW, nullptr, WS_POPUP | style, 0, 0, 0, 0,
                        owner ? owner->GetSafeHwnd() : nullptr, nullptr);
}

BOOL CKxUIToolTip::AddTool(CWnd* wnd, LPCWSTR text, const RECT* rect, UINT id) {
  m_strText = text ? text : u"";
  return CToolTipCtrl::AddTool(wnd, text, rect, id);
}

void CKxUIToolTip::OnPaint() {
  CPaintDC dc(this);
  CRect rect;
  GetClientRect(&rect);
  dc.FillSolidRect(&rect, 0xB4B4B4);
  KxFrameRect(&dc, rect, 0xDCDCDC);
  rect.DeflateRect(3, 3);
  CString text = m_strText;
  if (text.IsEmpty() && m_pOwner) GetText(text, m_pOwner, 0);
  if (text.IsEmpty()) return;
  CFont* font = GetFont();
  CFont* oldFont = font ? dc.SelectObject(font) : nullptr;
  dc.SetTextColor(0x151515);
  dc.SetBkMode(TRANSPARENT);
  const bool multiLine = text.Find(u'\n') >= 0 || text.Find(u'\r') >= 0;
  dc.DrawText(text, &rect, multiLine ? DT_NOPREFIX | DT_NOCLIP | DT_VCENTER
                                     : DT_NOPREFIX | DT_NOCLIP | DT_SINGLELINE | DT_VCENTER | DT_CENTER);
  if (oldFont) dc.SelectObject(oldFont);
}
