// Painting: update regions, WM_PAINT, device contexts of windows on their top-level window's
// surface, the standard non-client area, scroll bars, PrintWindow.
#include <QPainter>
#include <algorithm>
#include <cstring>

#include "base/status.h"
#include "win32/process.h"
#include "wm.h"

namespace jov::user {

namespace {

QRect ToQ(const RECT& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

// The window's rectangle and client rectangle in its top-level window's coordinates.
RECT InTop(const Window& w, const RECT& screen) {
  const Window* top = &w;
  while (top->parent)
    if (Window* p = Find(top->parent)) top = p;
    else break;
  RECT r = screen;
  OffsetRect(&r, -top->rect.left, -top->rect.top);
  return r;
}

RECT ClientScreen(const Window& w) {
  POINT o = ClientOrigin(w);
  return {o.x, o.y, o.x + w.client.right - w.client.left, o.y + w.client.bottom - w.client.top};
}

// Whether the window is a hidden child window or lies inside one: nothing of it is on the screen. (A
// hidden top-level window still draws, children and all: its surface is drawn before it is shown.)
bool InHiddenChild(const Window& w) {
  for (const Window* p = &w; p && p->parent; p = Find(p->parent))
    if (!(p->style & WS_VISIBLE)) return true;
  return false;
}

// What of a window can be drawn, in its top-level window's coordinates: its client area (or whole
// window) cut to its ancestors' client areas, less clipped children and siblings above.
QRegion Visible(const Window& w, bool whole, bool clipChildren) {
  if (InHiddenChild(w)) return QRegion();
  QRegion r(ToQ(InTop(w, whole ? ScreenRect(w) : ClientScreen(w))));
  const Window* c = &w;
  while (c->parent) {
    Window* p = Find(c->parent);
    if (!p) break;
    r &= QRegion(ToQ(InTop(*p, ClientScreen(*p))));
    if (c->style & WS_CLIPSIBLINGS)
      for (HWND s : p->children) {
        if (s == c->handle) break;
        Window* sw = Find(s);
        if (sw && (sw->style & WS_VISIBLE)) r -= QRegion(ToQ(InTop(*sw, ScreenRect(*sw))));
      }
    c = p;
  }
  if (clipChildren)
    for (HWND ch : w.children)
      if (Window* cw = Find(ch); cw && (cw->style & WS_VISIBLE)) r -= QRegion(ToQ(InTop(*cw, ScreenRect(*cw))));
  return r;
}

struct DcRecord {
  HWND hwnd;
  bool owned;
};
std::map<HDC, DcRecord>& Dcs() {
  static auto* m = new std::map<HDC, DcRecord>;
  return *m;
}

HDC MakeDC(Window& w, bool whole, const QRegion* extraClip, bool clipChildren) {
  Window* top = TopLevelOf(&w);
  if (!top) return nullptr;
  if (!top->surface) ResizeSurface(*top);
  RECT area = InTop(w, whole ? ScreenRect(w) : ClientScreen(w));
  QRegion vis = Visible(w, whole, clipChildren);
  if (extraClip) vis &= extraClip->translated(area.left, area.top);
  vis.translate(-area.left, -area.top);
  HDC dc = gdi::CreateSurfaceDC(top->surface, {area.left, area.top}, vis);
  if (dc) Dcs()[dc] = {w.handle, true};
  return dc;
}

}  // namespace

void ResizeSurface(Window& top) {
  const int wd = std::max<int>(1, top.rect.right - top.rect.left), ht = std::max<int>(1, top.rect.bottom - top.rect.top);
  if (top.surface && top.surface->Width() == wd && top.surface->Height() == ht) return;
  auto old = top.surface;
  top.surface = gdi::CreateSurface(wd, ht);
  if (old) {
    QPainter p(&top.surface->image);
    p.drawImage(0, 0, old->image);
  }
}

// The visible children the region (in the window's client coordinates) touches, there.
void InvalidateChildren(Window& w, const QRegion& region, bool erase) {
  for (HWND c : w.children)
    if (Window* cw = Find(c); cw && (cw->style & WS_VISIBLE)) {
      RECT cr = cw->rect;
      QRegion in = region.translated(-(cr.left), -(cr.top));
      // The child's client area is offset inside its window rectangle.
      in.translate(-(cw->client.left - cr.left), -(cw->client.top - cr.top));
      const bool touched = !(region & QRegion(ToQ(cr))).isEmpty();
      if (touched) InvalidateWindow(*cw, in, erase, true, true);
    }
}

void InvalidateWindow(Window& w, const QRegion& region, bool erase, bool frame, bool children) {
  QRect client(0, 0, w.client.right - w.client.left, w.client.bottom - w.client.top);
  QRegion add = region & client;
  if (!add.isEmpty()) {
    w.update |= add;
    w.erase |= erase;
  }
  w.frame |= frame;
  if (children && !(w.style & WS_CLIPCHILDREN)) InvalidateChildren(w, region & client, erase);
  if (auto q = QueueOf(w.thread)) Wake(*q, QS_PAINT);
}

HWND NextPaintWindow(DWORD thread) {
  // Parents paint before their children.
  std::vector<HWND> stack(S().topLevels.rbegin(), S().topLevels.rend());
  while (!stack.empty()) {
    HWND h = stack.back();
    stack.pop_back();
    Window* w = Find(h);
    if (!w || !(w->style & WS_VISIBLE) || w->destroying) continue;
    if (w->thread == thread && (!w->update.isEmpty() || w->internalPaint || w->frame)) return h;
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) stack.push_back(*it);
  }
  return nullptr;
}

}  // namespace jov::user

