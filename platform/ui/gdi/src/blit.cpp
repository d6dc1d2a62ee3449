// Block transfers: BitBlt and StretchBlt with ternary raster operations, TransparentBlt,
// AlphaBlend on premultiplied sources, PatBlt, ScrollDC and DrawStateW's bitmap forms.
//
// All of them run one loop: every destination pixel inside the destination rectangle and the DC's
// drawing area takes the source pixel under its centre (nearest neighbour: COLORONCOLOR, also for
// the other stretch modes), converted between colour and monochrome as GDI does (a colour pixel
// equal to the source DC's background colour becomes white, any other black; monochrome black
// becomes the destination's text colour, white its background colour), and combines it with the
// destination. Results are exact and repeatable, which the pixel tests rely on.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "objects.h"

namespace jov::gdi {

namespace {

// Evaluates a ternary raster operation bit by bit: bit i of the code's truth table gives the
// result for pattern, source, destination bits (P << 2 | S << 1 | D) == i.
uint32_t Rop3(uint8_t code, uint32_t p, uint32_t s, uint32_t d) {
  switch (code) {
    case 0xCC: return s;
    case 0xEE: return s | d;
    case 0x88: return s & d;
    case 0x66: return s ^ d;
    case 0xF0: return p;
  }
  uint32_t result = 0;
  for (int i = 0; i < 8; ++i) {
    if (!(code & (1 << i))) continue;
    result |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  }
  return result;
}

bool UsesSource(uint8_t code) { return ((code >> 2) & 0x33) != (code & 0x33); }
bool UsesPattern(uint8_t code) { return ((code >> 4) & 0x0F) != (code & 0x0F); }

struct Source {
  Surface* surface = nullptr;
  QRect rect;            // surface coordinates, normalised
  bool mirrorX = false, mirrorY = false;
  COLORREF bkColor = 0;  // for colour -> monochrome
};

// Runs `op(dest pixel&, source pixel)` over the destination rectangle (surface coordinates, may
// have negative extent to mirror). A source on the destination's own surface is read from a copy,
// so that overlapping moves read what was there before. `straight` says that op stores the source pixel
// as it is (SRCCOPY): a colour source of the destination's size then goes row by row at once.
template <typename Op>
void Transfer(DC& dst, QRect dstRect, const Source* src, Op op, bool straight = false) {
  Surface* target = dst.Target();
  if (!target) return;
  bool mirrorX = false, mirrorY = false;
  if (dstRect.width() < 0) {
    dstRect = QRect(dstRect.left() + dstRect.width(), dstRect.top(), -dstRect.width(), dstRect.height());
    mirrorX = true;
  }
  if (dstRect.height() < 0) {
    dstRect = QRect(dstRect.left(), dstRect.top() + dstRect.height(), dstRect.width(), -dstRect.height());
    mirrorY = true;
  }
  if (dstRect.isEmpty()) return;
  QRegion area = dst.DrawArea() & dstRect;
  if (area.isEmpty()) return;

  Surface copy;
  Surface* from = src ? src->surface : nullptr;
  if (from == target) {
    copy.image = target->image.copy();
    copy.bottomUp = target->bottomUp;
    copy.monochrome = target->monochrome;
    from = &copy;
  }
  const bool toMono = from && !from->monochrome && target->monochrome;
  const bool fromMono = from && from->monochrome && !target->monochrome;
  const uint32_t bkKey = src ? Pixel(src->bkColor) & 0xFFFFFF : 0;
  const uint32_t monoBlack = Pixel(dst.state.textColor), monoWhite = Pixel(dst.state.bkColor);
  const bool opaqueTarget = target->image.format() == QImage::Format_RGB32;

  const bool rows = straight && from && !toMono && !fromMono && mirrorX == src->mirrorX &&
                    src->rect.width() == dstRect.width() && src->rect.height() == dstRect.height();
  for (const QRect& r : area) {
    for (int y = r.top(); y <= r.bottom(); ++y) {
      uint32_t* out = target->Row(y);
      const uint32_t* in = nullptr;
      if (from) {
        int off = y - dstRect.top();
        int sy = int((2LL * off + 1) * src->rect.height() / (2LL * dstRect.height()));
        if (mirrorY != src->mirrorY) sy = src->rect.height() - 1 - sy;
        sy += src->rect.top();
        if (sy < 0 || sy >= from->Height()) continue;
        in = from->Row(sy);
      }
      if (rows) {
        // One to one: the row's pixels that lie inside the source, copied at once.
        const int shift = src->rect.left() - dstRect.left();
        const int first = std::max(r.left(), -shift), last = std::min(r.right(), from->Width() - 1 - shift);
        if (first > last) continue;
        std::memcpy(out + first, in + first + shift, size_t(last - first + 1) * sizeof(uint32_t));
        if (opaqueTarget)
          for (int x = first; x <= last; ++x) out[x] |= 0xFF000000u;
        continue;
      }
      for (int x = r.left(); x <= r.right(); ++x) {
        uint32_t s = 0;
        if (from) {
          int off = x - dstRect.left();
          int sx = int((2LL * off + 1) * src->rect.width() / (2LL * dstRect.width()));
          if (mirrorX != src->mirrorX) sx = src->rect.width() - 1 - sx;
          sx += src->rect.left();
          if (sx < 0 || sx >= from->Width()) continue;
          s = in[sx];
          if (toMono) s = (s & 0xFFFFFF) == bkKey ? 0xFFFFFFFFu : 0xFF000000u;
          else if (fromMono) s = (s & 0xFFFFFF) ? monoWhite : monoBlack;
        }
        op(out[x], s);
        if (opaqueTarget) out[x] |= 0xFF000000u;
      }
    }
  }
}

// The source rectangle of a source DC in surface coordinates (mirrored when its extent is negative).
bool SourceOf(DC& src, int x, int y, int w, int h, Source* out) {
  out->surface = src.Target();
  if (!out->surface) return false;
  QPoint p = src.ToSurface(x, y);
  QRect r(p.x(), p.y(), w, h);
  if (w < 0) {
    r = QRect(p.x() + w, r.top(), -w, r.height());
    out->mirrorX = true;
  }
  if (h < 0) {
    r = QRect(r.left(), p.y() + h, r.width(), -h);
    out->mirrorY = true;
  }
  out->rect = r;
  out->bkColor = src.state.bkColor;
  return true;
}

uint32_t PatternOf(DC& dc) {
  const auto& b = dc.state.brush;
  return b && !b->Null() ? Pixel(b->color) : 0xFFFFFFFFu;
}

BOOL Blit(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth, int srcHeight,
          DWORD rop) {
  auto d = GetDC(dest);
  if (!d) return FALSE;
  const uint8_t code = uint8_t(rop >> 16);
  Source source;
  if (UsesSource(code)) {
    auto s = GetDC(src);
    if (!s) return FALSE;
    if (!SourceOf(*s, srcX, srcY, srcWidth, srcHeight, &source)) return FALSE;
    if (source.rect.isEmpty()) return TRUE;
  }
  const QPoint p = d->ToSurface(x, y);
  const uint32_t pattern = UsesPattern(code) ? PatternOf(*d) : 0;
  const bool hasSource = UsesSource(code);
  // HALFTONE averages the source pixels under each destination pixel: the source rectangle is
  // smoothly scaled first, then copied one to one.
  Surface scaled;
  if (hasSource && d->state.stretchMode == HALFTONE && !source.surface->monochrome &&
      (std::abs(width) != source.rect.width() || std::abs(height) != source.rect.height()) && width && height) {
    const QRect bounds = source.rect & QRect(0, 0, source.surface->Width(), source.surface->Height());
    if (bounds != source.rect) return TRUE;  // a source partly outside its bitmap copies nothing
    QImage part(source.rect.size(), source.surface->image.format());
    for (int row = 0; row < part.height(); ++row)
      std::memcpy(part.scanLine(row), source.surface->Row(source.rect.top() + row) + source.rect.left(),
                  size_t(part.width()) * 4);
    scaled.image = part.scaled(std::abs(width), std::abs(height), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    source.surface = &scaled;
    source.rect = scaled.image.rect();
  }
  Transfer(*d, QRect(p.x(), p.y(), width, height), hasSource ? &source : nullptr,
           [&](uint32_t& out, uint32_t s) { out = Rop3(code, pattern, s, out); }, code == 0xCC);
  return TRUE;
}

inline uint32_t Blend(uint32_t s, uint32_t d) {
  // Premultiplied source over destination, rounded.
  uint32_t inv = 255 - (s >> 24);
  uint32_t result = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    uint32_t sc = (s >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
    uint32_t v = sc + (dc * inv + 127) / 255;
    result |= std::min<uint32_t>(v, 255) << shift;
  }
  return result;
}

inline uint32_t Scale(uint32_t p, uint32_t alpha) {
  uint32_t result = 0;
  for (int shift = 0; shift < 32; shift += 8) result |= ((((p >> shift) & 0xFF) * alpha + 127) / 255) << shift;
  return result;
}

inline uint32_t Mix(uint32_t s, uint32_t d, uint32_t alpha) {
  uint32_t result = 0;
  for (int shift = 0; shift < 32; shift += 8)
    result |= ((((s >> shift) & 0xFF) * alpha + ((d >> shift) & 0xFF) * (255 - alpha) + 127) / 255) << shift;
  return result;
}

}  // namespace

}  // namespace jov::gdi

using namespace jov::gdi;

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop) {
  return Blit(dest, x, y, width, height, src, srcX, srcY, width, height, rop);
}

BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                int srcHeight, DWORD rop) {
  return Blit(dest, x, y, width, height, src, srcX, srcY, srcWidth, srcHeight, rop);
}

BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop) {
  if (UsesSource(uint8_t(rop >> 16))) return Fail(ERROR_INVALID_PARAMETER);
  return Blit(dc, x, y, width, height, nullptr, 0, 0, 0, 0, rop);
}

BOOL TransparentBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                    int srcHeight, UINT transparent) {
  auto d = GetDC(dest);
  auto s = GetDC(src);
  if (!d || !s) return FALSE;
  if (width < 0 || height < 0 || srcWidth < 0 || srcHeight < 0) return Fail(ERROR_INVALID_PARAMETER);
  Source source;
  if (!SourceOf(*s, srcX, srcY, srcWidth, srcHeight, &source)) return FALSE;
  const uint32_t key = Pixel(transparent) & 0xFFFFFF;
  const QPoint p = d->ToSurface(x, y);
  Transfer(*d, QRect(p.x(), p.y(), width, height), &source, [&](uint32_t& out, uint32_t v) {
    if ((v & 0xFFFFFF) != key) out = v;
  });
  return TRUE;
}

BOOL AlphaBlend(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                int srcHeight, BLENDFUNCTION blend) {
  auto d = GetDC(dest);
  auto s = GetDC(src);
  if (!d || !s) return FALSE;
  if (blend.BlendOp != AC_SRC_OVER || width < 0 || height < 0 || srcWidth < 0 || srcHeight < 0)
    return Fail(ERROR_INVALID_PARAMETER);
  Source source;
  if (!SourceOf(*s, srcX, srcY, srcWidth, srcHeight, &source)) return FALSE;
  // The source rectangle must lie inside the source surface, and may not overlap the destination
  // on the same surface.
  const QRect bounds(0, 0, source.surface->Width(), source.surface->Height());
  if (!bounds.contains(source.rect)) return Fail(ERROR_INVALID_PARAMETER);
  const QPoint p = d->ToSurface(x, y);
  const QRect destRect(p.x(), p.y(), width, height);
  if (source.surface == d->Target() && source.rect.intersects(destRect)) return Fail(ERROR_INVALID_PARAMETER);
  const uint32_t constant = blend.SourceConstantAlpha;
  const bool perPixel = blend.AlphaFormat & AC_SRC_ALPHA;
  Transfer(*d, destRect, &source, [&](uint32_t& out, uint32_t v) {
    if (!perPixel) {
      // Constant alpha only: every channel moves toward the source by that fraction.
      out = Mix(v, out, constant);
      return;
    }
    if (constant != 255) v = Scale(v, constant);
    out = Blend(v, out);
  });
  return TRUE;
}

