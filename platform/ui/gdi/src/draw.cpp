// Pens, brushes and the shapes drawn with them: rectangle fills and frames, region fills,
// rectangles, ellipses and lines.
//
// One-pixel pens (every cosmetic pen, and geometric pens one pixel wide) are drawn pixel by pixel
// with the GDI rules: a line leaves out its last point, a rectangle's outline lies inside its right
// and bottom edges, and the dot styles follow their fixed on/off patterns (PS_DOT three on, three
// off; PS_ALTERNATE every other pixel; a geometric PS_DOT a pen width on, a pen width off; the gaps of
// a cosmetic one take the background colour when the DC is opaque). Wider
// pens and ellipses go through QPainter without antialiasing.
#include <cmath>

#include "objects.h"

namespace jov::gdi {

namespace {

// The fill colour of a brush, or nothing for a null brush.
std::optional<uint32_t> FillOf(const std::shared_ptr<Brush>& b) {
  if (!b || b->Null()) return std::nullopt;
  return Pixel(b->color);
}

bool Thin(const Pen& p) { return p.width <= 1; }

// The on/off pattern of a one-pixel pen: on while (step % period) < on.
struct Dashes {
  int on = 1, period = 1;
  bool Draws(int step) const { return step % period < on; }
};

Dashes DashesOf(const Pen& p) {
  switch (p.Style()) {
    case PS_DOT: return p.Geometric() ? Dashes{std::max(p.width, 1), 2 * std::max(p.width, 1)} : Dashes{3, 6};
    case PS_ALTERNATE: return Dashes{1, 2};
    case PS_DASH: return Dashes{18, 24};
    default: return Dashes{};
  }
}

// A one-pixel line from (x0, y0) to (x1, y1), surface coordinates, without its last point.
void ThinLine(DC& d, const Pen& pen, QPoint a, QPoint b, const QRegion& area) {
  Surface* s = d.Target();
  const uint32_t color = ForSurface(*s, Pixel(pen.color));
  const Dashes dashes = DashesOf(pen);
  // A styled cosmetic pen fills its gaps with the background colour in opaque mode.
  const bool fillGaps = d.state.bkMode == OPAQUE && !pen.Geometric() && dashes.period > 1;
  const uint32_t gap = ForSurface(*s, Pixel(d.state.bkColor));
  int x = a.x(), y = a.y();
  const int dx = std::abs(b.x() - x), dy = -std::abs(b.y() - y);
  const int sx = x < b.x() ? 1 : -1, sy = y < b.y() ? 1 : -1;
  int err = dx + dy;
  for (int step = 0; x != b.x() || y != b.y(); ++step) {
    const bool on = dashes.Draws(step);
    if ((on || fillGaps) && area.contains(QPoint(x, y))) s->Row(y)[x] = on ? color : gap;
    int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

QPen QtPen(const Pen& p) {
  QPen pen(QtColor(p.color), std::max(p.width, 1));
  switch (p.style & 0xF00) {
    case PS_ENDCAP_SQUARE: pen.setCapStyle(Qt::SquareCap); break;
    case PS_ENDCAP_FLAT: pen.setCapStyle(Qt::FlatCap); break;
    default: pen.setCapStyle(Qt::RoundCap);
  }
  switch (p.style & 0xF000) {
    case PS_JOIN_BEVEL: pen.setJoinStyle(Qt::BevelJoin); break;
    case PS_JOIN_MITER: pen.setJoinStyle(Qt::MiterJoin); break;
    default: pen.setJoinStyle(Qt::RoundJoin);
  }
  if (p.Style() == PS_DOT || p.Style() == PS_ALTERNATE) pen.setStyle(Qt::DotLine);
  if (p.Style() == PS_DASH) pen.setStyle(Qt::DashLine);
  return pen;
}

BOOL FillLogical(HDC dc, const QRegion& logical, HBRUSH brush) {
  auto d = GetDC(dc);
  if (!d) return FALSE;
  auto b = GetBrushOrSysColor(brush);
  if (!b) return FALSE;
  auto fill = FillOf(b);
  Surface* s = d->Target();
  if (!fill || !s) return TRUE;
  const QPoint shift = d->ToSurface(0, 0);
  FillSurface(*s, logical.translated(shift) & d->DrawArea(), *fill);
  return TRUE;
}

QRect RectOf(const RECT& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

}  // namespace

}  // namespace jov::gdi

using namespace jov::gdi;

HPEN CreatePen(int style, int width, COLORREF color) {
  if (style < 0 || (style & PS_STYLE_MASK) > PS_ALTERNATE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto p = std::make_shared<Pen>();
  p->style = DWORD(style);
  p->width = std::max(width, 0);
  // Styled cosmetic pens wider than one pixel draw solid.
  if (p->width > 1 && p->Style() != PS_NULL && p->Style() != PS_INSIDEFRAME) p->style = PS_SOLID;
  p->color = color;
  return static_cast<HPEN>(Insert(p));
}

HPEN ExtCreatePen(DWORD style, DWORD width, const LOGBRUSH* brush, DWORD styleCount, const DWORD* styles) {
  const DWORD type = style & PS_TYPE_MASK;
  if (!brush || styleCount != 0 || styles || (type == PS_COSMETIC && width != 1) || (style & PS_STYLE_MASK) > PS_ALTERNATE ||
      (type == PS_GEOMETRIC && (style & PS_STYLE_MASK) == PS_ALTERNATE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto p = std::make_shared<Pen>();
  p->style = style;
  p->width = int(width);
  p->color = brush->lbColor;
  p->extended = true;
  if (brush->lbStyle == BS_NULL) p->style = (style & ~PS_STYLE_MASK) | PS_NULL;
  return static_cast<HPEN>(Insert(p));
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto b = std::make_shared<Brush>();
  b->color = color & 0xFFFFFF;
  return static_cast<HBRUSH>(Insert(b));
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* brush) {
  if (!brush || (brush->lbStyle != BS_SOLID && brush->lbStyle != BS_NULL)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto b = std::make_shared<Brush>();
  b->style = brush->lbStyle;
  b->color = brush->lbColor & 0xFFFFFF;
  return static_cast<HBRUSH>(Insert(b));
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  if (!rect) return Fail(ERROR_INVALID_PARAMETER);
  return FillLogical(dc, QRegion(RectOf(*rect)), brush);
}

int FrameRect(HDC dc, const RECT* rect, HBRUSH brush) {
  if (!rect) return Fail(ERROR_INVALID_PARAMETER);
  QRect r = RectOf(*rect);
  if (r.width() <= 0 || r.height() <= 0) return GetDC(dc) ? TRUE : FALSE;
  QRegion frame = QRegion(r) - QRegion(r.adjusted(1, 1, -1, -1));
  return FillLogical(dc, frame, brush);
}

BOOL FillRgn(HDC dc, HRGN region, HBRUSH brush) {
  auto r = Get<Region>(region, Kind::Region);
  if (!r) return FALSE;
  return FillLogical(dc, r->region, brush);
}

BOOL MoveToEx(HDC dc, int x, int y, LPPOINT previous) {
  auto d = GetDC(dc);
  if (!d) return FALSE;
  if (previous) *previous = d->state.position;
  d->state.position = POINT{x, y};
  return TRUE;
}

BOOL LineTo(HDC dc, int x, int y) {
  auto d = GetDC(dc);
  if (!d) return FALSE;
  const POINT from = d->state.position;
  d->state.position = POINT{x, y};
  const Pen& pen = *d->state.pen;
  if (pen.Null() || !d->Target()) return TRUE;
  if (Thin(pen)) {
    ThinLine(*d, pen, d->ToSurface(from.x, from.y), d->ToSurface(x, y), d->DrawArea());
    return TRUE;
  }
  DCPainter p(*d);
  if (!p.Active()) return TRUE;
  p->setPen(QtPen(pen));
  p->drawLine(QPoint(from.x, from.y), QPoint(x, y));
  return TRUE;
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
  auto d = GetDC(dc);
  if (!d) return FALSE;
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  Surface* s = d->Target();
  if (!s) return TRUE;
  const Pen& pen = *d->state.pen;
  auto fill = FillOf(d->state.brush);
  const QRegion area = d->DrawArea();
  const QPoint shift = d->ToSurface(0, 0);
  QRect outer(left, top, right - left, bottom - top);
  if (pen.Null()) {
    // Without an outline the interior is one pixel smaller at the right and bottom.
    if (fill) FillSurface(*s, QRegion(outer.adjusted(0, 0, -1, -1)).translated(shift) & area, *fill);
    return TRUE;
  }
  int inset = Thin(pen) ? 1 : pen.width / 2 + 1;
  if (fill) FillSurface(*s, QRegion(outer.adjusted(inset, inset, -inset, -inset)).translated(shift) & area, *fill);
  if (Thin(pen)) {
    QPoint corners[4] = {{left, top}, {right - 1, top}, {right - 1, bottom - 1}, {left, bottom - 1}};
    for (int i = 0; i < 4; ++i) {
      QPoint a = corners[i] + shift, b = corners[(i + 1) % 4] + shift;
      ThinLine(*d, pen, a, b, area);
    }
    if (outer.width() == 1 || outer.height() == 1) FillSurface(*s, QRegion(outer.translated(shift)) & area, Pixel(pen.color));
    return TRUE;
  }
  DCPainter p(*d);
  if (!p.Active()) return TRUE;
  QPen qpen = QtPen(pen);
  qpen.setJoinStyle(Qt::MiterJoin);
  p->setPen(qpen);
  p->setBrush(Qt::NoBrush);
  const qreal half = pen.width / 2.0;
  p->drawRect(QRectF(left + half, top + half, right - left - pen.width, bottom - top - pen.width));
  return TRUE;
}

BOOL Ellipse(HDC dc, int left, int top, int right, int bottom) {
  auto d = GetDC(dc);
  if (!d) return FALSE;
  DCPainter p(*d);
  if (!p.Active()) return TRUE;
  const Pen& pen = *d->state.pen;
  auto fill = FillOf(d->state.brush);
  p->setPen(pen.Null() ? QPen(Qt::NoPen) : QtPen(pen));
  p->setBrush(fill ? QBrush(QtColor(d->state.brush->color)) : QBrush(Qt::NoBrush));
  const int w = pen.Null() ? 0 : std::max(pen.width, 1);
  p->drawEllipse(QRectF(left + w / 2.0, top + w / 2.0, right - left - w, bottom - top - w));
  return TRUE;
}