using namespace jov::user;

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  std::lock_guard lock(S().lock);
  if (!hwnd) {
    for (HWND t : S().topLevels)
      if (Window* w = Find(t)) InvalidateWindow(*w, QRegion(0, 0, 1 << 20, 1 << 20), erase, true, true);
    return TRUE;
  }
  Window* w = Find(hwnd);
  if (!w) return FALSE;
  QRegion r = rect ? QRegion(ToQ(*rect)) : QRegion(0, 0, 1 << 20, 1 << 20);
  InvalidateWindow(*w, r, erase, false, true);
  return TRUE;
}

BOOL InvalidateRgn(HWND hwnd, HRGN region, BOOL erase) {
  if (!region) return InvalidateRect(hwnd, nullptr, erase);
  std::lock_guard lock(S().lock);
  Window* w = Find(hwnd);
  if (!w) return FALSE;
  // The region's rectangles, through a scratch DC clip box is not enough: take it whole.
  RECT box;
  if (GetRgnBox(region, &box) == ERROR) return FALSE;
  QRegion r;
  for (int y = box.top; y < box.bottom; ++y) {
    int x = box.left;
    while (x < box.right) {
      while (x < box.right && !PtInRegion(region, x, y)) ++x;
      int start = x;
      while (x < box.right && PtInRegion(region, x, y)) ++x;
      if (x > start) r |= QRect(start, y, x - start, 1);
    }
  }
  InvalidateWindow(*w, r, erase, false, true);
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  std::lock_guard lock(S().lock);
  Window* w = Find(hwnd);
  if (!w) return FALSE;
  if (rect) w->update -= QRegion(ToQ(*rect));
  else w->update = QRegion();
  if (w->update.isEmpty()) w->erase = false;
  return TRUE;
}

BOOL ValidateRgn(HWND hwnd, HRGN region) {
  if (!region) return ValidateRect(hwnd, nullptr);
  RECT box;
  GetRgnBox(region, &box);
  return ValidateRect(hwnd, &box);
}

BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL) {
  std::lock_guard lock(S().lock);
  Window* w = Find(hwnd);
  if (!w) return FALSE;
  QRect b = w->update.boundingRect();
  if (rect) *rect = b.isEmpty() ? RECT{0, 0, 0, 0} : RECT{b.left(), b.top(), b.right() + 1, b.bottom() + 1};
  return !b.isEmpty();
}

int GetUpdateRgn(HWND hwnd, HRGN region, BOOL) {
  std::lock_guard lock(S().lock);
  Window* w = Find(hwnd);
  if (!w) return ERROR;
  SetRectRgn(region, 0, 0, 0, 0);
  for (const QRect& r : w->update) {
    HRGN part = CreateRectRgn(r.left(), r.top(), r.right() + 1, r.bottom() + 1);
    CombineRgn(region, region, part, RGN_OR);
    DeleteObject(part);
  }
  return w->update.isEmpty() ? NULLREGION : (w->update.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION);
}

