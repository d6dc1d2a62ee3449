// Device contexts: memory DCs (drawing on the bitmap selected into them) and surface DCs (drawing on a
// window's backing store through an origin and a visible area), their attributes and saved states.
#include <cmath>

#include "objects.h"

namespace jov::gdi {

namespace {

const QRect kEverywhere(-(1 << 28), -(1 << 28), 1 << 29, 1 << 29);

std::shared_ptr<DC> NewDC() {
  auto d = std::make_shared<DC>();
  d->state.pen = std::static_pointer_cast<Pen>(Lookup(GetStockObject(BLACK_PEN)));
  d->state.brush = std::static_pointer_cast<Brush>(Lookup(GetStockObject(WHITE_BRUSH)));
  d->state.font = DefaultFont();
  d->state.bitmap = DefaultBitmap();
  return d;
}

}  // namespace

QRegion DC::DeviceArea() const { return state.clip ? *state.clip : QRegion(kEverywhere); }

QRegion DC::DrawArea() const {
  Surface* s = Target();
  if (!s) return QRegion();
  QRegion area(0, 0, s->Width(), s->Height());
  if (!memory) area &= visible.translated(origin.x, origin.y);
  if (state.clip) area &= state.clip->translated(origin.x, origin.y);
  return area;
}

DCPainter::DCPainter(DC& dc, bool antialias) {
  Surface* s = dc.Target();
  if (!s || s->image.isNull()) return;
  painter_.begin(&s->image);
  if (s->bottomUp) painter_.setTransform(QTransform(1, 0, 0, -1, 0, s->Height()));
  // A rectangle clips much faster than a region; the whole surface needs no clip at all.
  const QRegion area = dc.DrawArea();
  if (area.rectCount() > 1) painter_.setClipRegion(area);
  else if (area.boundingRect() != s->image.rect()) painter_.setClipRect(area.boundingRect());
  painter_.translate(dc.state.viewportOrg.x + dc.origin.x, dc.state.viewportOrg.y + dc.origin.y);
  painter_.setRenderHint(QPainter::Antialiasing, antialias);
  if (s->monochrome) monochrome_ = s;
}

DCPainter::~DCPainter() {
  if (!monochrome_) return;
  painter_.end();
  for (int y = 0; y < monochrome_->Height(); ++y) {
    uint32_t* row = monochrome_->Row(y);
    for (int x = 0; x < monochrome_->Width(); ++x) row[x] = ForSurface(*monochrome_, row[x]);
  }
}

uint32_t ForSurface(const Surface& surface, uint32_t pixel) {
  if (surface.monochrome) {
    // Nearest of black and white by intensity.
    int r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
    return (r * 30 + g * 59 + b * 11) >= 128 * 100 ? 0xFFFFFFFFu : 0xFF000000u;
  }
  if (surface.image.format() == QImage::Format_RGB32) return pixel | 0xFF000000u;
  return pixel;
}

void FillSurface(Surface& surface, const QRegion& area, uint32_t pixel) {
  pixel = ForSurface(surface, pixel);
  for (const QRect& r : area) {
    for (int y = r.top(); y <= r.bottom(); ++y) std::fill_n(surface.Row(y) + r.left(), r.width(), pixel);
  }
}

std::shared_ptr<Surface> CreateSurface(int width, int height) {
  auto s = std::make_shared<Surface>();
  s->image = QImage(width, height, QImage::Format_RGB32);
  s->image.fill(0xFFFFFFFFu);
  return s;
}

HDC CreateSurfaceDC(std::shared_ptr<Surface> surface, POINT origin, const QRegion& visible) {
  if (!surface) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto d = NewDC();
  d->memory = false;
  d->fixedSurface = std::move(surface);
  d->origin = origin;
  d->visible = visible;
  return static_cast<HDC>(Insert(d));
}

BOOL SetSurfaceDCArea(HDC dc, POINT origin, const QRegion& visible) {
  auto d = GetDC(dc);
  if (!d || d->memory) return Fail(ERROR_INVALID_HANDLE);
  d->origin = origin;
  d->visible = visible;
  return TRUE;
}

}  // namespace jov::gdi

using namespace jov::gdi;

HDC CreateCompatibleDC(HDC dc) {
  if (dc && !GetDC(dc)) return nullptr;
  return static_cast<HDC>(Insert(NewDC()));
}

BOOL DeleteDC(HDC dc) {
  auto d = GetDC(dc);
  if (!d) return FALSE;
  if (d->state.bitmap) d->state.bitmap->Release(d.get());
  Remove(dc);
  return TRUE;
}

int SaveDC(HDC dc) {
  auto d = GetDC(dc);
  if (!d) return 0;
  d->saved.push_back(d->state);
  return int(d->saved.size());
}

