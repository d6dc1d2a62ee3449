// One skinned scroll bar in a window's non-client area (see KxAPIHookHelper.h): its geometry, the
// thumb's place and the position a drag stands for, its drawing from the scroll-bar skin sets, and
// its mouse handling with the auto-repeat of arrows and pages.
#include <algorithm>

#include "KxAPIHookHelper.h"

namespace {

constexpr int kArrow = 18;
constexpr int kMinThumb = 18;
constexpr int kGrip = 10;
constexpr int kCap = 2;

}  // namespace

CKxUIVirtualScrollBar::~CKxUIVirtualScrollBar() {
  if (m_bCreated) Destroy();
}

void CKxUIVirtualScrollBar::CalcThumb(const SCROLLINFO& info, int position, int trackLength, int* offset, int* length) {
  const long long range = (long long)info.nMax - info.nMin + 1;
  const long long movable = range - info.nPage;  // nMax - nMin - nPage + 1
  if (range <= 0 || movable < 0 || trackLength <= 0) {
    // An empty or reversed range, or a page above it: the thumb fills the track from its start.
    *offset = 0;
    *length = std::max(trackLength, 0);
    return;
  }
  long long len = (long long)trackLength * info.nPage / range;
  len = std::clamp<long long>(len, std::min(kMinThumb, trackLength), trackLength);
  const long long d = movable == 0 ? 1 : movable;
  long long off = ((long long)position - info.nMin) * (trackLength - len) / d;
  *offset = int(std::clamp<long long>(off, 0, trackLength - len));
  *length = int(len);
}

int CKxUIVirtualScrollBar::PositionFromThumb(const SCROLLINFO& info, int offset, int trackLength, int thumbLength) {
  const long long range = (long long)info.nMax - info.nMin + 1;
  const long long movable = range - info.nPage;
  if (range <= 0 || movable < 0) return info.nMin;
  if (offset < 0) return info.nMin;
  if (offset + thumbLength > trackLength) return int(info.nMax - (long long)info.nPage + 1);
  if (trackLength - thumbLength == 0) return info.nMin;
  return int(info.nMin + (long long)offset * movable / (trackLength - thumbLength));
}

SCROLLINFO CKxUIVirtualScrollBar::Info() const {
  SCROLLINFO info{sizeof info, SIF_ALL};
  if (!m_pWnd || !::GetScrollInfo(m_pWnd->m_hWnd, IsVertical() ? SB_VERT : SB_HORZ, &info)) info = {sizeof info, SIF_ALL};
  return info;
}

BOOL CKxUIVirtualScrollBar::Create(const RECT& rect, int kind, CWnd* wnd) {
  if (m_bCreated) return 0;
  m_pWnd = wnd;
  m_nKind = kind;
  m_rcBar = rect;
  m_nTrackMode = PART_NONE;
  m_nArrowState[0] = m_nArrowState[1] = m_nThumbState = KX_DRAW_NORMAL;
  m_bArrowPressed[0] = m_bArrowPressed[1] = 0;
  Layout();
  if (wnd) KxAttachScrollPatch(wnd->m_hWnd);  // a window whose class has no module is drawn unpatched
  m_bCreated = 1;
  return 1;
}

BOOL CKxUIVirtualScrollBar::Destroy() {
  if (!m_bCreated) return 1;
  EndRepeat();
  if (m_pWnd) KxDetachScrollPatch(m_pWnd->m_hWnd);
  m_bCreated = 0;
  return 1;
}

void CKxUIVirtualScrollBar::Move(const RECT& rect) {
  m_rcBar = rect;
  Layout();
}

void CKxUIVirtualScrollBar::Layout() {
  const CRect& r = m_rcBar;
  if (IsVertical()) {
    m_rcArrow[0] = CRect(r.right - kArrow, r.top, r.right, r.top + kArrow);
    m_rcArrow[1] = CRect(r.right - kArrow, r.bottom - kArrow, r.right, r.bottom);
    m_rcTrack = CRect(r.left, r.top + kArrow, r.right, r.bottom - kArrow);
  } else {
    m_rcArrow[0] = CRect(r.left, r.bottom - kArrow, r.left + kArrow, r.bottom);
    m_rcArrow[1] = CRect(r.right - kArrow, r.bottom - kArrow, r.right, r.bottom);
    m_rcTrack = CRect(r.left + kArrow, r.top, r.right - kArrow, r.bottom);
  }
  PlaceThumb(Info().nPos);
}

