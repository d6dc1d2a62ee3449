// The skinned scroll-bar control and its arrow buttons (see KxUIScrollBar.h).
#include "KxUIScrollBar.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kThickness = 18;
constexpr int kArrowOverlap = 17;  // the track starts and ends one pixel inside the arrows
constexpr int kMinThumb = 14;
constexpr UINT_PTR kRepeatTimer = 1;
constexpr UINT_PTR kBarHoverTimer = 1001;
constexpr UINT_PTR kButtonHoverTimer = 321;

KxRepeatTimers defaultTimers;
KxRepeatTimers* timers = &defaultTimers;

// A local loop's next message; false on WM_QUIT, which is posted again for the program's own loop.
bool NextMessage(MSG* msg) {
  if (GetMessageW(msg, nullptr, 0, 0)) return true;
  PostQuitMessage(int(msg->wParam));
  return false;
}

}  // namespace

KxRepeatTimers* KxSetRepeatTimers(KxRepeatTimers* replacement) {
  KxRepeatTimers* previous = timers == &defaultTimers ? nullptr : timers;
  timers = replacement ? replacement : &defaultTimers;
  return previous;
}

// ---- CKxUIScrlButton -----------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CKxUIScrlButton, CWnd)

BEGIN_MESSAGE_MAP(CKxUIScrlButton, CWnd)
  ON_WM_ERASEBKGND()
  ON_WM_LBUTTONDOWN()
  ON_WM_LBUTTONDBLCLK()
  ON_WM_MOUSEMOVE()
  ON_WM_MOUSELEAVE()
  ON_WM_MOUSEHOVER()
  ON_WM_TIMER()
END_MESSAGE_MAP()

CKxUIScrlButton::~CKxUIScrlButton() {
  if (m_hWnd && ::IsWindow(m_hWnd)) DestroyWindow();
}

BOOL CKxUIScrlButton::Create(const RECT& rect, CWnd* bar, UINT id, BOOL vertical, int imageBase) {
  m_bVertical = vertical;
  m_nImageBase = imageBase;
  return CWnd::Create(nullptr, u"DudoScrollButton", WS_CHILD | WS_VISIBLE, rect, bar, id);
}

BOOL CKxUIScrlButton::OnEraseBkgnd(CDC* dc) {
  int state = KX_DRAW_NORMAL;
  if (!IsWindowEnabled()) state = KX_DRAW_DISABLED;
  else if (m_bButtonDown && m_bInside) state = KX_DRAW_PRESSED;
  else if (m_bHovered) state = KX_DRAW_HOVER;
  LoadSkinImages();
  CBitmap* image = &(m_bVertical ? VScrollBarParts : HScrollBarParts)[m_nImageBase * 4 + state];
  CDC memory;
  if (!image->m_hObject || !memory.CreateCompatibleDC(dc)) return CWnd::OnEraseBkgnd(dc);
  CBitmap* old = memory.SelectObject(image);
  dc->BitBlt(0, 0, kThickness, kThickness, &memory, 0, 0, SRCCOPY);
  memory.SelectObject(old);
  return TRUE;
}

LRESULT CKxUIScrlButton::Step(DWORD step) {
  CWnd* bar = GetParent();
  if (!bar) return 0;
  NMKXSCROLLSTEP record{{m_hWnd, UINT_PTR(GetDlgCtrlID()), 1}, step};
  return bar->SendMessage(WM_NOTIFY, WPARAM(GetDlgCtrlID()), LPARAM(&record));
}

void CKxUIScrlButton::SetPressed(BOOL pressed) {
  if (m_bPressed == pressed) return;
  m_bPressed = pressed;
  Invalidate(TRUE);
}

void CKxUIScrlButton::OnLButtonDown(UINT, CPoint point) {
  if (m_bDropDown) {
    CRect client;
    GetClientRect(client);
    if (!client.PtInRect(point)) return;
    m_bInside = TRUE;
  }
  SetPressed(TRUE);
  if (!GetParent() || !Step(1)) return;
  m_bButtonDown = TRUE;
  AutoRepeat();
}