BOOL UpdateWindow(HWND hwnd) {
  bool needs;
  {
    std::lock_guard lock(S().lock);
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    // A window inside a hidden child keeps its update region until that child is shown.
    if (InHiddenChild(*w)) return TRUE;
    needs = (w->style & WS_VISIBLE) && (!w->update.isEmpty() || w->internalPaint || w->frame);
  }
  if (needs) Send(hwnd, WM_PAINT, 0, 0);
  std::vector<HWND> children;
  {
    std::lock_guard lock(S().lock);
    if (Window* w = Find(hwnd)) children = w->children;
  }
  for (HWND c : children) UpdateWindow(c);
  return TRUE;
}

BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN region, UINT flags) {
  {
    std::lock_guard lock(S().lock);
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    QRegion r(0, 0, 1 << 20, 1 << 20);
    if (rect) r = QRegion(ToQ(*rect));
    if (region) {
      RECT box;
      GetRgnBox(region, &box);
      r = QRegion(ToQ(box));
    }
    const bool children = (flags & RDW_ALLCHILDREN) || !(flags & RDW_NOCHILDREN);
    if (flags & RDW_INVALIDATE) {
      InvalidateWindow(*w, r, flags & RDW_ERASE, flags & RDW_FRAME, children && !(flags & RDW_NOCHILDREN));
      if (flags & RDW_INTERNALPAINT) w->internalPaint = true;
      // RDW_ALLCHILDREN reaches every descendant, also below a window that clips its children.
      if (flags & RDW_ALLCHILDREN) {
        std::vector<HWND> stack(w->children);
        while (!stack.empty()) {
          Window* c = Find(stack.back());
          stack.pop_back();
          if (!c || !(c->style & WS_VISIBLE)) continue;
          InvalidateWindow(*c, QRegion(0, 0, 1 << 20, 1 << 20), flags & RDW_ERASE, flags & RDW_FRAME, false);
          stack.insert(stack.end(), c->children.begin(), c->children.end());
        }
      }
    }
    if (flags & RDW_VALIDATE) {
      w->update -= r;
      if (flags & RDW_NOFRAME) w->frame = false;
      if (flags & RDW_NOINTERNALPAINT) w->internalPaint = false;
      if (flags & RDW_NOERASE) w->erase = false;
    }
  }
  if (flags & RDW_UPDATENOW) UpdateWindow(hwnd);
  else if (flags & RDW_ERASENOW) {
    bool frame;
    {
      std::lock_guard lock(S().lock);
      Window* w = Find(hwnd);
      frame = w && w->frame;
      if (w) w->frame = false;
    }
    if (frame) Send(hwnd, WM_NCPAINT, 1, 0);
  }
  return TRUE;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
  bool frame, erase;
  QRegion update;
  {
    std::lock_guard lock(S().lock);
    Window* w = Find(hwnd);
    if (!w || !paint) return nullptr;
    frame = w->frame;
    w->frame = false;
    w->internalPaint = false;
  }
  if (frame) Send(hwnd, WM_NCPAINT, 1, 0);
  HDC dc;
  {
    std::lock_guard lock(S().lock);
    Window* w = Find(hwnd);
    if (!w) return nullptr;
    update = w->update;
    erase = w->erase;
    w->update = QRegion();
    w->erase = false;
    // A window that does not clip its children paints over them: they are drawn again after it, even
    // when they were drawn since the region was invalidated.
    if (!(w->style & WS_CLIPCHILDREN)) InvalidateChildren(*w, update, true);
    dc = MakeDC(*w, false, &update, w->style & WS_CLIPCHILDREN);
  }
  if (!dc) return nullptr;
  BOOL erased = FALSE;
  if (erase) erased = BOOL(Send(hwnd, WM_ERASEBKGND, WPARAM(dc), 0));
  QRect b = update.boundingRect();
  *paint = {};
  paint->hdc = dc;
  paint->fErase = erase && !erased;
  paint->rcPaint = b.isEmpty() ? RECT{0, 0, 0, 0} : RECT{b.left(), b.top(), b.right() + 1, b.bottom() + 1};
  return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
  if (!paint) return FALSE;
  ReleaseDC(hwnd, paint->hdc);
  return TRUE;
}

