// Bitmaps: compatible (device) bitmaps, monochrome bitmaps, 32-bit DIB sections whose bits the
// program reads and writes directly, the DIB transfer calls, image files and icons.
//
// Every surface holds 32 bits a pixel. A monochrome bitmap holds only black and white pixels and
// reports one bit a pixel; its bit images are word-aligned rows, most significant bit first,
// 1 for white. A DIB section's bits are the surface's own memory, so what the program writes is
// what the next drawing call sees (and GdiFlush has nothing to do).
#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <cstring>

#include "base/text.h"
#include "objects.h"

namespace jov::gdi {

namespace {

// Bitmaps are refused beyond this many pixels (a gigabyte of memory), as a failed allocation.
constexpr long long kMaxPixels = 1LL << 28;

HBITMAP OutOfMemory() {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}

std::shared_ptr<Bitmap> NewBitmap(int width, int height, bool monochrome) {
  if (static_cast<long long>(width) * height > kMaxPixels) return nullptr;
  auto b = std::make_shared<Bitmap>();
  b->surface = CreateSurface(width, height);
  if (b->surface->image.isNull()) return nullptr;
  b->surface->monochrome = monochrome;
  b->surface->image.fill(0xFF000000u);
  return b;
}

std::shared_ptr<Bitmap> NewDib(int width, int height, bool bottomUp) {
  auto b = std::make_shared<Bitmap>();
  b->dib = true;
  b->memory.assign(size_t(width) * height * 4, 0);
  b->surface = std::make_shared<Surface>();
  b->surface->image = QImage(b->memory.data(), width, height, width * 4, QImage::Format_ARGB32_Premultiplied);
  b->surface->bottomUp = bottomUp;
  return b;
}

int MonoStride(int width) { return ((width + 15) / 16) * 2; }
int DibStride(int width, int bits) { return ((width * bits + 31) / 32) * 4; }

// One row of a DIB in `bits` bits a pixel <-> surface pixels.
void ReadDibRow(const uint8_t* src, int bits, int width, const RGBQUAD* colors, uint32_t* out) {
  for (int x = 0; x < width; ++x) {
    if (bits == 32) {
      std::memcpy(&out[x], src + 4 * x, 4);
    } else if (bits == 24) {
      out[x] = 0xFF000000u | (src[3 * x + 2] << 16) | (src[3 * x + 1] << 8) | src[3 * x];
    } else {
      int index = (src[x / 8] >> (7 - x % 8)) & 1;
      const RGBQUAD& c = colors[index];
      out[x] = 0xFF000000u | (c.rgbRed << 16) | (c.rgbGreen << 8) | c.rgbBlue;
    }
  }
}

void WriteDibRow(const uint32_t* in, int bits, int width, uint8_t* dst) {
  if (bits == 1) std::memset(dst, 0, DibStride(width, 1));
  for (int x = 0; x < width; ++x) {
    uint32_t p = in[x];
    if (bits == 32) {
      std::memcpy(dst + 4 * x, &p, 4);
    } else if (bits == 24) {
      dst[3 * x] = BYTE(p);
      dst[3 * x + 1] = BYTE(p >> 8);
      dst[3 * x + 2] = BYTE(p >> 16);
    } else if ((p & 0xFFFFFF) == 0xFFFFFF) {
      dst[x / 8] |= 0x80 >> (x % 8);
    }
  }
}

bool SupportedDib(const BITMAPINFOHEADER& h) {
  return h.biSize >= sizeof(BITMAPINFOHEADER) && h.biWidth > 0 && h.biHeight != 0 && h.biPlanes == 1 &&
         (h.biBitCount == 1 || h.biBitCount == 24 || h.biBitCount == 32) &&
         (h.biCompression == BI_RGB || (h.biCompression == BI_BITFIELDS && h.biBitCount == 32));
}

const RGBQUAD kMonoColors[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};

}  // namespace

QImage BitmapImage(HBITMAP bitmap) {
  auto b = GetBitmap(bitmap);
  if (!b) return QImage();
  QImage copy = b->surface->image.copy();
  return b->surface->bottomUp ? copy.mirrored(false, true) : copy;
}

HBITMAP CreateBitmapFromImage(const QImage& image, bool straight) {
  if (image.isNull()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto b = NewDib(image.width(), image.height(), false);
  QImage converted = image.convertToFormat(straight ? QImage::Format_ARGB32 : QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < image.height(); ++y)
    std::memcpy(b->surface->Row(y), converted.constScanLine(y), size_t(image.width()) * 4);
  return static_cast<HBITMAP>(Insert(b));
}

HBITMAP DecodeImageFile(const void* bytes, size_t size, bool straight) {
  static const uint8_t kPng[] = {0x89, 'P', 'N', 'G'};
  const auto* p = static_cast<const uint8_t*>(bytes);
  const char* format = nullptr;
  if (size >= 4 && std::memcmp(p, kPng, 4) == 0) format = "PNG";
  else if (size >= 2 && p[0] == 'B' && p[1] == 'M') format = "BMP";
  QImage image;
  if (format) image.loadFromData(p, int(size), format);
  if (image.isNull()) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  return CreateBitmapFromImage(image, straight);
}

HBITMAP LoadImageFile(std::u16string_view path) {
  QFile file(QString::fromStdString(Utf16ToUtf8(path)));
  if (!file.open(QIODevice::ReadOnly)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  QByteArray data = file.readAll();
  return DecodeImageFile(data.constData(), size_t(data.size()));
}

HICON CreateIconFromImage(const QImage& image) {
  if (image.isNull()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto icon = std::make_shared<Icon>();
  icon->image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  return static_cast<HICON>(Insert(icon));
}

QImage IconImage(HICON icon) {
  auto i = Get<Icon>(icon, Kind::Icon);
  return i ? i->image : QImage();
}

}  // namespace jov::gdi

using namespace jov::gdi;

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
  auto d = GetDC(dc);
  if (!d) return nullptr;
  if (width < 0 || height < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A memory DC still holding its stock monochrome bitmap makes monochrome bitmaps; an empty size
  // gives the 1x1 monochrome bitmap.
  Surface* target = d->Target();
  bool mono = (d->memory && target && target->monochrome) || width == 0 || height == 0;
  if (width == 0 || height == 0) width = height = 1;
  auto b = NewBitmap(width, height, mono);
  return b ? static_cast<HBITMAP>(Insert(b)) : OutOfMemory();
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
  if (width <= 0 || height <= 0 || planes != 1 || (bitsPerPixel != 1 && bitsPerPixel != 32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto b = NewBitmap(width, height, bitsPerPixel == 1);
  if (!b) return OutOfMemory();
  if (bits) {
    int stride = bitsPerPixel == 1 ? MonoStride(width) : width * 4;
    for (int y = 0; y < height; ++y) {
      uint32_t* row = b->surface->Row(y);
      ReadDibRow(static_cast<const uint8_t*>(bits) + size_t(y) * stride, bitsPerPixel, width, kMonoColors, row);
      for (int x = 0; x < width; ++x) row[x] |= 0xFF000000u;
    }
  }
  return static_cast<HBITMAP>(Insert(b));
}

HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset) {
  if (bits) *bits = nullptr;
  if (dc && !GetDC(dc)) return nullptr;
  // 32-bit sections only: the colour depth the programs draw with alpha.
  if (!info || section || usage != DIB_RGB_COLORS || !SupportedDib(info->bmiHeader) ||
      info->bmiHeader.biBitCount != 32) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BITMAPINFOHEADER& h = info->bmiHeader;
  long long pixels = static_cast<long long>(h.biWidth) * std::llabs(static_cast<long long>(h.biHeight));
  if (pixels > kMaxPixels) return OutOfMemory();
  auto b = NewDib(h.biWidth, std::abs(h.biHeight), h.biHeight > 0);
  if (bits) *bits = b->memory.data();
  return static_cast<HBITMAP>(Insert(b));
}

namespace {

// The scan lines [start, start + lines) of a DIB (numbered from its bottom when it is bottom-up)
// as rows of the picture (numbered from the top).
struct DibLines {
  int first = 0, count = 0;
  bool bottomUp = true;
  int PictureRow(int i, int height) const { return bottomUp ? height - 1 - (first + i) : first + i; }
};

bool LinesOf(const BITMAPINFOHEADER& h, int height, UINT start, UINT lines, DibLines* out) {
  out->bottomUp = h.biHeight > 0;
  if (start >= UINT(height)) return false;
  out->first = int(start);
  out->count = int(std::min<UINT>(lines, UINT(height) - start));
  return true;
}

}  // namespace

int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, BITMAPINFO* info, UINT usage) {
  auto d = GetDC(dc);
  auto b = GetBitmap(bitmap);
  if (!d || !b) return 0;
  if (!info || usage != DIB_RGB_COLORS) return Fail(ERROR_INVALID_PARAMETER);
  BITMAPINFOHEADER& h = info->bmiHeader;
  const int width = b->surface->Width(), height = b->surface->Height();
  if (!bits) {
    if (h.biBitCount == 0) {
      // Only the format is asked for.
      h.biWidth = width;
      h.biHeight = height;
      h.biPlanes = 1;
      h.biBitCount = b->surface->monochrome ? 1 : 32;
      h.biCompression = BI_RGB;
      h.biSizeImage = DibStride(width, h.biBitCount) * height;
    }
    return height;
  }
  if (!SupportedDib(h) || h.biWidth != width || std::abs(h.biHeight) != height) return Fail(ERROR_INVALID_PARAMETER);
  DibLines range;
  if (!LinesOf(h, height, start, lines, &range)) return 0;
  const int stride = DibStride(width, h.biBitCount);
  for (int i = 0; i < range.count; ++i)
    WriteDibRow(b->surface->Row(range.PictureRow(i, height)), h.biBitCount, width,
                static_cast<uint8_t*>(bits) + size_t(i) * stride);
  if (h.biBitCount == 1) {
    info->bmiColors[0] = kMonoColors[0];
    (&info->bmiColors[0])[1] = kMonoColors[1];
  }
  h.biSizeImage = stride * height;
  return range.count;
}

int SetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
  if (dc && !GetDC(dc)) return 0;
  auto b = GetBitmap(bitmap);
  if (!b) return 0;
  if (!info || !bits || usage != DIB_RGB_COLORS || !SupportedDib(info->bmiHeader)) return Fail(ERROR_INVALID_PARAMETER);
  const BITMAPINFOHEADER& h = info->bmiHeader;
  const int width = b->surface->Width(), height = b->surface->Height();
  if (h.biWidth != width || std::abs(h.biHeight) != height) return Fail(ERROR_INVALID_PARAMETER);
  DibLines range;
  if (!LinesOf(h, height, start, lines, &range)) return 0;
  const int stride = DibStride(width, h.biBitCount);
  std::vector<uint32_t> row(width);
  for (int i = 0; i < range.count; ++i) {
    ReadDibRow(static_cast<const uint8_t*>(bits) + size_t(i) * stride, h.biBitCount, width, info->bmiColors, row.data());
    uint32_t* out = b->surface->Row(range.PictureRow(i, height));
    for (int x = 0; x < width; ++x) out[x] = ForSurface(*b->surface, row[x]);
  }
  return range.count;
}

LONG GetBitmapBits(HBITMAP bitmap, LONG size, LPVOID bits) {
  auto b = GetBitmap(bitmap);
  if (!b) return 0;
  const int width = b->surface->Width(), height = b->surface->Height();
  const bool mono = b->surface->monochrome;
  const int stride = mono ? MonoStride(width) : width * 4;
  if (!bits) return stride * height;
  if (size < 0) return 0;
  std::vector<uint8_t> row(DibStride(width, 32));
  LONG copied = 0;
  for (int y = 0; y < height && copied < size; ++y) {
    WriteDibRow(b->surface->Row(y), mono ? 1 : 32, width, row.data());
    LONG n = std::min<LONG>(stride, size - copied);
    std::memcpy(static_cast<uint8_t*>(bits) + copied, row.data(), n);
    copied += n;
  }
  return copied;
}

BOOL GdiFlush() { return TRUE; }

HICON CreateIconIndirect(ICONINFO* info) {
  if (!info) return static_cast<HICON>(nullptr);
  QImage color = BitmapImage(info->hbmColor);
  QImage mask = BitmapImage(info->hbmMask);
  if (color.isNull()) return nullptr;
  QImage image = color.convertToFormat(QImage::Format_ARGB32);
  // A colour bitmap with any alpha carries its own opacity.
  bool hasAlpha = false;
  if (color.hasAlphaChannel())
    for (int y = 0; y < image.height() && !hasAlpha; ++y)
      for (int x = 0; x < image.width() && !hasAlpha; ++x) hasAlpha = qAlpha(image.pixel(x, y)) != 0;
  if (!hasAlpha) {
    // Opacity from the mask: white (1) is transparent.
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        bool transparent = !mask.isNull() && y < mask.height() && x < mask.width() && (mask.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF;
        image.setPixel(x, y, transparent ? 0u : (color.pixel(x, y) | 0xFF000000u));
      }
  }
  return CreateIconFromImage(image);
}

BOOL GetIconInfo(HICON icon, ICONINFO* info) {
  auto i = Get<Icon>(icon, Kind::Icon);
  if (!i) return FALSE;
  if (!info) return Fail(ERROR_INVALID_PARAMETER);
  *info = ICONINFO{TRUE, DWORD(i->image.width() / 2), DWORD(i->image.height() / 2), nullptr, nullptr};
  info->hbmColor = CreateBitmapFromImage(i->image);
  info->hbmMask = CreateBitmap(i->image.width(), i->image.height(), 1, 1, nullptr);
  auto mask = GetBitmap(info->hbmMask);
  for (int y = 0; y < i->image.height(); ++y)
    for (int x = 0; x < i->image.width(); ++x)
      mask->surface->Row(y)[x] = qAlpha(i->image.pixel(x, y)) == 0 ? 0xFFFFFFFFu : 0xFF000000u;
  return TRUE;
}

BOOL DestroyIcon(HICON icon) {
  if (!Get<Icon>(icon, Kind::Icon)) return FALSE;
  Remove(icon);
  return TRUE;
}
