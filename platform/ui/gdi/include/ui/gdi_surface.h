// What the window manager and the image classes need of the drawing layer beyond the documented
// calls: raster surfaces that a device context can draw on, and conversions between bitmaps,
// image files and Qt images.
#pragma once

#include <QFont>
#include <QImage>
#include <QRegion>
#include <memory>
#include <string_view>

#include "ui/gdi.h"

namespace jov::gdi {

// Pixels of a bitmap or of a window's backing store: 32 bits a pixel, in memory as B, G, R, A.
// A bottom-up DIB keeps its rows in the memory order the program sees, last row first.
struct Surface {
  QImage image;
  bool bottomUp = false;
  bool monochrome = false;
  // Row y of the picture (0 = top), whatever the memory order.
  uint32_t* Row(int y) {
    return reinterpret_cast<uint32_t*>(image.bits() + (bottomUp ? image.height() - 1 - y : y) * image.bytesPerLine());
  }
  int Width() const { return image.width(); }
  int Height() const { return image.height(); }
};

// A surface of the given size, opaque white (the format of a compatible bitmap).
std::shared_ptr<Surface> CreateSurface(int width, int height);

// A device context drawing on `surface`: device point (0, 0) is `origin` on the surface, and nothing
// outside `visible` (device coordinates) is drawn. A window's DC is one of these.
HDC CreateSurfaceDC(std::shared_ptr<Surface> surface, POINT origin, const QRegion& visible);
// Moves or re-clips a surface DC (a window that moved or whose children changed).
BOOL SetSurfaceDCArea(HDC dc, POINT origin, const QRegion& visible);

// The area of a region (empty for a handle that is not one).
QRegion RegionOf(HRGN region);

// The picture of a bitmap, top row first (a copy).
QImage BitmapImage(HBITMAP bitmap);
// A 32-bit top-down DIB section holding the picture, premultiplied unless `straight` (then the
// colour bytes stand as in the picture, as the image decoder of the picture classes hands them).
HBITMAP CreateBitmapFromImage(const QImage& image, bool straight = false);
// A BMP or PNG file's bytes decoded to a 32-bit DIB section (alpha kept; a picture without alpha is
// opaque); null with ERROR_INVALID_DATA when the bytes are not such a file.
HBITMAP DecodeImageFile(const void* bytes, size_t size, bool straight = false);
// The same for a file on disc; null with ERROR_FILE_NOT_FOUND when it cannot be read.
HBITMAP LoadImageFile(std::u16string_view path);
// An icon from a picture (32 bits with alpha).
HICON CreateIconFromImage(const QImage& image);
QImage IconImage(HICON icon);

// The Qt font a LOGFONT stands for: faces the programs name map, through one table, to installed
// fonts with the same metrics.
QFont QtFont(const LOGFONTW& lf);

// Makes sure the process has the Qt GUI application that fonts need (created on first use when the
// program made none; the platform comes from QT_QPA_PLATFORM as usual, off screen when the process
// has no display). A program that makes its own application makes it before its first drawing call.
void EnsureGuiApplication();

}  // namespace jov::gdi