BOOL ScrollDC(HDC dc, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update, LPRECT updateRect) {
  auto d = GetDC(dc);
  if (!d) return FALSE;
  if (update && !Get<Region>(update, Kind::Region)) return FALSE;
  Surface* target = d->Target();
  if (!target) return FALSE;
  // Logical coordinates throughout; the surface's extent limits what can move.
  const QPoint shift = d->ToSurface(0, 0);
  QRect all = QRect(0, 0, target->Width(), target->Height()).translated(-shift);
  QRect area = scroll ? QRect(scroll->left, scroll->top, scroll->right - scroll->left, scroll->bottom - scroll->top) : all;
  if (clip) area &= QRect(clip->left, clip->top, clip->right - clip->left, clip->bottom - clip->top);
  QRect moved = area.translated(dx, dy) & area;
  if (!moved.isEmpty()) {
    Source source;
    source.surface = target;
    source.rect = moved.translated(-dx, -dy).translated(shift);
    Transfer(*d, moved.translated(shift), &source, [](uint32_t& out, uint32_t v) { out = v; });
  }
  QRegion uncovered = QRegion(area) - QRegion(moved);
  if (update) Get<Region>(update, Kind::Region)->region = uncovered;
  if (updateRect) {
    QRect b = uncovered.boundingRect();
    *updateRect = b.isEmpty() ? RECT{0, 0, 0, 0} : RECT{b.left(), b.top(), b.right() + 1, b.bottom() + 1};
  }
  return TRUE;
}

