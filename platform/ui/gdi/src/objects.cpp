// The GDI handle table, stock objects and the calls common to every object kind.
//
// A handle names a shared object; a DC that selected an object holds it too, so deleting a pen
// still selected somewhere leaves the DC drawing with it rather than with freed memory. Stock
// objects are never deleted (DeleteObject on them succeeds and does nothing).
#include <QGuiApplication>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "objects.h"

namespace jov::gdi {

namespace {

struct Table {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<Object>> objects;
  uintptr_t next = 0x10000;
};

Table& TheTable() {
  static Table* table = new Table;
  return *table;
}

constexpr COLORREF kSysColors[31] = {
    RGB(200, 200, 200), RGB(0, 0, 0),       RGB(153, 180, 209), RGB(191, 205, 219), RGB(240, 240, 240),
    RGB(255, 255, 255), RGB(100, 100, 100), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),
    RGB(180, 180, 180), RGB(244, 247, 252), RGB(171, 171, 171), RGB(51, 153, 255),  RGB(255, 255, 255),
    RGB(240, 240, 240), RGB(160, 160, 160), RGB(109, 109, 109), RGB(0, 0, 0),       RGB(67, 78, 84),
    RGB(255, 255, 255), RGB(105, 105, 105), RGB(227, 227, 227), RGB(0, 0, 0),       RGB(255, 255, 225),
    RGB(0, 0, 0),       RGB(0, 102, 204),   RGB(185, 209, 234), RGB(215, 228, 242), RGB(51, 153, 255),
    RGB(240, 240, 240)};

template <typename T>
std::shared_ptr<T> MakeStock(T* raw) {
  std::shared_ptr<T> object(raw);
  object->stock = true;
  Insert(object);
  return object;
}

std::shared_ptr<Brush> StockBrush(UINT style, COLORREF color) {
  auto b = new Brush;
  b->style = style;
  b->color = color;
  return MakeStock(b);
}

std::shared_ptr<Pen> StockPen(DWORD style, COLORREF color) {
  auto p = new Pen;
  p->style = style;
  p->color = color;
  return MakeStock(p);
}

std::shared_ptr<Font> StockFont(LONG height, LONG weight, const char16_t* face) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  std::char_traits<char16_t>::copy(lf.lfFaceName, face, std::char_traits<char16_t>::length(face));
  return MakeStock(new Font(lf));
}

struct Stock {
  std::shared_ptr<Object> objects[18];
  std::shared_ptr<Brush> sysBrushes[31];
  std::shared_ptr<Bitmap> defaultBitmap;
};

Stock& TheStock() {
  static Stock* stock = [] {
    EnsureGuiApplication();
    auto s = new Stock;
    s->objects[WHITE_BRUSH] = StockBrush(BS_SOLID, RGB(255, 255, 255));
    s->objects[LTGRAY_BRUSH] = StockBrush(BS_SOLID, RGB(192, 192, 192));
    s->objects[GRAY_BRUSH] = StockBrush(BS_SOLID, RGB(128, 128, 128));
    s->objects[DKGRAY_BRUSH] = StockBrush(BS_SOLID, RGB(64, 64, 64));
    s->objects[BLACK_BRUSH] = StockBrush(BS_SOLID, RGB(0, 0, 0));
    s->objects[NULL_BRUSH] = StockBrush(BS_NULL, 0);
    s->objects[WHITE_PEN] = StockPen(PS_SOLID, RGB(255, 255, 255));
    s->objects[BLACK_PEN] = StockPen(PS_SOLID, RGB(0, 0, 0));
    s->objects[NULL_PEN] = StockPen(PS_NULL, 0);
    // The system font is the bold 16-pixel cell font; the GUI font is 8 points at 96 dpi.
    s->objects[SYSTEM_FONT] = StockFont(16, FW_BOLD, u"System");
    s->objects[ANSI_VAR_FONT] = StockFont(12, FW_NORMAL, u"MS Sans Serif");
    s->objects[DEFAULT_GUI_FONT] = StockFont(-11, FW_NORMAL, u"MS Shell Dlg");
    for (int i = 0; i < 31; ++i) s->sysBrushes[i] = StockBrush(BS_SOLID, kSysColors[i]);
    auto bitmap = new Bitmap;
    bitmap->surface = std::make_shared<Surface>();
    bitmap->surface->image = QImage(1, 1, QImage::Format_RGB32);
    bitmap->surface->image.fill(0xFF000000u);
    bitmap->surface->monochrome = true;
    s->defaultBitmap = MakeStock(bitmap);
    return s;
  }();
  return *stock;
}

}  // namespace

