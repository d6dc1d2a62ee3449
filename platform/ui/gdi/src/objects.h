// The objects behind GDI handles and the device context's state.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QRegion>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ui/gdi.h"
#include "ui/gdi_surface.h"

namespace jov::gdi {

enum class Kind { Pen, Brush, Font, Bitmap, Region, DC, ImageList, Icon };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
  HGDIOBJ handle = nullptr;
  bool stock = false;
};

struct Pen : Object {
  Pen() : Object(Kind::Pen) {}
  DWORD style = PS_SOLID;  // the whole style word (type, style, caps, joins)
  int width = 1;
  COLORREF color = 0;
  bool extended = false;
  DWORD Style() const { return style & PS_STYLE_MASK; }
  bool Null() const { return Style() == PS_NULL; }
  bool Geometric() const { return (style & PS_TYPE_MASK) == PS_GEOMETRIC; }
};

struct Brush : Object {
  Brush() : Object(Kind::Brush) {}
  UINT style = BS_SOLID;
  COLORREF color = 0;
  bool Null() const { return style == BS_NULL; }
};

// A font's Qt objects are not shared between threads (Qt's fonts are reentrant, not thread-safe):
// a thread other than the creator's draws with copies of its own, made on first use.
struct Font : Object {
  explicit Font(const LOGFONTW& lf);
  LOGFONTW logFont{};
  const QFont& Face() const { return Local().face; }
  const QFontMetrics& Metrics() const { return Local().metrics; }
  // The width of a run of text without tabs. Measuring shapes the text, and windows measure the same
  // labels at every paint: the widths are kept, per thread like the rest of the rendering.
  int Advance(std::u16string_view run) const;

  struct Rendering {
    explicit Rendering(const LOGFONTW& lf);
    QFont face;
    QFontMetrics metrics;
    struct TextHash {
      using is_transparent = void;
      size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>{}(s); }
    };
    mutable std::unordered_map<std::u16string, int, TextHash, std::equal_to<>> advances;
  };

 private:
  const Rendering& Local() const;
  Rendering own_;
  std::thread::id owner_;
  uint64_t serial_;
};

struct Bitmap : Object {
  Bitmap() : Object(Kind::Bitmap) {}
  std::shared_ptr<Surface> surface;
  bool dib = false;          // a DIB section: the program sees its bits
  int dibBits = 32;          // its bit count
  std::vector<uint8_t> memory;  // a DIB section's bits (the surface's image draws on them)
  std::atomic<const void*> selectedIn{nullptr};  // the memory DC holding it

  // Takes the bitmap for a DC: false when another DC holds it (stock bitmaps are shared).
  bool Claim(const void* dc) {
    const void* holder = nullptr;
    return stock || selectedIn.compare_exchange_strong(holder, dc) || holder == dc;
  }
  void Release(const void* dc) {
    const void* holder = dc;
    if (!stock) selectedIn.compare_exchange_strong(holder, nullptr);
  }
};

struct Region : Object {
  Region() : Object(Kind::Region) {}
  QRegion region;
};

struct Icon : Object {
  Icon() : Object(Kind::Icon) {}
  QImage image;  // premultiplied ARGB
};

struct DCState {
  std::shared_ptr<Pen> pen;
  std::shared_ptr<Brush> brush;
  std::shared_ptr<Font> font;
  std::shared_ptr<Bitmap> bitmap;
  COLORREF textColor = 0;
  COLORREF bkColor = RGB(255, 255, 255);
  int bkMode = OPAQUE;
  int stretchMode = BLACKONWHITE;
  UINT textAlign = 0;
  POINT position{0, 0};
  POINT viewportOrg{0, 0};
  std::optional<QRegion> clip;  // device coordinates
};

struct DC : Object {
  DC() : Object(Kind::DC) {}
  DCState state;
  std::vector<DCState> saved;
  bool memory = true;
  // A surface DC's surface, origin and visible area (device coordinates).
  std::shared_ptr<Surface> fixedSurface;
  POINT origin{0, 0};
  QRegion visible;

  Surface* Target() const { return memory ? (state.bitmap ? state.bitmap->surface.get() : nullptr) : fixedSurface.get(); }
  // Logical -> surface.
  QPoint ToSurface(int x, int y) const {
    return QPoint(x + state.viewportOrg.x + origin.x, y + state.viewportOrg.y + origin.y);
  }
  QRect ToSurface(const RECT& r) const {
    QPoint p = ToSurface(r.left, r.top);
    return QRect(p.x(), p.y(), r.right - r.left, r.bottom - r.top);
  }
  // The area of the surface drawing may touch (surface coordinates).
  QRegion DrawArea() const;
  // The device area clipping allows (device coordinates), before the surface bounds.
  QRegion DeviceArea() const;
};

inline BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The handle table.
HGDIOBJ Insert(std::shared_ptr<Object> object);
std::shared_ptr<Object> Lookup(HGDIOBJ handle);
template <typename T>
std::shared_ptr<T> Get(HGDIOBJ handle, Kind kind) {
  auto o = Lookup(handle);
  if (!o || o->kind != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return std::static_pointer_cast<T>(o);
}
std::shared_ptr<DC> GetDC(HDC dc);
std::shared_ptr<Bitmap> GetBitmap(HBITMAP bitmap);
// A brush handle or a system colour index plus one.
std::shared_ptr<Brush> GetBrushOrSysColor(HBRUSH brush);
void Remove(HGDIOBJ handle);
// A memory DC's stock 1x1 monochrome bitmap.
std::shared_ptr<Bitmap> DefaultBitmap();
std::shared_ptr<Font> DefaultFont();

// Colours: COLORREF (0x00BBGGRR) <-> surface pixel (0xAARRGGBB).
inline uint32_t Pixel(COLORREF c) {
  return 0xFF000000u | (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c);
}
inline COLORREF ColorOf(uint32_t p) { return RGB(BYTE(p >> 16), BYTE(p >> 8), BYTE(p)); }
inline QColor QtColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

// A painter on the DC's target in logical coordinates, clipped as the DC is; inactive when there
// is nothing to draw on.
class DCPainter {
 public:
  explicit DCPainter(DC& dc, bool antialias = false);
  // On a monochrome bitmap what was drawn is brought back to black and white.
  ~DCPainter();
  QPainter& operator*() { return painter_; }
  QPainter* operator->() { return &painter_; }
  bool Active() const { return painter_.isActive(); }

 private:
  QPainter painter_;
  Surface* monochrome_ = nullptr;
};

// Fills the surface area (surface coordinates, already clipped) with a solid pixel value.
void FillSurface(Surface& surface, const QRegion& area, uint32_t pixel);
// Brings a pixel to the surface's format (opaque where the surface keeps no alpha, black or white
// on a monochrome one).
uint32_t ForSurface(const Surface& surface, uint32_t pixel);


// Text drawing shared by TextOutW, ExtTextOutW and DrawTextW. A line's width expands tabs to the
// next multiple of `tabWidth` (no expansion when it is 0).
int LineWidth(const Font& font, std::u16string_view text, int tabWidth);
// Draws one line with its top-left corner at (x, y) (logical), filling its cell with the
// background colour when the DC is opaque; `marks` (same length as the text, may be empty)
// underlines the marked characters, `onlyMarks` draws the underlines alone.
void DrawLine(DC& dc, QPainter& painter, int x, int y, std::u16string_view text, int tabWidth,
              const std::vector<char>& marks, bool onlyMarks);

}  // namespace jov::gdi
