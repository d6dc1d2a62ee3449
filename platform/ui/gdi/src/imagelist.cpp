// Image lists. The images sit side by side in one 32-bit bitmap (premultiplied alpha) and their
// masks in one monochrome bitmap (white where the image is transparent); IMAGEINFO hands out both,
// with the image's rectangle in them.
#include <algorithm>

#include "objects.h"
#include "ui/imagelist.h"

namespace jov::gdi {

namespace {

struct ImageList : Object {
  ImageList() : Object(Kind::ImageList) {}
  int cx = 0, cy = 0, grow = 4, count = 0;
  UINT flags = 0;
  COLORREF bkColor = CLR_NONE;
  int overlays[15];
  std::shared_ptr<Bitmap> image, mask;

  int Capacity() const { return image->surface->Width() / cx; }
  bool Masked() const { return flags & ILC_MASK; }
  void Reserve(int images) {
    if (images <= Capacity()) return;
    int capacity = std::max(images, Capacity() + std::max(grow, 1));
    Resize(capacity);
  }
  void Resize(int capacity) {
    for (auto* b : {&image, &mask}) {
      auto& s = (*b)->surface;
      QImage next((std::max(capacity, 1)) * cx, cy, s->image.format());
      next.fill(b == &mask ? 0xFFFFFFFFu : 0u);
      QPainter p(&next);
      p.setCompositionMode(QPainter::CompositionMode_Source);
      p.drawImage(0, 0, s->image);
      p.end();
      s->image = next;
    }
  }
  // Puts picture column `from` of `src` (and of its mask) into slot `slot`.
  void Store(int slot, Surface& src, int from, Surface* srcMask, const std::optional<uint32_t>& key, bool alpha) {
    Surface& dst = *image->surface;
    Surface& m = *mask->surface;
    for (int y = 0; y < cy; ++y) {
      uint32_t* out = dst.Row(y) + slot * cx;
      uint32_t* outMask = m.Row(y) + slot * cx;
      const bool inside = y < src.Height();
      for (int x = 0; x < cx; ++x) {
        int sx = from * cx + x;
        uint32_t p = inside && sx < src.Width() ? src.Row(y)[sx] : 0xFF000000u;
        if (!alpha) p |= 0xFF000000u;
        bool transparent = false;
        if (Masked()) {
          if (key) transparent = (p & 0xFFFFFF) == (*key & 0xFFFFFF);
          else if (srcMask && y < srcMask->Height() && sx < srcMask->Width()) transparent = (srcMask->Row(y)[sx] & 0xFFFFFF) != 0;
          else if (alpha) transparent = (p >> 24) == 0;
        }
        out[x] = p;
        outMask[x] = transparent ? 0xFFFFFFFFu : 0xFF000000u;
      }
    }
  }
};

std::shared_ptr<ImageList> GetList(HIMAGELIST list) { return Get<ImageList>(list, Kind::ImageList); }

bool HasAlpha(Surface& s) {
  if (s.image.format() != QImage::Format_ARGB32_Premultiplied) return false;
  for (int y = 0; y < s.Height(); ++y)
    for (int x = 0; x < s.Width(); ++x)
      if ((s.Row(y)[x] >> 24) != 0) return true;
  return false;
}

int AddImages(HIMAGELIST list, HBITMAP image, HBITMAP mask, std::optional<uint32_t> key) {
  auto l = GetList(list);
  auto b = GetBitmap(image);
  if (!l || !b) return -1;
  std::shared_ptr<Bitmap> m;
  if (mask && !(m = GetBitmap(mask))) return -1;
  Surface& src = *b->surface;
  const int n = std::max(src.Width() / l->cx, 1);
  const bool alpha = (l->flags & 0xFE) == ILC_COLOR32 && HasAlpha(src);
  l->Reserve(l->count + n);
  const int first = l->count;
  for (int i = 0; i < n; ++i) l->Store(first + i, src, i, m ? m->surface.get() : nullptr, key, alpha);
  l->count += n;
  return first;
}

std::shared_ptr<Bitmap> ListBitmap(int width, int height, bool mono) {
  auto b = std::make_shared<Bitmap>();
  b->surface = std::make_shared<Surface>();
  b->surface->image = QImage(width, height, mono ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
  b->surface->image.fill(mono ? 0xFFFFFFFFu : 0u);
  b->surface->monochrome = mono;
  Insert(b);
  return b;
}

inline uint32_t Over(uint32_t s, uint32_t d) {
  uint32_t inv = 255 - (s >> 24), result = 0;
  for (int shift = 0; shift < 32; shift += 8)
    result |= std::min<uint32_t>(((s >> shift) & 0xFF) + (((d >> shift) & 0xFF) * inv + 127) / 255, 255) << shift;
  return result;
}

// Draws one image (surface coordinates of its top-left corner) as the style says.
void DrawOne(DC& d, ImageList& l, int index, QPoint at, UINT style, bool overlay) {
  Surface* target = d.Target();
  Surface& img = *l.image->surface;
  Surface& mask = *l.mask->surface;
  const bool opaqueTarget = target->image.format() == QImage::Format_RGB32;
  const bool transparent = overlay || (style & ILD_TRANSPARENT) || l.bkColor == CLR_NONE;
  const uint32_t bk = Pixel(l.bkColor);
  for (const QRect& r : d.DrawArea() & QRect(at, QSize(l.cx, l.cy))) {
    for (int y = r.top(); y <= r.bottom(); ++y) {
      const uint32_t* in = img.Row(y - at.y()) + index * l.cx;
      const uint32_t* inMask = mask.Row(y - at.y()) + index * l.cx;
      uint32_t* out = target->Row(y);
      for (int x = r.left(); x <= r.right(); ++x) {
        const int i = x - at.x();
        const bool clear = l.Masked() && (inMask[i] & 0xFFFFFF);
        uint32_t& o = out[x];
        if (style & ILD_MASK) {
          o = clear ? 0xFFFFFFFFu : 0xFF000000u;
        } else if (style & ILD_IMAGE) {
          o = in[i] | 0xFF000000u;
        } else if (clear) {
          if (!transparent) o = bk;
        } else {
          o = Over(in[i], transparent ? o : bk);
        }
        if (opaqueTarget) o |= 0xFF000000u;
      }
    }
  }
}

}  // namespace

}  // namespace jov::gdi

using namespace jov::gdi;

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow) {
  if (cx <= 0 || cy <= 0 || initial < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  EnsureGuiApplication();
  auto l = std::make_shared<ImageList>();
  l->cx = cx;
  l->cy = cy;
  l->flags = flags;
  l->grow = std::max(grow, 1);
  std::fill(std::begin(l->overlays), std::end(l->overlays), -1);
  const int capacity = std::max(initial, 1);
  l->image = ListBitmap(capacity * cx, cy, false);
  l->mask = ListBitmap(capacity * cx, cy, true);
  return static_cast<HIMAGELIST>(Insert(l));
}

BOOL ImageList_Destroy(HIMAGELIST list) {
  auto l = GetList(list);
  if (!l) return FALSE;
  Remove(l->image->handle);
  Remove(l->mask->handle);
  Remove(list);
  return TRUE;
}

int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask) { return AddImages(list, image, mask, std::nullopt); }