void CKxUIVirtualScrollBar::PlaceThumb(int position) {
  int offset = 0, length = 0;
  CalcThumb(Info(), position, TrackLength(), &offset, &length);
  m_rcThumb = m_rcTrack;
  if (IsVertical()) {
    m_rcThumb.top = m_rcTrack.top + offset;
    m_rcThumb.bottom = m_rcThumb.top + length;
  } else {
    m_rcThumb.left = m_rcTrack.left + offset;
    m_rcThumb.right = m_rcThumb.left + length;
  }
}

CRect CKxUIVirtualScrollBar::DragArea() const {
  CRect area = m_rcBar;
  if (IsVertical()) area.InflateRect(m_rcBar.Width(), 0);
  else area.InflateRect(0, m_rcBar.Height());
  return area;
}

int CKxUIVirtualScrollBar::HitTest(POINT point) const {
  if (!m_bCreated) return PART_NONE;
  if (m_nTrackMode == PART_THUMB && DragArea().PtInRect(point)) return PART_DRAG_AREA;
  if (!m_rcBar.PtInRect(point)) return PART_NONE;
  if (m_rcArrow[0].PtInRect(point)) return PART_FIRST_ARROW;
  if (m_rcArrow[1].PtInRect(point)) return PART_SECOND_ARROW;
  if (m_rcThumb.PtInRect(point)) return PART_THUMB;
  if (!m_rcTrack.PtInRect(point)) return PART_NONE;
  return Along(point) < (IsVertical() ? m_rcThumb.top : m_rcThumb.left) ? PART_PAGE_BEFORE : PART_PAGE_AFTER;
}

CRect CKxUIVirtualScrollBar::DraggedThumb(POINT point) const {
  CRect thumb = m_rcDragThumb;
  if (!DragArea().PtInRect(point)) return thumb;
  const int moved = Along(point) - Along(m_ptDragStart);
  if (IsVertical()) thumb.OffsetRect(0, moved);
  else thumb.OffsetRect(moved, 0);
  return thumb;
}

CRect CKxUIVirtualScrollBar::InTrack(CRect thumb) const {
  const int length = IsVertical() ? thumb.Height() : thumb.Width();
  const int offset = std::clamp((IsVertical() ? thumb.top : thumb.left) - TrackStart(), 0, std::max(0, TrackLength() - length));
  if (IsVertical()) return CRect(m_rcTrack.left, m_rcTrack.top + offset, m_rcTrack.right, m_rcTrack.top + offset + length);
  return CRect(m_rcTrack.left + offset, m_rcTrack.top, m_rcTrack.left + offset + length, m_rcTrack.bottom);
}

int CKxUIVirtualScrollBar::DragPosition(POINT point) const {
  const CRect thumb = DraggedThumb(point);
  const int start = IsVertical() ? thumb.top : thumb.left;
  const int length = IsVertical() ? thumb.Height() : thumb.Width();
  return PositionFromThumb(Info(), start - TrackStart(), TrackLength(), length);
}

void CKxUIVirtualScrollBar::Notify(int code, int position) const {
  if (!m_pWnd) return;
  ::SendMessageW(m_pWnd->m_hWnd, IsVertical() ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, position), 0);
}

// ---- drawing -------------------------------------------------------------------------------------

CBitmap* CKxUIVirtualScrollBar::Part(int part, int state) const {
  LoadSkinImages();
  CBitmap* set = IsVertical() ? VScrollBarParts : HScrollBarParts;
  CBitmap* image = &set[ScrollBarPartIndex(part, state)];
  return image->m_hObject ? image : nullptr;
}

void CKxUIVirtualScrollBar::DrawArrow(CDC* dc, int arrow) {
  CBitmap* image = Part(arrow == 0 ? 0 : 5, m_nArrowState[arrow]);
  if (!image) return;
  CDC memory;
  memory.CreateCompatibleDC(dc);
  CBitmap* old = memory.SelectObject(image);
  const CRect& r = m_rcArrow[arrow];
  if (r.Width() == kArrow && r.Height() == kArrow) {
    dc->BitBlt(r.left, r.top, kArrow, kArrow, &memory, 0, 0, SRCCOPY);
  } else {
    dc->SetStretchBltMode(COLORONCOLOR);
    dc->StretchBlt(r.left, r.top, r.Width(), r.Height(), &memory, 0, 0, kArrow, kArrow, SRCCOPY);
  }
  memory.SelectObject(old);
}