HDC GetDCEx(HWND hwnd, HRGN clip, DWORD flags) {
  std::lock_guard lock(S().lock);
  if (!hwnd) {
    // The screen: a surface of the screen's size that nothing shows.
    static std::shared_ptr<jov::gdi::Surface> screen =
        jov::gdi::CreateSurface(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    return jov::gdi::CreateSurfaceDC(screen, {0, 0}, QRegion(0, 0, screen->Width(), screen->Height()));
  }
  Window* w = Find(hwnd);
  if (!w) return nullptr;
  QRegion extra;
  QRegion* extraPtr = nullptr;
  if (clip && (flags & (DCX_INTERSECTRGN | DCX_EXCLUDERGN))) {
    RECT box;
    GetRgnBox(clip, &box);
    if (flags & DCX_INTERSECTRGN) extra = QRegion(ToQ(box));
    else extra = QRegion(0, 0, 1 << 20, 1 << 20) - QRegion(ToQ(box));
    extraPtr = &extra;
  }
  bool clipChildren = (flags & DCX_CLIPCHILDREN) || ((flags & DCX_USESTYLE) && (w->style & WS_CLIPCHILDREN));
  if ((flags & DCX_USESTYLE) && !(flags & DCX_WINDOW) && (w->cls->style & CS_PARENTDC) && w->parent)
    if (Window* p = Find(w->parent)) {
      // A CS_PARENTDC window draws its client area with its parent's clipping, from its own origin
      // (its frame, with a window DC, is its own).
      HDC dc = MakeDC(*p, false, nullptr, false);
      if (dc) {
        POINT o = ClientOrigin(*w), po = ClientOrigin(*p);
        SetViewportOrgEx(dc, o.x - po.x, o.y - po.y, nullptr);
        Dcs()[dc] = {hwnd, true};
      }
      return dc;
    }
  return MakeDC(*w, flags & DCX_WINDOW, extraPtr, clipChildren);
}

HDC GetDC(HWND hwnd) { return GetDCEx(hwnd, nullptr, DCX_USESTYLE | DCX_CACHE); }
HDC GetWindowDC(HWND hwnd) { return GetDCEx(hwnd, nullptr, DCX_WINDOW | DCX_USESTYLE | DCX_CACHE); }

int ReleaseDC(HWND, HDC dc) {
  HWND owner = nullptr;
  {
    std::lock_guard lock(S().lock);
    auto it = Dcs().find(dc);
    if (it == Dcs().end()) {
      DeleteDC(dc);
      return 1;
    }
    owner = it->second.hwnd;
    Dcs().erase(it);
    DeleteDC(dc);
    if (Window* w = Find(owner))
      if (Window* top = TopLevelOf(w)) Present(*top);
  }
  return 1;
}

HWND WindowFromDC(HDC dc) {
  std::lock_guard lock(S().lock);
  auto it = Dcs().find(dc);
  return it == Dcs().end() ? nullptr : it->second.hwnd;
}

BOOL PrintWindow(HWND hwnd, HDC dc, UINT flags) {
  if (!IsWindow(hwnd) || !dc) return FALSE;
  // Brings the window's pixels up to date, then copies them.
  std::vector<HWND> all{hwnd};
  {
    std::lock_guard lock(S().lock);
    for (size_t i = 0; i < all.size(); ++i)
      if (Window* w = Find(all[i])) all.insert(all.end(), w->children.begin(), w->children.end());
  }
  for (HWND h : all) {
    bool frame, needs;
    {
      std::lock_guard lock(S().lock);
      Window* w = Find(h);
      if (!w || !IsVisibleChain(*w)) continue;
      frame = w->frame;
      needs = !w->update.isEmpty() || w->internalPaint;
    }
    if (frame && !needs) RedrawWindow(h, nullptr, nullptr, RDW_ERASENOW);
    if (needs || frame) Send(h, WM_PAINT, 0, 0);
  }
  // Copies from the top-level window's surface itself, so that covered parts come too.
  HDC src;
  RECT r;
  {
    std::lock_guard lock(S().lock);
    Window* w = Find(hwnd);
    Window* top = w ? TopLevelOf(w) : nullptr;
    if (!top) return FALSE;
    if (!top->surface) ResizeSurface(*top);
    RECT area = InTop(*w, (flags & PW_CLIENTONLY) ? ClientScreen(*w) : ScreenRect(*w));
    r = {0, 0, area.right - area.left, area.bottom - area.top};
    src = jov::gdi::CreateSurfaceDC(top->surface, {area.left, area.top}, QRegion(0, 0, r.right, r.bottom));
  }
  BOOL ok = BitBlt(dc, 0, 0, r.right, r.bottom, src, 0, 0, SRCCOPY);
  DeleteDC(src);
  return ok;
}

// The glyph of a caption button (0 close, 1 maximise, 2 minimise) in the button's text colour.
static void DrawCaptionGlyph(HDC dc, const RECT& button, int which) {
  const int inset = std::max(3, int(button.bottom - button.top) / 4);
  RECT g{button.left + inset, button.top + inset, button.right - inset, button.bottom - inset};
  HBRUSH ink = GetSysColorBrush(COLOR_BTNTEXT);
  if (which == 0) {
    HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNTEXT));
    HGDIOBJ old = SelectObject(dc, pen);
    for (int dx = 0; dx < 2; ++dx) {  // two pixels wide
      MoveToEx(dc, g.left + dx, g.top, nullptr);
      LineTo(dc, g.right + dx, g.bottom);
      MoveToEx(dc, g.right - 1 + dx, g.top, nullptr);
      LineTo(dc, g.left - 1 + dx, g.bottom);
    }
    SelectObject(dc, old);
    DeleteObject(pen);
  } else if (which == 1) {
    FrameRect(dc, &g, ink);
    RECT top{g.left, g.top, g.right, g.top + 2};
    FillRect(dc, &top, ink);
  } else {
    RECT bar{g.left, g.bottom - 2, g.right - 2, g.bottom};
    FillRect(dc, &bar, ink);
  }
}