int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF maskColor) {
  return AddImages(list, image, nullptr, Pixel(maskColor));
}

int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon) {
  auto l = GetList(list);
  QImage picture = IconImage(icon);
  if (!l || picture.isNull()) return -1;
  if (index < -1 || index >= l->count) return -1;
  if (index == -1) {
    l->Reserve(l->count + 1);
    index = l->count++;
  }
  Surface src;
  src.image = picture.scaled(l->cx, l->cy).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const UINT saved = l->flags;
  l->flags |= ILC_MASK;
  l->Store(index, src, 0, nullptr, std::nullopt, true);
  l->flags = saved;
  return index;
}

BOOL ImageList_Remove(HIMAGELIST list, int index) {
  auto l = GetList(list);
  if (!l) return FALSE;
  if (index == -1) {
    l->count = 0;
    return TRUE;
  }
  if (index < 0 || index >= l->count) return FALSE;
  for (auto* b : {&l->image, &l->mask}) {
    QImage& img = (*b)->surface->image;
    QImage tail = img.copy(QRect((index + 1) * l->cx, 0, (l->count - index - 1) * l->cx, l->cy));
    QPainter p(&img);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(index * l->cx, 0, tail);
  }
  --l->count;
  return TRUE;
}

BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style) {
  auto l = GetList(list);
  auto d = GetDC(dc);
  if (!l || !d) return FALSE;
  if (index < 0 || index >= l->count) return Fail(ERROR_INVALID_PARAMETER);
  if (!d->Target()) return FALSE;
  const QPoint at = d->ToSurface(x, y);
  DrawOne(*d, *l, index, at, style, false);
  const UINT overlay = (style & ILD_OVERLAYMASK) >> 8;
  if (overlay >= 1 && overlay <= 15 && !(style & (ILD_MASK | ILD_IMAGE))) {
    int o = l->overlays[overlay - 1];
    if (o >= 0 && o < l->count) DrawOne(*d, *l, o, at, style, true);
  }
  return TRUE;
}