BOOL RestoreDC(HDC dc, int saved) {
  auto d = GetDC(dc);
  if (!d) return FALSE;
  int count = int(d->saved.size());
  int level = saved < 0 ? count + 1 + saved : saved;
  if (saved == 0 || level < 1 || level > count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DCState restored = d->saved[level - 1];
  d->saved.resize(level - 1);
  if (d->state.bitmap != restored.bitmap) {
    d->state.bitmap->Release(d.get());
    restored.bitmap->Claim(d.get());
  }
  d->state = std::move(restored);
  return TRUE;
}

int GetDeviceCaps(HDC dc, int index) {
  auto d = GetDC(dc);
  if (!d) return 0;
  switch (index) {
    case TECHNOLOGY: return DT_RASDISPLAY;
    case HORZRES: return 1920;
    case VERTRES: return 1080;
    case BITSPIXEL: return 32;
    case PLANES: return 1;
    case NUMCOLORS: return -1;
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    default: return 0;
  }
}

BOOL SetViewportOrgEx(HDC dc, int x, int y, LPPOINT previous) {
  auto d = GetDC(dc);
  if (!d) return FALSE;
  if (previous) *previous = d->state.viewportOrg;
  d->state.viewportOrg = POINT{x, y};
  return TRUE;
}

BOOL GetViewportOrgEx(HDC dc, LPPOINT origin) {
  auto d = GetDC(dc);
  if (!d || !origin) return d ? Fail(ERROR_INVALID_PARAMETER) : FALSE;
  *origin = d->state.viewportOrg;
  return TRUE;
}

BOOL OffsetViewportOrgEx(HDC dc, int dx, int dy, LPPOINT previous) {
  auto d = GetDC(dc);
  if (!d) return FALSE;
  if (previous) *previous = d->state.viewportOrg;
  d->state.viewportOrg.x += dx;
  d->state.viewportOrg.y += dy;
  return TRUE;
}

static BOOL MovePoints(HDC dc, LPPOINT points, int count, int sign) {
  auto d = GetDC(dc);
  if (!d) return FALSE;
  if (count < 0 || (count > 0 && !points)) return Fail(ERROR_INVALID_PARAMETER);
  for (int i = 0; i < count; ++i) {
    points[i].x += sign * d->state.viewportOrg.x;
    points[i].y += sign * d->state.viewportOrg.y;
  }
  return TRUE;
}

BOOL DPtoLP(HDC dc, LPPOINT points, int count) { return MovePoints(dc, points, count, -1); }
BOOL LPtoDP(HDC dc, LPPOINT points, int count) { return MovePoints(dc, points, count, 1); }

int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  // Rounded half away from zero; -1 when the result does not fit.
  long long product = static_cast<long long>(number) * numerator;
  long long q = product / denominator;
  long long r = product % denominator;
  if (2 * std::llabs(r) >= std::llabs(static_cast<long long>(denominator))) q += ((product < 0) != (denominator < 0)) ? -1 : 1;
  if (q > INT32_MAX || q < INT32_MIN) return -1;
  return static_cast<int>(q);
}

// Attribute setters: the previous value, or the documented failure value for a bad handle.
#define JOV_DC_ATTRIBUTE(Set, Get, Type, field, failure)   \
  Type Set(HDC dc, Type value) {                           \
    auto d = GetDC(dc);                                    \
    if (!d) return failure;                                \
    Type old = d->state.field;                             \
    d->state.field = value;                                \
    return old;                                            \
  }                                                        \
  Type Get(HDC dc) {                                       \
    auto d = GetDC(dc);                                    \
    return d ? d->state.field : failure;                   \
  }

JOV_DC_ATTRIBUTE(SetTextColor, GetTextColor, COLORREF, textColor, CLR_INVALID)
JOV_DC_ATTRIBUTE(SetBkColor, GetBkColor, COLORREF, bkColor, CLR_INVALID)
JOV_DC_ATTRIBUTE(SetTextAlign, GetTextAlign, UINT, textAlign, UINT(GDI_ERROR))

int SetBkMode(HDC dc, int mode) {
  auto d = GetDC(dc);
  if (!d) return 0;
  if (mode != TRANSPARENT && mode != OPAQUE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int old = d->state.bkMode;
  d->state.bkMode = mode;
  return old;
}

int GetBkMode(HDC dc) {
  auto d = GetDC(dc);
  return d ? d->state.bkMode : 0;
}

int SetStretchBltMode(HDC dc, int mode) {
  auto d = GetDC(dc);
  if (!d) return 0;
  if (mode < BLACKONWHITE || mode > HALFTONE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int old = d->state.stretchMode;
  d->state.stretchMode = mode;
  return old;
}

int GetStretchBltMode(HDC dc) {
  auto d = GetDC(dc);
  return d ? d->state.stretchMode : 0;
}

COLORREF GetPixel(HDC dc, int x, int y) {
  auto d = GetDC(dc);
  if (!d) return CLR_INVALID;
  QPoint p = d->ToSurface(x, y);
  if (!d->DrawArea().contains(p)) return CLR_INVALID;
  return ColorOf(d->Target()->Row(p.y())[p.x()]);
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color) {
  auto d = GetDC(dc);
  if (!d) return CLR_INVALID;
  QPoint p = d->ToSurface(x, y);
  if (!d->DrawArea().contains(p)) return CLR_INVALID;
  uint32_t& px = d->Target()->Row(p.y())[p.x()];
  px = ForSurface(*d->Target(), Pixel(color));
  return ColorOf(px);
}