// The standard frame: border, caption with its buttons, menu bar and scroll bars.
BOOL DrawEdge(HDC dc, LPRECT rect, UINT edge, UINT flags) {
  if (!rect) return FALSE;
  auto line = [&](int x0, int y0, int x1, int y1, int color) {
    RECT r{x0, y0, x1, y1};
    FillRect(dc, &r, GetSysColorBrush(color));
  };
  RECT r = *rect;
  auto ring = [&](int tl, int br) {
    if (flags & BF_TOP) line(r.left, r.top, r.right, r.top + 1, tl);
    if (flags & BF_LEFT) line(r.left, r.top, r.left + 1, r.bottom, tl);
    if (flags & BF_BOTTOM) line(r.left, r.bottom - 1, r.right, r.bottom, br);
    if (flags & BF_RIGHT) line(r.right - 1, r.top, r.right, r.bottom, br);
    if (flags & BF_LEFT) ++r.left;
    if (flags & BF_TOP) ++r.top;
    if (flags & BF_RIGHT) --r.right;
    if (flags & BF_BOTTOM) --r.bottom;
  };
  if (edge & BDR_RAISEDOUTER) ring(COLOR_3DLIGHT, COLOR_3DDKSHADOW);
  else if (edge & BDR_SUNKENOUTER) ring(COLOR_3DSHADOW, COLOR_3DHIGHLIGHT);
  if (edge & BDR_RAISEDINNER) ring(COLOR_3DHIGHLIGHT, COLOR_3DSHADOW);
  else if (edge & BDR_SUNKENINNER) ring(COLOR_3DDKSHADOW, COLOR_3DLIGHT);
  if (flags & BF_ADJUST) *rect = r;
  return TRUE;
}

BOOL DrawFocusRect(HDC dc, const RECT* rect) {
  if (!rect) return FALSE;
  HBRUSH b = GetSysColorBrush(COLOR_WINDOWTEXT);
  FrameRect(dc, rect, b);
  return TRUE;
}