void CKxUIVirtualScrollBar::DrawThumbAndTrack(CDC* dc) {
  const int w = m_rcTrack.Width(), h = m_rcTrack.Height();
  if (w <= 0 || h <= 0) return;
  CDC canvas;
  canvas.CreateCompatibleDC(dc);
  // The composition is kept while the track's size, the thumb and its look stay: a scroll of a few
  // rows seldom moves the thumb by a pixel, and the window is repainted at each one.
  const bool same = m_bmpComposed.m_hObject && m_szComposed.cx == w && m_szComposed.cy == h &&
                    EqualRect(&m_rcComposedThumb, &m_rcThumb) && m_nComposedState == m_nThumbState;
  if (!same) {
    m_bmpComposed.DeleteObject();
    m_bmpComposed.CreateCompatibleBitmap(dc, w, h);
    m_szComposed = CSize(w, h);
    m_rcComposedThumb = m_rcThumb;
    m_nComposedState = m_nThumbState;
  }
  CBitmap* oldCanvas = canvas.SelectObject(&m_bmpComposed);
  if (!same) Compose(&canvas);
  dc->BitBlt(m_rcTrack.left, m_rcTrack.top, w, h, &canvas, 0, 0, SRCCOPY);
  canvas.SelectObject(oldCanvas);
}