void CKxUIScrlButton::AutoRepeat() {
  if (!m_bDropDown) {
    if (::GetCapture()) return;
    SetCapture();
  }
  bool running = true;
  timers->Start(m_hWnd, kRepeatTimer, 150);
  for (MSG msg; NextMessage(&msg);) {
    if (!m_bDropDown && ::GetCapture() != m_hWnd) break;
    if (msg.message == WM_TIMER && msg.hwnd == m_hWnd && msg.wParam == kRepeatTimer) {
      if (running && !Step(1)) break;
      continue;
    }
    if (msg.message == WM_MOUSEMOVE || msg.message == WM_LBUTTONUP) {
      POINT cursor;
      ::GetCursorPos(&cursor);
      CRect window;
      GetWindowRect(window);
      if (window.PtInRect(cursor)) {
        if (!running) timers->Start(m_hWnd, kRepeatTimer, 200);
        running = true;
        m_bInside = m_bHovered = TRUE;
        SetPressed(TRUE);
      } else {
        if (running) timers->Stop(m_hWnd, kRepeatTimer);
        running = false;
        m_bInside = FALSE;
        SetPressed(FALSE);
      }
      if (msg.message == WM_LBUTTONUP) {
        m_bButtonDown = FALSE;
        break;
      }
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (!m_bDropDown && ::GetCapture() == m_hWnd) ReleaseCapture();
  timers->Stop(m_hWnd, kRepeatTimer);
  m_bButtonDown = FALSE;
  Step(0);
  SetPressed(FALSE);
}

void CKxUIScrlButton::OnMouseMove(UINT, CPoint point) {
  if (m_bHovered) return;
  SendMessage(WM_MOUSEHOVER, 0, MAKELPARAM(point.x, point.y));
  timers->Start(m_hWnd, kButtonHoverTimer, 100);
}

void CKxUIScrlButton::OnMouseHover(UINT, CPoint) {
  m_bHovered = m_bInside = TRUE;
  Invalidate(TRUE);
}

void CKxUIScrlButton::OnMouseLeave() {
  m_bHovered = m_bInside = FALSE;
  Invalidate(TRUE);
}

void CKxUIScrlButton::OnTimer(UINT_PTR id) {
  if (id != kButtonHoverTimer) return;
  POINT cursor;
  ::GetCursorPos(&cursor);
  CRect window;
  GetWindowRect(window);
  if (window.PtInRect(cursor)) return;
  timers->Stop(m_hWnd, kButtonHoverTimer);
  PostMessage(WM_MOUSELEAVE);
}

// ---- CKxUIScrollBar ------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CKxUIScrollBar, CWnd)

BEGIN_MESSAGE_MAP(CKxUIScrollBar, CWnd)
  ON_WM_ERASEBKGND()
  ON_WM_PAINT()
  ON_WM_LBUTTONDOWN()
  ON_WM_CREATE()
  ON_WM_LBUTTONDBLCLK()
  ON_WM_WINDOWPOSCHANGED()
  ON_WM_MOUSEMOVE()
  ON_WM_MOUSELEAVE()
  ON_WM_TIMER()
END_MESSAGE_MAP()

CKxUIScrollBar::~CKxUIScrollBar() {
  if (m_hWnd && ::IsWindow(m_hWnd)) DestroyWindow();
}

BOOL CKxUIScrollBar::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  m_dwStyle = style;
  CRect r = rect;
  const bool vertical = style & SBS_VERT;
  if (style & SBS_BOTTOMALIGN) {
    if (vertical) r.left = r.right - kThickness;
    else r.top = r.bottom - kThickness;
  } else if (style & SBS_TOPALIGN) {
    if (vertical) r.right = r.left + kThickness;
    else r.bottom = r.top + kThickness;
  }
  m_nMin = m_nMax = m_nPos = 0;
  m_nPage = 1;
  m_bHoverTimer = FALSE;
  m_nEnableState = 0;
  return CWnd::Create(nullptr, u"DudoScrollBar", style, r, parent, id);
}

BOOL CKxUIScrollBar::SubclassDlgItem(UINT id, CWnd* parent) {
  HWND old = parent ? ::GetDlgItem(parent->m_hWnd, int(id)) : nullptr;
  if (!old) return FALSE;
  CRect r;
  ::GetWindowRect(old, r);
  parent->ScreenToClient(r);
  if (!Create(DWORD(::GetWindowLongW(old, GWL_STYLE)), r, parent, id)) return FALSE;
  ::SetWindowPos(m_hWnd, old, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  UpdateWindow();
  ::DestroyWindow(old);
  return TRUE;
}

void CKxUIScrollBar::SetDropDownMode() {
  m_bDropDown = TRUE;
  m_btnUp.SetDropDownMode();
  m_btnDown.SetDropDownMode();
}

int CKxUIScrollBar::GetScrollLimit() const {
  const int page = m_nPage < 2 ? 1 : int(m_nPage);
  return std::max(0, m_nMax - (page - 1));
}

void CKxUIScrollBar::GetScrollRange(int* minPos, int* maxPos) const {
  if (minPos) *minPos = m_nMin;
  if (maxPos) *maxPos = m_nMax;
}

BOOL CKxUIScrollBar::GetScrollInfo(SCROLLINFO* info, UINT mask) {
  if (!info) return FALSE;
  if (mask & SIF_PAGE) info->nPage = m_nPage;
  if (mask & SIF_POS) info->nPos = m_nPos;
  if (mask & SIF_RANGE) info->nMin = m_nMin, info->nMax = m_nMax;
  if (mask & SIF_TRACKPOS) info->nTrackPos = m_nTrackPos;
  info->fMask = mask;
  return TRUE;
}

void CKxUIScrollBar::ResetBarPosition() {
  if (!m_bTracking) m_nCacheX = m_nCacheY = -1;
}

BOOL CKxUIScrollBar::SetScrollInfo(SCROLLINFO* info, BOOL redraw) {
  if (!info) return FALSE;
  if (info->fMask & SIF_PAGE) m_nPage = info->nPage;
  if (info->fMask & SIF_POS) m_nPos = info->nPos;
  if (info->fMask & SIF_RANGE) m_nMin = info->nMin, m_nMax = info->nMax;
  if (info->fMask & (SIF_RANGE | SIF_PAGE)) MakePositionBarBitmap();
  ResetBarPosition();
  if (redraw && m_hWnd) InvalidateTrack();
  return TRUE;
}

int CKxUIScrollBar::SetScrollPos(int pos, BOOL redraw) {
  const int previous = m_nPos;
  pos = std::clamp(pos, m_nMin, std::max(m_nMin, GetScrollLimit()));
  if (pos != m_nPos) {
    m_nPos = pos;
    ResetBarPosition();
  }
  if (redraw && m_hWnd) InvalidateTrack();
  return previous;
}

void CKxUIScrollBar::SetScrollRange(int minPos, int maxPos, BOOL redraw) {
  if (minPos == m_nMin && maxPos == m_nMax) return;
  m_nMin = minPos;
  m_nMax = maxPos;
  m_nPos = std::min(std::max(m_nPos, m_nMin), GetScrollLimit());
  MakePositionBarBitmap();
  ResetBarPosition();
  if (redraw && m_hWnd) InvalidateTrack();
}

BOOL CKxUIScrollBar::SetScrollSizes(int total, int page, int pos, int) {
  SCROLLINFO info{sizeof info, SIF_ALL, 0, total - 1, UINT(page), pos};
  return SetScrollInfo(&info, TRUE);
}

BOOL CKxUIScrollBar::EnableScrollBar(UINT state) {
  if (state == m_nEnableState) return FALSE;
  m_nEnableState = state;
  if (m_btnDown.m_hWnd) m_btnDown.EnableWindow(state != 2 && state != 3);
  if (m_btnUp.m_hWnd) m_btnUp.EnableWindow(state != 1 && state != 3);
  if (m_hWnd) InvalidateTrack();
  return TRUE;
}

void CKxUIScrollBar::ShowScrollBar(BOOL show) {
  if (m_hWnd) ShowWindow(show ? SW_SHOW : SW_HIDE);
}

void CKxUIScrollBar::Layout() {
  CRect client;
  GetClientRect(client);
  m_rcTrack = client;
  if (IsVScroll()) m_rcTrack.DeflateRect(0, kArrowOverlap);
  else m_rcTrack.DeflateRect(kArrowOverlap, 0);
  if (m_btnDown.m_hWnd) {
    const CRect down = IsVScroll() ? CRect(0, client.bottom - kThickness, client.right, client.bottom)
                                   : CRect(client.right - kThickness, 0, client.right, client.bottom);
    m_btnDown.MoveWindow(down.left, down.top, down.Width(), down.Height());
  }
  if (m_hWnd) InvalidateTrack();
}

void CKxUIScrollBar::MoveScrollBar(const CRect& rect) {
  MoveWindow(rect.left, rect.top, rect.Width(), rect.Height(), TRUE);
  Layout();
}

BOOL CKxUIScrollBar::CreateButton() {
  CRect client;
  GetClientRect(client);
  const CRect down = IsVScroll() ? CRect(0, client.bottom - kThickness, client.right, client.bottom)
                                 : CRect(client.right - kThickness, 0, client.right, client.bottom);
  return m_btnUp.Create(CRect(0, 0, kThickness, kThickness), this, kUpButtonId, IsVScroll(), 0) &&
         m_btnDown.Create(down, this, kDownButtonId, IsVScroll(), 5);
}

int CKxUIScrollBar::CalcBarSize(int minPos, int maxPos, UINT page, int trackLength) {
  if (page == 1) return 20;
  const long long range = (long long)maxPos - minPos + 1;
  if (range <= 0) return std::max(trackLength, 0);  // an empty or reversed range: the whole track
  int length = int(double(page) / double(range) * trackLength);
  length = std::min(length, trackLength);
  return std::max(length, kMinThumb);
}

BOOL CKxUIScrollBar::MakePositionBarBitmap() {
  if (!m_hWnd) return TRUE;
  const int trackLength = IsVScroll() ? m_rcTrack.Height() : m_rcTrack.Width();
  m_nThumbLength = CalcBarSize(m_nMin, m_nMax, m_nPage, trackLength);
  CClientDC dc(this);
  for (int state = KX_DRAW_HOVER; state <= KX_DRAW_NORMAL; ++state) {
    CBitmap& image = m_bmpThumb[state];
    image.DeleteObject();
    const int w = IsVScroll() ? kThickness : m_nThumbLength, h = IsVScroll() ? m_nThumbLength : kThickness;
    if (w <= 0 || h <= 0 || !image.CreateCompatibleBitmap(&dc, w, h)) return FALSE;
    CDC memory;
    memory.CreateCompatibleDC(&dc);
    CBitmap* old = memory.SelectObject(&image);
    DrawPositionBarImage(&memory, state);
    memory.SelectObject(old);
  }
  return TRUE;
}

void CKxUIScrollBar::DrawPositionBarImage(CDC* dc, int state) {
  LoadSkinImages();
  CBitmap* set = IsVScroll() ? VScrollBarParts : HScrollBarParts;
  CDC source;
  source.CreateCompatibleDC(dc);
  // Blits a part of the set at `at` along the bar, at its own size; the part's length along the bar.
  auto blit = [&](int part, int at) {
    CBitmap& image = set[ScrollBarPartIndex(part, state)];
    BITMAP bm{};
    if (!image.m_hObject || !image.GetBitmap(&bm)) return 0;
    CBitmap* old = source.SelectObject(&image);
    if (IsVScroll()) dc->BitBlt(0, at, bm.bmWidth, bm.bmHeight, &source, 0, 0, SRCCOPY);
    else dc->BitBlt(at, 0, bm.bmWidth, bm.bmHeight, &source, 0, 0, SRCCOPY);
    source.SelectObject(old);
    return int(IsVScroll() ? bm.bmHeight : bm.bmWidth);
  };
  auto length = [&](int part) {
    BITMAP bm{};
    CBitmap& image = set[ScrollBarPartIndex(part, state)];
    return image.m_hObject && image.GetBitmap(&bm) ? int(IsVScroll() ? bm.bmHeight : bm.bmWidth) : 0;
  };
  for (int at = 0, step = length(2); step > 0 && at < m_nThumbLength; at += step) blit(2, at);
  if (const int grip = length(3); grip && grip < m_nThumbLength) blit(3, (m_nThumbLength - grip) / 2);
  blit(1, 0);
  blit(4, m_nThumbLength - length(4));
}

void CKxUIScrollBar::SetCachedThumb(int at) {
  if (IsVScroll()) m_nCacheY = at, m_nCacheX = 0;
  else m_nCacheX = at, m_nCacheY = 0;
}

int CKxUIScrollBar::CalcBarPosition() {
  const int range = GetScrollLimit() - m_nMin;
  if (range <= 0) return TrackStart();
  if (CachedThumb() != -1) return CachedThumb();
  const int span = TrackEnd() - m_nThumbLength - TrackStart();
  const int p = TrackStart() + int(double(span) / range * (m_nPos - m_nMin) + 0.5);
  if (m_nPos < m_nMin || p < TrackStart()) return TrackStart();
  if (m_nPos >= GetScrollLimit() || p + m_nThumbLength > TrackEnd()) return TrackEnd() - m_nThumbLength + 1;
  return p;
}

CRect CKxUIScrollBar::GetBarRect() {
  BITMAP bm{};
  if (!m_bmpThumb[KX_DRAW_HOVER].m_hObject || !m_bmpThumb[KX_DRAW_HOVER].GetBitmap(&bm)) return CRect();
  const int at = CalcBarPosition();
  return IsVScroll() ? CRect(0, at, bm.bmWidth, at + bm.bmHeight) : CRect(at, 0, at + bm.bmWidth, bm.bmHeight);
}

CKxUIScrollBar::HitState CKxUIScrollBar::HitTest(POINT client) {
  if (!m_rcTrack.PtInRect(client)) return HIT_NONE;
  const CRect thumb = GetBarRect();
  if (thumb.PtInRect(client)) return HIT_THUMB;
  const int at = Along(client);
  if (at < (IsVScroll() ? thumb.top : thumb.left)) return HIT_BEFORE;
  if (at >= (IsVScroll() ? thumb.bottom : thumb.right)) return HIT_AFTER;
  return HIT_NONE;
}

POINT CKxUIScrollBar::CursorInClient() const {
  POINT cursor;
  ::GetCursorPos(&cursor);
  ::ScreenToClient(m_hWnd, &cursor);
  return cursor;
}

void CKxUIScrollBar::PostMessageToParent(int code, int pos) {
  if (HWND parent = ::GetParent(m_hWnd))
    ::PostMessageW(parent, IsVScroll() ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, pos), LPARAM(m_hWnd));
}

void CKxUIScrollBar::OffsetPos(int code, int delta) {
  const int limit = GetScrollLimit();
  if (limit < m_nMin) return;
  PostMessageToParent(code, std::clamp(m_nPos + delta, m_nMin, limit));
}

BOOL CKxUIScrollBar::PageScroll(HitState state) {
  if (state == HIT_AFTER) OffsetPos(SB_PAGEDOWN, int(m_nPage));
  else if (state == HIT_BEFORE) OffsetPos(SB_PAGEUP, -int(m_nPage));
  else return FALSE;
  return TRUE;
}

BOOL CKxUIScrollBar::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
  const UINT id = UINT(wParam);
  if (id != kDownButtonId && id != kUpButtonId) return CWnd::OnNotify(wParam, lParam, result);
  const auto* record = reinterpret_cast<const NMKXSCROLLSTEP*>(lParam);
  if (record->step) OffsetPos(id == kDownButtonId ? SB_LINEDOWN : SB_LINEUP, id == kDownButtonId ? 1 : -1);
  else PostMessageToParent(SB_ENDSCROLL, m_nPos);
  *result = 1;
  return TRUE;
}