int ImageList_GetImageCount(HIMAGELIST list) {
  auto l = GetList(list);
  return l ? l->count : 0;
}

BOOL ImageList_SetImageCount(HIMAGELIST list, UINT count) {
  auto l = GetList(list);
  if (!l) return FALSE;
  if (count > 1u << 16) return Fail(ERROR_INVALID_PARAMETER);
  l->Reserve(int(count));
  // New images are blank: black and opaque.
  for (int i = l->count; i < int(count); ++i) {
    Surface blank;
    blank.image = QImage(l->cx, l->cy, QImage::Format_RGB32);
    blank.image.fill(0xFF000000u);
    l->Store(i, blank, 0, nullptr, std::nullopt, false);
  }
  l->count = int(count);
  return TRUE;
}

BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy) {
  auto l = GetList(list);
  if (!l) return FALSE;
  if (!cx || !cy) return Fail(ERROR_INVALID_PARAMETER);
  *cx = l->cx;
  *cy = l->cy;
  return TRUE;
}

BOOL ImageList_GetImageInfo(HIMAGELIST list, int index, IMAGEINFO* info) {
  auto l = GetList(list);
  if (!l) return FALSE;
  if (!info || index < 0 || index >= l->count) return Fail(ERROR_INVALID_PARAMETER);
  info->hbmImage = static_cast<HBITMAP>(l->image->handle);
  info->hbmMask = l->Masked() ? static_cast<HBITMAP>(l->mask->handle) : nullptr;
  info->Unused1 = info->Unused2 = 0;
  info->rcImage = RECT{index * l->cx, 0, (index + 1) * l->cx, l->cy};
  return TRUE;
}

BOOL ImageList_SetOverlayImage(HIMAGELIST list, int image, int overlay) {
  auto l = GetList(list);
  if (!l) return FALSE;
  if (overlay < 1 || overlay > 15 || image < -1 || image >= l->count) return Fail(ERROR_INVALID_PARAMETER);
  l->overlays[overlay - 1] = image;
  return TRUE;
}

COLORREF ImageList_SetBkColor(HIMAGELIST list, COLORREF color) {
  auto l = GetList(list);
  if (!l) return CLR_NONE;
  COLORREF old = l->bkColor;
  l->bkColor = color;
  return old;
}

COLORREF ImageList_GetBkColor(HIMAGELIST list) {
  auto l = GetList(list);
  return l ? l->bkColor : CLR_NONE;
}