void CKxUIVirtualScrollBar::Compose(CDC* canvas) {
  const int w = m_rcTrack.Width(), h = m_rcTrack.Height();
  CDC source;
  source.CreateCompatibleDC(canvas);
  canvas->SetStretchBltMode(COLORONCOLOR);
  const bool vertical = IsVertical();
  // Stretches an image over a rectangle of the composition.
  auto stretch = [&](CBitmap* image, int x, int y, int cx, int cy) {
    BITMAP bm{};
    if (!image || cx <= 0 || cy <= 0 || !image->GetBitmap(&bm)) return;
    CBitmap* old = source.SelectObject(image);
    canvas->StretchBlt(x, y, cx, cy, &source, 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
    source.SelectObject(old);
  };
  stretch(Part(6, KX_DRAW_NORMAL), 0, 0, w, h);
  CRect t = m_rcThumb;
  t.OffsetRect(-m_rcTrack.left, -m_rcTrack.top);
  const int length = vertical ? t.Height() : t.Width(), state = m_nThumbState;
  // Along the bar from `at`, `size` pixels: the rectangle across the whole thumb.
  auto piece = [&](int at, int size) {
    return vertical ? CRect(t.left, t.top + at, t.right, t.top + at + size) : CRect(t.left + at, t.top, t.left + at + size, t.bottom);
  };
  if (length <= 0) return;
  CRect body = piece(kCap, length - 2 * kCap);
  stretch(Part(2, state), body.left, body.top, body.Width(), body.Height());
  if (length > 13) {
    CRect grip = piece(length / 2 - 5, kGrip);
    stretch(Part(3, state), grip.left, grip.top, grip.Width(), grip.Height());
  }
  CRect first = piece(0, kCap), second = piece(length - kCap, kCap);
  stretch(Part(1, state), first.left, first.top, first.Width(), first.Height());
  stretch(Part(4, state), second.left, second.top, second.Width(), second.Height());
}

void CKxUIVirtualScrollBar::UpdateThumb(CDC* dc) {
  PlaceThumb(Info().nPos);
  DrawThumbAndTrack(dc);
  if (m_bArrowStatesEnabled) {
    const bool atStart = IsVertical() ? m_rcThumb.top == m_rcTrack.top : m_rcThumb.left == m_rcTrack.left;
    const bool atEnd = IsVertical() ? m_rcThumb.bottom == m_rcTrack.bottom : m_rcThumb.right == m_rcTrack.right;
    if (atStart) m_nArrowState[0] = KX_DRAW_DISABLED;
    else if (m_nArrowState[0] == KX_DRAW_DISABLED) m_nArrowState[0] = KX_DRAW_NORMAL;
    if (atEnd) m_nArrowState[1] = KX_DRAW_DISABLED;
    else if (m_nArrowState[1] == KX_DRAW_DISABLED) m_nArrowState[1] = KX_DRAW_NORMAL;
  }
  DrawArrow(dc, 0);
  DrawArrow(dc, 1);
}

BOOL CKxUIVirtualScrollBar::Draw(CDC* dc) {
  if (!m_bCreated || !dc) return 0;
  if (m_nTrackMode == PART_THUMB) {
    DrawThumbAndTrack(dc);  // the thumb stays where the drag put it
    DrawArrow(dc, 0);
    DrawArrow(dc, 1);
  } else {
    UpdateThumb(dc);
  }
  return 1;
}

void CKxUIVirtualScrollBar::Redraw(bool arrows, bool thumb) {
  if (!m_pWnd || !::IsWindow(m_pWnd->m_hWnd)) return;
  CWindowDC dc(m_pWnd);
  if (thumb) DrawThumbAndTrack(&dc);
  if (arrows) {
    DrawArrow(&dc, 0);
    DrawArrow(&dc, 1);
  }
}

// ---- mouse ---------------------------------------------------------------------------------------

void CKxUIVirtualScrollBar::StartRepeat(int mode) {
  if (m_nTrackMode != PART_NONE || !m_pWnd) return;
  m_nTrackMode = mode;
  m_hPrevCapture = ::SetCapture(m_pWnd->m_hWnd);
  int delay = 1;
  SystemParametersInfoW(SPI_GETKEYBOARDDELAY, 0, &delay, 0);
  ::SetTimer(m_pWnd->m_hWnd, kRepeatTimer, UINT(delay * 500), nullptr);
}

void CKxUIVirtualScrollBar::EndRepeat() {
  if (m_nTrackMode == PART_NONE) return;
  m_nTrackMode = PART_NONE;
  if (!m_pWnd) return;
  ::ReleaseCapture();
  if (m_hPrevCapture && ::IsWindow(m_hPrevCapture)) ::SetCapture(m_hPrevCapture);
  m_hPrevCapture = nullptr;
  ::KillTimer(m_pWnd->m_hWnd, kRepeatTimer);
}

void CKxUIVirtualScrollBar::PressArrow(int arrow) {
  if (m_nArrowState[arrow] != KX_DRAW_DISABLED) m_nArrowState[arrow] = KX_DRAW_PRESSED;
  m_bArrowPressed[arrow] = 1;
  Notify(arrow == 0 ? SB_LINEUP : SB_LINEDOWN);
  if (m_pWnd && ::IsWindow(m_pWnd->m_hWnd)) {
    CWindowDC dc(m_pWnd);
    UpdateThumb(&dc);
    if (m_nArrowState[arrow] != KX_DRAW_DISABLED) m_nArrowState[arrow] = KX_DRAW_PRESSED;
    DrawArrow(&dc, arrow);
  }
}

void CKxUIVirtualScrollBar::ReleaseArrow(int arrow) {
  if (m_nArrowState[arrow] != KX_DRAW_DISABLED) m_nArrowState[arrow] = KX_DRAW_NORMAL;
  m_bArrowPressed[arrow] = 0;
  EndRepeat();
  Redraw(true, false);
}

BOOL CKxUIVirtualScrollBar::OnLButtonDown(POINT point) {
  const int part = HitTest(point);
  switch (part) {
    case PART_FIRST_ARROW:
    case PART_SECOND_ARROW:
      PressArrow(part);
      StartRepeat(part);
      return 1;
    case PART_PAGE_BEFORE:
    case PART_PAGE_AFTER:
      Notify(part == PART_PAGE_BEFORE ? SB_PAGEUP : SB_PAGEDOWN);
      StartRepeat(part);
      return 1;
    case PART_THUMB:
      m_ptDragStart = point;
      m_rcDragThumb = m_rcThumb;
      m_nThumbState = KX_DRAW_PRESSED;
      Redraw(false, true);
      StartRepeat(PART_THUMB);
      return 1;
  }
  return 0;
}

BOOL CKxUIVirtualScrollBar::OnTimer(UINT_PTR id) {
  if (id != kRepeatTimer || m_nTrackMode == PART_NONE || !m_pWnd) return 0;
  const int mode = m_nTrackMode;
  if (mode == PART_FIRST_ARROW || mode == PART_SECOND_ARROW) {
    PressArrow(mode);
  } else if (mode == PART_PAGE_BEFORE || mode == PART_PAGE_AFTER) {
    Notify(mode == PART_PAGE_BEFORE ? SB_PAGEUP : SB_PAGEDOWN);
    if (m_pWnd && ::IsWindow(m_pWnd->m_hWnd)) {
      CWindowDC dc(m_pWnd);
      UpdateThumb(&dc);
    }
    // The repeat stops when the thumb has come to the pointer.
    POINT cursor;
    ::GetCursorPos(&cursor);
    CRect window;
    m_pWnd->GetWindowRect(window);
    if (HitTest({cursor.x - window.left, cursor.y - window.top}) != mode) {
      EndRepeat();
      return 1;
    }
  }
  if (m_nTrackMode == PART_NONE) return 1;
  int speed = 31;
  SystemParametersInfoW(SPI_GETKEYBOARDSPEED, 0, &speed, 0);
  ::SetTimer(m_pWnd->m_hWnd, kRepeatTimer, UINT(speed), nullptr);
  return 1;
}

BOOL CKxUIVirtualScrollBar::OnMouseMove(POINT point) {
  const int mode = m_nTrackMode;
  if (mode == PART_NONE) return 0;
  if (mode == PART_FIRST_ARROW || mode == PART_SECOND_ARROW) {
    if (HitTest(point) != mode) ReleaseArrow(mode);
  } else if (mode == PART_PAGE_BEFORE || mode == PART_PAGE_AFTER) {
    if (HitTest(point) != mode) EndRepeat();
  } else if (mode == PART_THUMB) {
    const bool swapped = GetSystemMetrics(SM_SWAPBUTTON) != 0;
    if (!(GetAsyncKeyState(swapped ? VK_RBUTTON : VK_LBUTTON) & 0x8000)) {
      m_nThumbState = KX_DRAW_NORMAL;
      EndRepeat();
      m_rcThumb = m_rcDragThumb;
      Redraw(false, true);
    } else {
      const int position = DragPosition(point);
      KxSetScrollTrackPos(position);
      Notify(SB_THUMBTRACK, position);
      m_rcThumb = InTrack(DraggedThumb(point));
      Redraw(false, true);
    }
  }
  ResetHover();
  return 1;
}

BOOL CKxUIVirtualScrollBar::OnLButtonUp(POINT point) {
  const int mode = m_nTrackMode;
  if (mode == PART_NONE) return 0;
  if (mode == PART_FIRST_ARROW || mode == PART_SECOND_ARROW) {
    ReleaseArrow(mode);
  } else if (mode == PART_THUMB) {
    m_nThumbState = KX_DRAW_NORMAL;
    const int position = DragPosition(point);  // at the drag start when the point left the drag area
    EndRepeat();
    Notify(SB_THUMBPOSITION, position);
    Notify(SB_ENDSCROLL, position);
    if (m_pWnd && ::IsWindow(m_pWnd->m_hWnd)) {
      CWindowDC dc(m_pWnd);
      UpdateThumb(&dc);
    }
  } else {
    EndRepeat();
  }
  return 1;
}

BOOL CKxUIVirtualScrollBar::UpdateHover(POINT point) {
  if (!m_bCreated) return 0;
  if (m_nTrackMode != PART_NONE) return 1;
  const int part = HitTest(point);
  bool arrows = false, thumb = false;
  for (int i = 0; i < 2; ++i) {
    if (m_nArrowState[i] == KX_DRAW_DISABLED) continue;
    const int state = part == i ? KX_DRAW_HOVER : KX_DRAW_NORMAL;
    arrows |= m_nArrowState[i] != state;
    m_nArrowState[i] = state;
  }
  const int thumbState = part == PART_THUMB ? KX_DRAW_HOVER : KX_DRAW_NORMAL;
  thumb = m_nThumbState != thumbState;
  m_nThumbState = thumbState;
  if (arrows || thumb) Redraw(arrows, thumb);
  return part == PART_THUMB || part == PART_FIRST_ARROW || part == PART_SECOND_ARROW;
}

BOOL CKxUIVirtualScrollBar::ResetHover() {
  bool arrows = false, thumb = false;
  for (int& state : m_nArrowState)
    if (state == KX_DRAW_HOVER) {
      state = KX_DRAW_NORMAL;
      arrows = true;
    }
  if (m_nThumbState == KX_DRAW_HOVER) {
    m_nThumbState = KX_DRAW_NORMAL;
    thumb = true;
  }
  if (arrows || thumb) Redraw(arrows, thumb);
  return arrows || thumb;
}

void CKxUIVirtualScrollBar::Enable(BOOL enable) {
  if (m_bEnabled == enable) return;
  m_bEnabled = enable;
  const int state = enable ? KX_DRAW_NORMAL : KX_DRAW_DISABLED;
  m_nArrowState[0] = m_nArrowState[1] = m_nThumbState = state;
  Redraw(true, true);
}