int CKxUIScrollBar::OnCreate(LPCREATESTRUCTW create) {
  if (CWnd::OnCreate(create) == -1) return -1;
  CRect client;
  GetClientRect(client);
  m_rcTrack = client;
  if (IsVScroll()) m_rcTrack.DeflateRect(0, kArrowOverlap);
  else m_rcTrack.DeflateRect(kArrowOverlap, 0);
  if (!CreateButton() || !MakePositionBarBitmap()) return -1;
  return 0;
}

void CKxUIScrollBar::OnWindowPosChanged(WINDOWPOS* pos) {
  CWnd::OnWindowPosChanged(pos);
  Layout();  // the new rectangle is the window's already
}

BOOL CKxUIScrollBar::OnEraseBkgnd(CDC* dc) {
  dc->FillSolidRect(m_rcTrack, RGB(115, 115, 115));
  CBrush black(RGB(0, 0, 0));
  dc->FrameRect(m_rcTrack, &black);
  return TRUE;
}

void CKxUIScrollBar::OnPaint() {
  CPaintDC dc(this);
  if (m_nEnableState == 3) return;
  LoadSkinImages();
  CBitmap& track = (IsVScroll() ? VScrollBarParts : HScrollBarParts)[ScrollBarPartIndex(6, KX_DRAW_NORMAL)];
  CDC memory;
  memory.CreateCompatibleDC(&dc);
  BITMAP bm{};
  if (track.m_hObject && track.GetBitmap(&bm)) {
    CBitmap* old = memory.SelectObject(&track);
    dc.SetStretchBltMode(COLORONCOLOR);
    dc.StretchBlt(m_rcTrack.left, m_rcTrack.top, m_rcTrack.Width(), m_rcTrack.Height(), &memory, 0, 0, bm.bmWidth,
                  bm.bmHeight, SRCCOPY);
    memory.SelectObject(old);
  }
  const int state = m_bOnThumb && m_bButtonDown ? KX_DRAW_PRESSED : (m_bHover || m_bButtonDown) ? KX_DRAW_HOVER : KX_DRAW_NORMAL;
  const CRect thumb = GetBarRect();
  if (m_bmpThumb[state].m_hObject && !thumb.IsRectEmpty()) {
    CBitmap* old = memory.SelectObject(&m_bmpThumb[state]);
    dc.BitBlt(thumb.left, thumb.top, thumb.Width(), thumb.Height(), &memory, 0, 0, SRCCOPY);
    memory.SelectObject(old);
  }
  if (IsVScroll() && m_btnUp.m_hWnd && m_btnDown.m_hWnd) {
    const BOOL up = thumb.top != kArrowOverlap, down = thumb.bottom < m_rcTrack.bottom - 1;
    if (m_btnUp.IsWindowEnabled() != up) m_btnUp.EnableWindow(up), m_btnUp.Invalidate(TRUE);
    if (m_btnDown.IsWindowEnabled() != down) m_btnDown.EnableWindow(down), m_btnDown.Invalidate(TRUE);
  }
}