namespace jov::user {

void DrawArrowGlyph(HDC dc, const RECT& button, bool vertical, bool forward, HBRUSH ink) {
  const int w = button.right - button.left, h = button.bottom - button.top;
  const int n = std::max(2, std::min(w, h) / 4);  // rows of the triangle
  const int cx = button.left + w / 2, cy = button.top + h / 2;
  for (int i = 0; i < n; ++i) {
    const int row = forward ? n - 1 - i : i;  // the tip is row 0
    const int at = (vertical ? cy : cx) - n / 2 + i;
    RECT line = vertical ? RECT{cx - row, at, cx + row + 1, at + 1} : RECT{at, cy - row, at + 1, cy + row + 1};
    FillRect(dc, &line, ink);
  }
}

void DrawScrollBarParts(HDC dc, const RECT& r, bool vertical, const SCROLLINFO& bar, bool enabled) {
  FillRect(dc, &r, GetSysColorBrush(COLOR_SCROLLBAR));
  const int arrow = ScrollArrowSize(r, vertical);
  RECT a = vertical ? RECT{r.left, r.top, r.right, r.top + arrow} : RECT{r.left, r.top, r.left + arrow, r.bottom};
  RECT b = vertical ? RECT{r.left, r.bottom - arrow, r.right, r.bottom} : RECT{r.right - arrow, r.top, r.right, r.bottom};
  for (RECT* x : {&a, &b}) {
    FillRect(dc, x, GetSysColorBrush(COLOR_BTNFACE));
    RECT e = *x;
    DrawEdge(dc, &e, EDGE_RAISED, BF_RECT);
    DrawArrowGlyph(dc, *x, vertical, x == &b, GetSysColorBrush(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  }
  RECT t;
  if (!enabled || !ScrollThumbRect(r, vertical, bar, &t)) return;
  FillRect(dc, &t, GetSysColorBrush(COLOR_BTNFACE));
  DrawEdge(dc, &t, EDGE_RAISED, BF_RECT);
}

int ScrollArrowSize(const RECT& r, bool vertical) {
  const int length = vertical ? r.bottom - r.top : r.right - r.left;
  return std::min(vertical ? r.right - r.left : r.bottom - r.top, length / 2);
}

bool ScrollThumbRect(const RECT& r, bool vertical, const SCROLLINFO& bar, RECT* thumbRect) {
  const int arrow = ScrollArrowSize(r, vertical);
  const int track = (vertical ? r.bottom - r.top : r.right - r.left) - 2 * arrow;
  const int range = bar.nMax - bar.nMin + 1;
  if (track <= 0 || range <= 0) return false;
  int thumb = bar.nPage ? std::max(8, int(int64_t(track) * bar.nPage / range)) : arrow;
  thumb = std::min(thumb, track);
  const int span = range - std::max<int>(int(bar.nPage), 1);
  const int at = span > 0 ? int(int64_t(track - thumb) * (bar.nPos - bar.nMin) / span) : 0;
  *thumbRect = vertical ? RECT{r.left, r.top + arrow + at, r.right, r.top + arrow + at + thumb}
                        : RECT{r.left + arrow + at, r.top, r.left + arrow + at + thumb, r.bottom};
  return true;
}

namespace {

void DrawScrollBar(HDC dc, const RECT& r, bool vertical, const ScrollBar& bar) {
  SCROLLINFO si{sizeof si, SIF_ALL, bar.min, bar.max, bar.page, bar.pos, bar.track};
  DrawScrollBarParts(dc, r, vertical, si, bar.arrows != ESB_DISABLE_BOTH);
}

}  // namespace

RECT VerticalBarRect(const RECT& client, DWORD exStyle) {
  const int width = GetSystemMetrics(SM_CXVSCROLL);
  if (exStyle & WS_EX_LEFTSCROLLBAR) return {client.left - width, client.top, client.left, client.bottom};
  return {client.right, client.top, client.right + width, client.bottom};
}

void PaintNonClient(HWND hwnd, HRGN) {
  DWORD style, exStyle;
  RECT win, client;
  std::u16string text;
  bool active;
  ScrollBar bars[2];
  HMENU menu;
  {
    std::lock_guard lock(S().lock);
    Window* w = Find(hwnd);
    if (!w) return;
    style = w->style;
    exStyle = w->exStyle;
    win = w->rect;
    client = w->client;
    text = w->text;
    active = w->captionActive;
    bars[0] = w->bars[0];
    bars[1] = w->bars[1];
    menu = (style & WS_CHILD) ? nullptr : w->menu;
  }
  HDC dc = GetWindowDC(hwnd);
  if (!dc) return;
  RECT r{0, 0, win.right - win.left, win.bottom - win.top};
  OffsetRect(&client, -win.left, -win.top);
  if (style & WS_THICKFRAME) {
    DrawEdge(dc, &r, EDGE_RAISED, BF_RECT | BF_ADJUST);
    for (int i = 2; i < GetSystemMetrics(SM_CXFRAME); ++i) {
      FrameRect(dc, &r, GetSysColorBrush(COLOR_ACTIVEBORDER));
      InflateRect(&r, -1, -1);
    }
  } else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME)) {
    DrawEdge(dc, &r, EDGE_RAISED, BF_RECT | BF_ADJUST);
    FrameRect(dc, &r, GetSysColorBrush(COLOR_3DFACE));
    InflateRect(&r, -1, -1);
  } else if (style & WS_BORDER) {
    FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
    InflateRect(&r, -1, -1);
  }
  if ((style & WS_CAPTION) == WS_CAPTION) {
    const int h = GetSystemMetrics(SM_CYCAPTION) - 1;
    RECT cap{r.left, r.top, r.right, r.top + h};
    FillRect(dc, &cap, GetSysColorBrush(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
    HFONT font = HFONT(GetStockObject(DEFAULT_GUI_FONT));
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
    RECT tr{cap.left + 4, cap.top, cap.right - 4, cap.bottom};
    if (style & WS_SYSMENU) {
      // Close, and maximise and minimise when the window has them.
      const int bw = h - 4;
      int x = cap.right - 2 - bw;
      int buttons = 1 + ((style & (WS_MAXIMIZEBOX | WS_MINIMIZEBOX)) ? 2 : 0);
      for (int i = 0; i < buttons; ++i) {
        RECT b{x, cap.top + 2, x + bw, cap.bottom - 2};
        FillRect(dc, &b, GetSysColorBrush(COLOR_BTNFACE));
        DrawEdge(dc, &b, EDGE_RAISED, BF_RECT);
        DrawCaptionGlyph(dc, b, i);
        x -= bw + (i == 0 ? 2 : 0);
      }
      tr.right = x;
    }
    DrawTextW(dc, text.data(), int(text.size()), &tr, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX | DT_END_ELLIPSIS);
    SelectObject(dc, old);
    r.top += h;
  }
  if (menu) {
    RECT bar{r.left, r.top, r.right, r.top + GetSystemMetrics(SM_CYMENU)};
    FillRect(dc, &bar, GetSysColorBrush(COLOR_MENU));
    HFONT font = HFONT(GetStockObject(DEFAULT_GUI_FONT));
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_MENUTEXT));
    int x = bar.left;
    for (int i = 0, n = GetMenuItemCount(menu); i < n; ++i) {
      WCHAR buf[128];
      int len = GetMenuStringW(menu, UINT(i), buf, 128, MF_BYPOSITION);
      SIZE sz{};
      GetTextExtentPoint32W(dc, buf, len, &sz);
      RECT item{x, bar.top, x + sz.cx + 16, bar.bottom};
      DrawTextW(dc, buf, len, &item, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
      x = item.right;
    }
    SelectObject(dc, old);
  }
  const RECT vertical = VerticalBarRect(client, exStyle);
  if (exStyle & WS_EX_CLIENTEDGE) {
    RECT e{client.left - 2, client.top - 2, client.right + 2, client.bottom + 2};
    if (style & WS_VSCROLL) UnionRect(&e, &e, &vertical);
    if (style & WS_HSCROLL) e.bottom += GetSystemMetrics(SM_CYHSCROLL);
    DrawEdge(dc, &e, EDGE_SUNKEN, BF_RECT);
  }
  if (style & WS_VSCROLL) DrawScrollBar(dc, vertical, true, bars[SB_VERT]);
  if (style & WS_HSCROLL)
    DrawScrollBar(dc, {client.left, client.bottom, client.right, client.bottom + GetSystemMetrics(SM_CYHSCROLL)},
                  false, bars[SB_HORZ]);
  if ((style & WS_VSCROLL) && (style & WS_HSCROLL)) {
    RECT corner{vertical.left, client.bottom, vertical.right, client.bottom + GetSystemMetrics(SM_CYHSCROLL)};
    FillRect(dc, &corner, GetSysColorBrush(COLOR_BTNFACE));
  }
  ReleaseDC(hwnd, dc);
}

}  // namespace jov::user

// Scroll bars of a window.

namespace {

// A scroll-bar control (SB_CTL) keeps its own values: the calls reach it through its messages.
constexpr UINT kSbmSetPos = 0x00E0, kSbmGetPos = 0x00E1, kSbmSetRange = 0x00E2, kSbmGetRange = 0x00E3,
               kSbmSetRangeRedraw = 0x00E6, kSbmSetScrollInfo = 0x00E9, kSbmGetScrollInfo = 0x00EA;

ScrollBar* BarOf(HWND hwnd, int bar) {
  Window* w = Find(hwnd);
  if (!w) return nullptr;
  if (bar != SB_HORZ && bar != SB_VERT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return &w->bars[bar];
}

void RedrawFrame(HWND hwnd) {
  if (Window* w = Find(hwnd); w && (w->style & WS_VISIBLE)) {
    w->frame = true;
    if (auto q = QueueOf(w->thread)) Wake(*q, QS_PAINT);
  }
}

}  // namespace

int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO* info, BOOL redraw) {
  if (bar == SB_CTL) return int(SendMessageW(hwnd, kSbmSetScrollInfo, WPARAM(redraw), LPARAM(info)));
  std::lock_guard lock(S().lock);
  ScrollBar* b = BarOf(hwnd, bar);
  if (!b || !info) return 0;
  if (info->fMask & SIF_RANGE) {
    b->min = info->nMin;
    b->max = info->nMax;
  }
  if (info->fMask & SIF_PAGE) b->page = std::min<UINT>(info->nPage, UINT(std::max(0, b->max - b->min + 1)));
  if (info->fMask & SIF_POS) b->pos = info->nPos;
  const int maxPos = b->max - std::max<int>(int(b->page) - 1, 0);
  b->pos = std::clamp(b->pos, b->min, std::max(b->min, maxPos));
  if (redraw) RedrawFrame(hwnd);
  return b->pos;
}

BOOL GetScrollInfo(HWND hwnd, int bar, SCROLLINFO* info) {
  if (bar == SB_CTL) return BOOL(SendMessageW(hwnd, kSbmGetScrollInfo, 0, LPARAM(info)));
  std::lock_guard lock(S().lock);
  ScrollBar* b = BarOf(hwnd, bar);
  if (!b || !info) return FALSE;
  if (info->fMask & SIF_RANGE) {
    info->nMin = b->min;
    info->nMax = b->max;
  }
  if (info->fMask & SIF_PAGE) info->nPage = b->page;
  if (info->fMask & SIF_POS) info->nPos = b->pos;
  if (info->fMask & SIF_TRACKPOS) info->nTrackPos = b->track;
  return TRUE;
}

int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw) {
  if (bar == SB_CTL) return int(SendMessageW(hwnd, kSbmSetPos, WPARAM(pos), LPARAM(redraw)));
  std::lock_guard lock(S().lock);
  ScrollBar* b = BarOf(hwnd, bar);
  if (!b) return 0;
  int old = b->pos;
  SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, pos, 0};
  SetScrollInfo(hwnd, bar, &si, redraw);
  return old;
}