void EnsureGuiApplication() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (QCoreApplication::instance()) return;
    // Without a display (a service, a test) the pictures are drawn off screen rather than not at all.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "jov";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
  });
}

HGDIOBJ Insert(std::shared_ptr<Object> object) {
  Table& t = TheTable();
  std::lock_guard lock(t.lock);
  uintptr_t value = t.next;
  t.next += 4;
  object->handle = reinterpret_cast<HGDIOBJ>(value);
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HGDIOBJ>(value);
}

std::shared_ptr<Object> Lookup(HGDIOBJ handle) {
  Table& t = TheTable();
  std::lock_guard lock(t.lock);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == t.objects.end() ? nullptr : it->second;
}

void Remove(HGDIOBJ handle) {
  std::shared_ptr<Object> doomed;  // freed outside the lock
  Table& t = TheTable();
  std::lock_guard lock(t.lock);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.objects.end()) return;
  doomed = std::move(it->second);
  t.objects.erase(it);
}

std::shared_ptr<DC> GetDC(HDC dc) { return Get<DC>(dc, Kind::DC); }
std::shared_ptr<Bitmap> GetBitmap(HBITMAP bitmap) { return Get<Bitmap>(bitmap, Kind::Bitmap); }

std::shared_ptr<Brush> GetBrushOrSysColor(HBRUSH brush) {
  auto value = reinterpret_cast<uintptr_t>(brush);
  if (value >= 1 && value <= 31) return TheStock().sysBrushes[value - 1];
  return Get<Brush>(brush, Kind::Brush);
}

std::shared_ptr<Bitmap> DefaultBitmap() { return TheStock().defaultBitmap; }
std::shared_ptr<Font> DefaultFont() { return std::static_pointer_cast<Font>(TheStock().objects[SYSTEM_FONT]); }

}  // namespace jov::gdi

using namespace jov::gdi;

DWORD GetSysColor(int index) { return index >= 0 && index < 31 ? kSysColors[index] : 0; }

HBRUSH GetSysColorBrush(int index) {
  if (index < 0 || index >= 31) return nullptr;
  return static_cast<HBRUSH>(TheStock().sysBrushes[index]->handle);
}

HGDIOBJ GetStockObject(int index) {
  if (index < 0 || index >= 18 || !TheStock().objects[index]) return nullptr;
  return TheStock().objects[index]->handle;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  auto d = GetDC(dc);
  auto o = Lookup(object);
  if (!d || !o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  DCState& s = d->state;
  switch (o->kind) {
    case Kind::Pen: {
      HGDIOBJ old = s.pen->handle;
      s.pen = std::static_pointer_cast<Pen>(o);
      return old;
    }
    case Kind::Brush: {
      HGDIOBJ old = s.brush->handle;
      s.brush = std::static_pointer_cast<Brush>(o);
      return old;
    }
    case Kind::Font: {
      HGDIOBJ old = s.font->handle;
      s.font = std::static_pointer_cast<Font>(o);
      return old;
    }
    case Kind::Bitmap: {
      // Only a memory DC takes a bitmap, and a bitmap is in one DC at a time.
      auto b = std::static_pointer_cast<Bitmap>(o);
      if (!d->memory || !b->Claim(d.get())) return nullptr;
      HGDIOBJ old = s.bitmap->handle;
      if (s.bitmap != b) s.bitmap->Release(d.get());
      s.bitmap = b;
      return old;
    }
    case Kind::Region: {
      // Selecting a region sets the clip region to a copy of it; the result is the region's type.
      int type = SelectClipRgn(dc, static_cast<HRGN>(object));
      return reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(type == ERROR ? GDI_ERROR : type));
    }
    default:
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
  }
}