void CKxUIScrollBar::OnLButtonDownButton(CPoint point) {
  for (CKxUIScrlButton* button : {&m_btnUp, &m_btnDown}) {
    if (!button->m_hWnd) continue;
    POINT p = point;
    ClientToScreen(&p);
    button->ScreenToClient(&p);
    button->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
  }
}

void CKxUIScrollBar::OnLButtonDown(UINT, CPoint point) {
  if (m_nEnableState == 3) return;
  switch (HitTest(point)) {
    case HIT_THUMB:
      m_bOnThumb = TRUE;
      if (!m_bButtonDown) {
        m_bButtonDown = TRUE;
        InvalidateTrack();
      }
      TrackBar(point);
      return;
    case HIT_BEFORE:
    case HIT_AFTER:
      DoPageScroll(point);
      return;
    default:
      if (m_bDropDown) OnLButtonDownButton(point);
      Default();
  }
}

void CKxUIScrollBar::DoPageScroll(CPoint point) {
  if (!m_bDropDown) {
    if (::GetCapture()) return;
    SetCapture();
  }
  const HitState area = HitTest(point);
  PageScroll(area);
  bool running = true;
  timers->Start(m_hWnd, kRepeatTimer, 150);
  for (MSG msg; NextMessage(&msg);) {
    if (!m_bDropDown && ::GetCapture() != m_hWnd) break;
    if (msg.message == WM_TIMER && msg.hwnd == m_hWnd && msg.wParam == kRepeatTimer) {
      if (!running) continue;
      if (HitTest(CursorInClient()) == area) {
        PageScroll(area);
      } else {
        timers->Stop(m_hWnd, kRepeatTimer);
        running = false;
      }
      continue;
    }
    if (msg.message == WM_MOUSEMOVE || msg.message == WM_LBUTTONUP) {
      if (HitTest(CursorInClient()) == area) {
        if (!running) timers->Start(m_hWnd, kRepeatTimer, 200);
        running = true;
      } else if (running) {
        timers->Stop(m_hWnd, kRepeatTimer);
        running = false;
      }
      if (msg.message == WM_LBUTTONUP) break;
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (!m_bDropDown && ::GetCapture() == m_hWnd) ReleaseCapture();
  timers->Stop(m_hWnd, kRepeatTimer);
  PostMessageToParent(SB_ENDSCROLL, m_nPos);
}

BOOL CKxUIScrollBar::TrackBar(CPoint point) {
  if (!m_bDropDown) {
    if (::GetCapture()) return FALSE;
    SetCapture();
  }
  if (CachedThumb() == -1) SetCachedThumb(CalcBarPosition());
  const int offset = Along(point) - CachedThumb();
  if (IsVScroll()) m_nOffsetY = offset, m_nOffsetX = 0;
  else m_nOffsetX = offset, m_nOffsetY = 0;
  const int startPos = m_nPos;
  CRect bounds;
  GetWindowRect(bounds);
  bounds.InflateRect(30, 30);
  bool outside = false;
  POINT last = point;
  ClientToScreen(&last);
  // The thumb's place for a cursor (client coordinates), kept within the track.
  auto thumbFor = [&](POINT client) {
    return std::clamp(Along(client) - offset, TrackStart(), std::max(TrackStart(), TrackEnd() - m_nThumbLength));
  };
  for (MSG msg; NextMessage(&msg);) {
    if (!m_bDropDown && ::GetCapture() != m_hWnd) break;
    if (msg.message != WM_MOUSEMOVE && msg.message != WM_LBUTTONUP) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
      continue;
    }
    POINT c;
    ::GetCursorPos(&c);
    POINT client = c;
    ScreenToClient(&client);
    if (bounds.PtInRect(c)) {
      if (c.x != last.x || c.y != last.y) {
        bool waiting = false;
        if (CachedThumb() == -1 && !outside) {
          SetCachedThumb(thumbFor(client));
        } else if (outside) {
          // Back from outside: the drag resumes once the pointer is level with where the thumb can be.
          const int at = Along(client);
          waiting = at < TrackStart() + offset || at > TrackEnd() + offset - m_nThumbLength;
          if (!waiting) {
            outside = false;
            SetCachedThumb(thumbFor(client));
          }
        } else {
          const int moved = std::clamp(CachedThumb() + Along(c) - Along(last), TrackStart(),
                                       std::max(TrackStart(), TrackEnd() - m_nThumbLength));
          if (moved != CachedThumb()) {
            SetCachedThumb(moved);
            InvalidateTrack();
          }
        }
        if (!waiting) {
          MoveScrollPos(c);
          m_bTracking = TRUE;
        }
        last = c;
      }
    } else {
      // Too far from the bar: the thumb snaps back to where the drag began.
      outside = true;
      m_bTracking = FALSE;
      m_nCacheX = m_nCacheY = -1;
      if (IsValidPos(startPos)) PostMessageToParent(SB_THUMBTRACK, startPos);
      InvalidateTrack();
      last = c;
    }
    const BOOL onThumb = GetBarRect().PtInRect(client);
    if (onThumb != m_bOnThumb || onThumb != m_bHover) {
      m_bOnThumb = m_bHover = onThumb;
      InvalidateTrack();
    }
    if (msg.message == WM_LBUTTONUP) {
      m_bButtonDown = FALSE;
      InvalidateTrack();
      break;
    }
  }
  if (!m_bDropDown && ::GetCapture() == m_hWnd) ReleaseCapture();
  m_bTracking = FALSE;
  if (m_nPos != startPos) PostMessageToParent(SB_THUMBPOSITION, m_nPos);
  PostMessageToParent(SB_ENDSCROLL, m_nPos);
  AdjustBarPosition(m_nPos);
  return TRUE;
}

void CKxUIScrollBar::MoveScrollPos(POINT screen) {
  const int range = GetScrollLimit() - m_nMin;
  if (range <= 0) return;
  POINT client = screen;
  ScreenToClient(&client);
  const int at = Along(client), span = TrackEnd() - m_nThumbLength - TrackStart();
  int pos;
  if (at < TrackStart()) pos = m_nMin;
  else if (at > TrackEnd()) pos = GetScrollLimit();
  else if (span <= 0) pos = m_nMin;
  else pos = int(std::lround((CachedThumb() - TrackStart()) / (double(span) / range))) + m_nMin;
  pos = std::clamp(pos, m_nMin, GetScrollLimit());
  if (pos == m_nPos) return;
  m_nTrackPos = pos;
  PostMessageToParent(SB_THUMBTRACK, pos);
}

void CKxUIScrollBar::AdjustBarPosition(int pos) {
  const int before = CachedThumb();
  if (pos == 0) SetCachedThumb(TrackStart());
  else if (pos == GetScrollLimit() - m_nMin) SetCachedThumb(TrackEnd() - m_nThumbLength);
  if (CachedThumb() != before) InvalidateTrack();
}

void CKxUIScrollBar::OnMouseMove(UINT, CPoint point) {
  if (!m_bDropDown || m_nEnableState == 3) return;  // swallowed
  for (CKxUIScrlButton* button : {&m_btnUp, &m_btnDown}) {
    if (!button->m_hWnd) continue;
    POINT p = point;
    ClientToScreen(&p);
    CRect window;
    button->GetWindowRect(window);
    if (!window.PtInRect(p)) continue;
    button->ScreenToClient(&p);
    button->SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(p.x, p.y));
  }
  if (GetBarRect().PtInRect(point) && !m_bHoverTimer) {
    if (!m_bHover) InvalidateTrack();
    m_bHover = TRUE;
    timers->Start(m_hWnd, kBarHoverTimer, 100);
    m_bHoverTimer = TRUE;
  }
  Default();
}

void CKxUIScrollBar::OnMouseLeave() {
  if (m_bHover) InvalidateTrack();
  m_bHover = FALSE;
  m_bHoverTimer = FALSE;
}

void CKxUIScrollBar::OnTimer(UINT_PTR id) {
  if (id != kBarHoverTimer) return;
  if (GetBarRect().PtInRect(CursorInClient())) return;
  m_bHoverTimer = FALSE;
  timers->Stop(m_hWnd, kBarHoverTimer);
  PostMessage(WM_MOUSELEAVE);
}