namespace {

// Draws the ink (non-white pixels) of a bitmap in one colour at (x, y).
void DrawInk(DC& d, Surface& picture, int x, int y, int cx, int cy, uint32_t color) {
  Source source;
  source.surface = &picture;
  source.rect = QRect(0, 0, cx, cy);
  const QPoint p = d.ToSurface(x, y);
  Transfer(d, QRect(p.x(), p.y(), cx, cy), &source, [&](uint32_t& out, uint32_t v) {
    if ((v & 0xFFFFFF) != 0xFFFFFF) out = color;
  });
}

}  // namespace

BOOL DrawStateW(HDC dc, HBRUSH brush, DRAWSTATEPROC callback, LPARAM data, WPARAM wData, int x, int y, int cx, int cy,
                UINT flags) {
  auto d = GetDC(dc);
  if (!d) return FALSE;
  const UINT type = flags & 0x000F;
  if (type == DST_TEXT || type == DST_PREFIXTEXT) {
    auto text = reinterpret_cast<LPWSTR>(data);
    if (!text) return Fail(ERROR_INVALID_PARAMETER);
    int length = wData ? int(wData) : -1;
    std::u16string copy(text, length < 0 ? std::char_traits<char16_t>::length(text) : size_t(length));
    UINT format = DT_SINGLELINE | DT_NOCLIP | (type == DST_TEXT ? DT_NOPREFIX : 0) |
                  (flags & DSS_HIDEPREFIX ? DT_HIDEPREFIX : 0) | (flags & DSS_PREFIXONLY ? DT_PREFIXONLY : 0) |
                  (flags & DSS_RIGHT ? DT_RIGHT : 0);
    // Without a size the text's own extent is the rectangle.
    RECT r{x, y, x, y};
    DrawTextW(dc, copy.data(), int(copy.size()), &r, (format & ~DT_RIGHT) | DT_CALCRECT);
    if (cx > 0) r.right = x + cx;
    if (cy > 0) r.bottom = y + cy;
    COLORREF oldText = d->state.textColor;
    int oldMode = SetBkMode(dc, TRANSPARENT);
    if (flags & DSS_DISABLED) {
      RECT shadow{r.left + 1, r.top + 1, r.right + 1, r.bottom + 1};
      d->state.textColor = GetSysColor(COLOR_3DHILIGHT);
      DrawTextW(dc, copy.data(), int(copy.size()), &shadow, format);
      d->state.textColor = GetSysColor(COLOR_3DSHADOW);
    } else if (flags & DSS_MONO) {
      auto b = GetBrushOrSysColor(brush);
      if (b) d->state.textColor = b->color;
    }
    DrawTextW(dc, copy.data(), int(copy.size()), &r, format);
    d->state.textColor = oldText;
    SetBkMode(dc, oldMode);
    return TRUE;
  }
  if (type == DST_COMPLEX) {
    if (!callback) return Fail(ERROR_INVALID_PARAMETER);
    POINT old;
    OffsetViewportOrgEx(dc, x, y, &old);
    BOOL ok = callback(dc, data, wData, cx, cy);
    SetViewportOrgEx(dc, old.x, old.y, nullptr);
    return ok;
  }
  if (type == DST_ICON) {
    auto icon = reinterpret_cast<HICON>(data);
    return DrawIconEx(dc, x, y, icon, cx, cy, 0, nullptr, DI_NORMAL);
  }
  if (type != DST_BITMAP) return Fail(ERROR_INVALID_PARAMETER);
  auto bitmap = GetBitmap(reinterpret_cast<HBITMAP>(data));
  if (!bitmap) return FALSE;
  Surface& picture = *bitmap->surface;
  if (cx <= 0) cx = picture.Width();
  if (cy <= 0) cy = picture.Height();
  if (flags & DSS_DISABLED) {
    DrawInk(*d, picture, x + 1, y + 1, cx, cy, Pixel(GetSysColor(COLOR_3DHILIGHT)));
    DrawInk(*d, picture, x, y, cx, cy, Pixel(GetSysColor(COLOR_3DSHADOW)));
    return TRUE;
  }
  if (flags & DSS_MONO) {
    auto b = GetBrushOrSysColor(brush);
    DrawInk(*d, picture, x, y, cx, cy, Pixel(b ? b->color : 0));
    return TRUE;
  }
  Source source;
  source.surface = &picture;
  source.rect = QRect(0, 0, cx, cy);
  source.bkColor = RGB(255, 255, 255);
  const QPoint p = d->ToSurface(x, y);
  Transfer(*d, QRect(p.x(), p.y(), cx, cy), &source, [](uint32_t& out, uint32_t v) { out = v; });
  return TRUE;
}

BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int cx, int cy, UINT step, HBRUSH flicker, UINT flags) {
  auto d = GetDC(dc);
  auto i = Get<Icon>(icon, Kind::Icon);
  if (!d || !i) return FALSE;
  Surface picture;
  picture.image = i->image;
  if (cx <= 0) cx = picture.Width();
  if (cy <= 0) cy = picture.Height();
  Source source;
  source.surface = &picture;
  source.rect = QRect(0, 0, picture.Width(), picture.Height());
  const QPoint p = d->ToSurface(x, y);
  const UINT what = flags & DI_NORMAL;
  Transfer(*d, QRect(p.x(), p.y(), cx, cy), &source, [&](uint32_t& out, uint32_t v) {
    if (what == DI_NORMAL) out = Blend(v, out);
    else if (what == DI_IMAGE) out = v | 0xFF000000u;
    else if (what == DI_MASK) out = (v >> 24) ? 0xFF000000u : 0xFFFFFFFFu;
  });
  return TRUE;
}