int GetScrollPos(HWND hwnd, int bar) {
  if (bar == SB_CTL) return int(SendMessageW(hwnd, kSbmGetPos, 0, 0));
  std::lock_guard lock(S().lock);
  ScrollBar* b = BarOf(hwnd, bar);
  return b ? b->pos : 0;
}

BOOL SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, BOOL redraw) {
  if (bar == SB_CTL) {
    if (!IsWindow(hwnd)) return FALSE;
    SendMessageW(hwnd, redraw ? kSbmSetRangeRedraw : kSbmSetRange, WPARAM(minPos), LPARAM(maxPos));
    return TRUE;
  }
  std::lock_guard lock(S().lock);
  if (!BarOf(hwnd, bar)) return FALSE;
  SCROLLINFO si{sizeof si, SIF_RANGE, minPos, maxPos, 0, 0, 0};
  SetScrollInfo(hwnd, bar, &si, redraw);
  return TRUE;
}

BOOL GetScrollRange(HWND hwnd, int bar, LPINT minPos, LPINT maxPos) {
  if (bar == SB_CTL) {
    if (!IsWindow(hwnd)) return FALSE;
    SendMessageW(hwnd, kSbmGetRange, WPARAM(minPos), LPARAM(maxPos));
    return TRUE;
  }
  std::lock_guard lock(S().lock);
  ScrollBar* b = BarOf(hwnd, bar);
  if (!b) return FALSE;
  if (minPos) *minPos = b->min;
  if (maxPos) *maxPos = b->max;
  return TRUE;
}

BOOL EnableScrollBar(HWND hwnd, UINT bar, UINT arrows) {
  std::lock_guard lock(S().lock);
  Window* w = Find(hwnd);
  if (!w) return FALSE;
  for (int b : {SB_HORZ, SB_VERT})
    if (int(bar) == b || bar == UINT(SB_BOTH)) w->bars[b].arrows = arrows;
  RedrawFrame(hwnd);
  return TRUE;
}

BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show) {
  DWORD style;
  {
    std::lock_guard lock(S().lock);
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    style = w->style;
  }
  DWORD bits = bar == SB_HORZ ? WS_HSCROLL : bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL | WS_VSCROLL;
  DWORD next = show ? style | bits : style & ~bits;
  if (next == style) return TRUE;
  {
    std::lock_guard lock(S().lock);
    if (Window* w = Find(hwnd)) w->style = next;
  }
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  return TRUE;
}