BOOL DeleteObject(HGDIOBJ object) {
  auto o = Lookup(object);
  if (!o || o->kind == Kind::DC || o->kind == Kind::ImageList || o->kind == Kind::Icon) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (o->stock) return TRUE;
  // A bitmap selected into a DC is not deleted.
  if (o->kind == Kind::Bitmap && std::static_pointer_cast<Bitmap>(o)->selectedIn.load()) return FALSE;
  Remove(object);
  return TRUE;
}

DWORD GetObjectType(HGDIOBJ object) {
  auto o = Lookup(object);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  switch (o->kind) {
    case Kind::Pen: return std::static_pointer_cast<Pen>(o)->extended ? OBJ_EXTPEN : OBJ_PEN;
    case Kind::Brush: return OBJ_BRUSH;
    case Kind::Font: return OBJ_FONT;
    case Kind::Bitmap: return OBJ_BITMAP;
    case Kind::Region: return OBJ_REGION;
    case Kind::DC: return std::static_pointer_cast<DC>(o)->memory ? OBJ_MEMDC : OBJ_DC;
    default: return 0;
  }
}

HGDIOBJ GetCurrentObject(HDC dc, UINT type) {
  auto d = GetDC(dc);
  if (!d) return nullptr;
  switch (type) {
    case OBJ_PEN: return d->state.pen->handle;
    case OBJ_BRUSH: return d->state.brush->handle;
    case OBJ_FONT: return d->state.font->handle;
    case OBJ_BITMAP: return d->memory ? d->state.bitmap->handle : nullptr;
    default: return nullptr;
  }
}

namespace {

template <typename T>
int CopyOut(const T& value, int size, LPVOID buffer) {
  if (!buffer) return sizeof(T);
  int n = std::min<int>(size, sizeof(T));
  std::memcpy(buffer, &value, n);
  return n;
}

BITMAP BitmapInfoOf(const Bitmap& b) {
  BITMAP bm{};
  bm.bmWidth = b.surface->Width();
  bm.bmHeight = b.surface->Height();
  bm.bmPlanes = 1;
  if (b.surface->monochrome) {
    bm.bmBitsPixel = 1;
    bm.bmWidthBytes = ((bm.bmWidth + 15) / 16) * 2;
  } else {
    bm.bmBitsPixel = b.dib ? b.dibBits : 32;
    bm.bmWidthBytes = b.dib ? ((bm.bmWidth * b.dibBits + 31) / 32) * 4 : bm.bmWidth * 4;
  }
  bm.bmBits = b.dib ? const_cast<uint8_t*>(b.memory.data()) : nullptr;
  return bm;
}

}  // namespace

int GetObjectW(HGDIOBJ object, int size, LPVOID buffer) {
  auto o = Lookup(object);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (size < 0) return 0;
  switch (o->kind) {
    case Kind::Bitmap: {
      auto& b = static_cast<Bitmap&>(*o);
      BITMAP bm = BitmapInfoOf(b);
      if (b.dib && size >= int(sizeof(DIBSECTION))) {
        DIBSECTION ds{};
        ds.dsBm = bm;
        ds.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
        ds.dsBmih.biWidth = bm.bmWidth;
        ds.dsBmih.biHeight = b.surface->bottomUp ? bm.bmHeight : -bm.bmHeight;
        ds.dsBmih.biPlanes = 1;
        ds.dsBmih.biBitCount = bm.bmBitsPixel;
        ds.dsBmih.biSizeImage = bm.bmWidthBytes * bm.bmHeight;
        return CopyOut(ds, size, buffer);
      }
      return CopyOut(bm, size, buffer);
    }
    case Kind::Font: return CopyOut(static_cast<Font&>(*o).logFont, size, buffer);
    case Kind::Brush: {
      auto& b = static_cast<Brush&>(*o);
      return CopyOut(LOGBRUSH{b.style, b.color, 0}, size, buffer);
    }
    case Kind::Pen: {
      auto& p = static_cast<Pen&>(*o);
      return CopyOut(LOGPEN{p.style, POINT{p.width, 0}, p.color}, size, buffer);
    }
    default:
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
  }
}
