// Regions (unions of rectangles, as GDI keeps them) and the clip region of a device context.
//
// A DC's clip region is held in device coordinates, as SelectClipRgn takes it; IntersectClipRect
// and ExcludeClipRect take logical coordinates and convert them through the viewport origin.
#include "objects.h"

namespace jov::gdi {

namespace {

int TypeOf(const QRegion& r) {
  if (r.isEmpty()) return NULLREGION;
  return r.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

QRect RectOf(int left, int top, int right, int bottom) {
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  return QRect(left, top, right - left, bottom - top);
}

std::shared_ptr<Region> GetRegion(HRGN region) { return Get<Region>(region, Kind::Region); }

// The device area a DC can draw on at all: its bitmap, or its window's visible area.
QRegion DeviceBounds(const DC& d) {
  if (!d.memory) return d.visible;
  Surface* s = d.Target();
  return s ? QRegion(0, 0, s->Width(), s->Height()) : QRegion();
}

int ClipType(const DC& d) { return TypeOf(d.DeviceArea() & DeviceBounds(d)); }

}  // namespace

QRegion RegionOf(HRGN region) {
  auto r = GetRegion(region);
  return r ? r->region : QRegion();
}

}  // namespace jov::gdi

using namespace jov::gdi;

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  auto r = std::make_shared<Region>();
  r->region = QRegion(RectOf(left, top, right, bottom));
  return static_cast<HRGN>(Insert(r));
}

HRGN CreateRectRgnIndirect(const RECT* rect) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
}

BOOL SetRectRgn(HRGN region, int left, int top, int right, int bottom) {
  auto r = GetRegion(region);
  if (!r) return FALSE;
  r->region = QRegion(RectOf(left, top, right, bottom));
  return TRUE;
}

int CombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode) {
  auto d = GetRegion(dest);
  auto a = GetRegion(src1);
  if (!d || !a) return ERROR;
  if (mode == RGN_COPY) {
    d->region = a->region;
    return TypeOf(d->region);
  }
  auto b = GetRegion(src2);
  if (!b) return ERROR;
  switch (mode) {
    case RGN_AND: d->region = a->region & b->region; break;
    case RGN_OR: d->region = a->region | b->region; break;
    case RGN_XOR: d->region = a->region ^ b->region; break;
    case RGN_DIFF: d->region = a->region - b->region; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return ERROR;
  }
  return TypeOf(d->region);
}

int OffsetRgn(HRGN region, int dx, int dy) {
  auto r = GetRegion(region);
  if (!r) return ERROR;
  r->region.translate(dx, dy);
  return TypeOf(r->region);
}

int GetRgnBox(HRGN region, LPRECT box) {
  auto r = GetRegion(region);
  if (!r) return ERROR;
  if (!box) return Fail(ERROR_INVALID_PARAMETER);
  QRect b = r->region.boundingRect();
  *box = r->region.isEmpty() ? RECT{0, 0, 0, 0} : RECT{b.left(), b.top(), b.right() + 1, b.bottom() + 1};
  return TypeOf(r->region);
}

BOOL PtInRegion(HRGN region, int x, int y) {
  auto r = GetRegion(region);
  return r && r->region.contains(QPoint(x, y));
}

BOOL EqualRgn(HRGN a, HRGN b) {
  auto ra = GetRegion(a);
  auto rb = GetRegion(b);
  if (!ra || !rb) return ERROR;
  return ra->region == rb->region;
}

int SelectClipRgn(HDC dc, HRGN region) {
  auto d = GetDC(dc);
  if (!d) return ERROR;
  if (!region) {
    d->state.clip.reset();
    return SIMPLEREGION;
  }
  auto r = GetRegion(region);
  if (!r) return ERROR;
  d->state.clip = r->region;
  return ClipType(*d);
}

int IntersectClipRect(HDC dc, int left, int top, int right, int bottom) {
  auto d = GetDC(dc);
  if (!d) return ERROR;
  QRect rect = RectOf(left, top, right, bottom).translated(d->state.viewportOrg.x, d->state.viewportOrg.y);
  d->state.clip = (d->state.clip ? *d->state.clip : DeviceBounds(*d)) & rect;
  return ClipType(*d);
}

int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom) {
  auto d = GetDC(dc);
  if (!d) return ERROR;
  QRect rect = RectOf(left, top, right, bottom).translated(d->state.viewportOrg.x, d->state.viewportOrg.y);
  d->state.clip = (d->state.clip ? *d->state.clip : DeviceBounds(*d)) - rect;
  return ClipType(*d);
}

int GetClipBox(HDC dc, LPRECT rect) {
  auto d = GetDC(dc);
  if (!d) return ERROR;
  if (!rect) return Fail(ERROR_INVALID_PARAMETER);
  QRegion area = d->DeviceArea() & DeviceBounds(*d);
  QRect b = area.boundingRect().translated(-d->state.viewportOrg.x, -d->state.viewportOrg.y);
  *rect = area.isEmpty() ? RECT{0, 0, 0, 0} : RECT{b.left(), b.top(), b.right() + 1, b.bottom() + 1};
  return TypeOf(area);
}

int GetClipRgn(HDC dc, HRGN region) {
  auto d = GetDC(dc);
  auto r = GetRegion(region);
  if (!d || !r) return -1;
  if (!d->state.clip) return 0;
  r->region = *d->state.clip;
  return 1;
}
