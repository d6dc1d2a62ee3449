// Finding and loading resources: the language chain, string tables, bitmaps and icons.
#include <QImage>
#include <QImageReader>
#include <cstdlib>
#include <cstring>

#include "base/text.h"
#include "module.h"
#include "ui/gdi_surface.h"

namespace jov::res {

namespace {

thread_local LANGID threadLanguage = 0;

bool SameName(WORD id, const char16_t* name, LPCWSTR wanted) {
  if (IS_INTRESOURCE(wanted)) return !name && id == WORD(reinterpret_cast<ULONG_PTR>(wanted));
  if (!name) {
    // "#123" names the number 123.
    if (wanted[0] == u'#') return std::u16string_view(wanted + 1) == jov::Utf8ToUtf16(std::to_string(id));
    return false;
  }
  std::u16string_view a(name), b(wanted);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto up = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

// The entries of a module with this type and name, in registration order.
std::vector<const Entry*> Candidates(HMODULE module, LPCWSTR type, LPCWSTR name, bool* typeSeen) {
  bool known = false;
  std::vector<const Entry*> out;
  *typeSeen = false;
  for (const Table* t : TablesOf(module, &known))
    for (size_t i = 0; i < t->count; ++i) {
      const Entry& e = t->entries[i];
      if (!SameName(e.typeId, e.typeName, type)) continue;
      *typeSeen = true;
      if (SameName(e.nameId, e.nameName, name)) out.push_back(&e);
    }
  if (!known) SetLastError(ERROR_INVALID_HANDLE);
  return out;
}

HRSRC Find(HMODULE module, LPCWSTR type, LPCWSTR name, LANGID language, bool strict) {
  if (!type || !name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool typeSeen = false;
  auto found = Candidates(module, type, name, &typeSeen);
  if (found.empty()) {
    if (GetLastError() != ERROR_INVALID_HANDLE)
      SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  const LANGID chain[] = {language, MAKELANGID(PRIMARYLANGID(language), SUBLANG_NEUTRAL), LANG_NEUTRAL,
                          MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT)};
  // A language asked for explicitly falls back only to its neutral forms.
  for (size_t i = 0; i < (strict ? 3 : 4); ++i)
    for (const Entry* e : found)
      if (e->language == chain[i]) return reinterpret_cast<HRSRC>(const_cast<Entry*>(e));
  if (strict) {
    SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HRSRC>(const_cast<Entry*>(found.front()));
}

// The entry behind a handle FindResource gave for this module, or null.
const Entry* EntryOf(HMODULE module, HRSRC resource) {
  bool known = false;
  for (const Table* t : TablesOf(module, &known))
    if (resource >= reinterpret_cast<HRSRC>(const_cast<Entry*>(t->entries)) &&
        resource < reinterpret_cast<HRSRC>(const_cast<Entry*>(t->entries + t->count)))
      return reinterpret_cast<const Entry*>(resource);
  SetLastError(known ? ERROR_RESOURCE_DATA_NOT_FOUND : ERROR_INVALID_HANDLE);
  return nullptr;
}

const Entry* Lookup(HMODULE module, LPCWSTR name, LPCWSTR type) {
  return reinterpret_cast<const Entry*>(FindResourceW(module, name, type));
}

QImage DecodePicture(const unsigned char* data, size_t size) {
  QImage image;
  if (size >= 4 && std::memcmp(data, "\x89PNG", 4) == 0) {
    image.loadFromData(data, int(size), "PNG");
    return image;
  }
  // A packed DIB (a BMP file without its file header), as bitmap and icon resources hold them.
  if (size < sizeof(BITMAPINFOHEADER)) return image;
  BITMAPINFOHEADER h;
  std::memcpy(&h, data, sizeof h);
  if (h.biSize < sizeof h || h.biSize > size) return image;
  DWORD colors = h.biClrUsed ? h.biClrUsed : (h.biBitCount <= 8 ? (1u << h.biBitCount) : 0);
  if (colors > 256) return image;
  DWORD offset = 14 + h.biSize + colors * 4 + (h.biCompression == BI_BITFIELDS && h.biSize == 40 ? 12 : 0);
  QByteArray file(14, 0);
  file[0] = 'B';
  file[1] = 'M';
  const DWORD total = DWORD(size) + 14;
  std::memcpy(file.data() + 2, &total, 4);
  std::memcpy(file.data() + 10, &offset, 4);
  file.append(reinterpret_cast<const char*>(data), qsizetype(size));
  image.loadFromData(file, "BMP");
  return image;
}

// One image of an icon: a PNG, or a DIB with its mask (read as a one-image icon file).
QImage DecodeIconImage(const unsigned char* data, size_t size, const GRPICONDIRENTRY& entry) {
  if (size >= 4 && std::memcmp(data, "\x89PNG", 4) == 0) return DecodePicture(data, size);
  QByteArray file;
  const uint16_t header[3] = {0, 1, 1};
  file.append(reinterpret_cast<const char*>(header), 6);
  const DWORD offset = 6 + 16;
  file.append(reinterpret_cast<const char*>(&entry), 12);  // the group entry without its id
  file.append(reinterpret_cast<const char*>(&offset), 4);
  file.append(reinterpret_cast<const char*>(data), qsizetype(size));
  QImage image;
  image.loadFromData(file, "ICO");
  return image;
}

// An icon image from a group: the entry nearest the size asked for (32 when none is).
HICON IconFromGroup(HMODULE module, const Entry* group, int cx, int cy) {
  if (group->size < 6) return nullptr;
  WORD count;
  std::memcpy(&count, group->data + 4, 2);
  if (group->size < 6 + size_t(count) * sizeof(GRPICONDIRENTRY) || count == 0) return nullptr;
  const int want = cx > 0 ? cx : 32;
  int best = -1, bestDistance = 1 << 30;
  GRPICONDIRENTRY chosen{};
  for (int i = 0; i < count; ++i) {
    GRPICONDIRENTRY e;
    std::memcpy(&e, group->data + 6 + i * sizeof e, sizeof e);
    int size = e.bWidth ? e.bWidth : 256;
    int distance = std::abs(size - want);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
      chosen = e;
    }
  }
  if (best < 0) return nullptr;
  // The images are numbered within the script that made the group: look in its table first.
  const Entry* icon = nullptr;
  bool known = false;
  for (const Table* t : TablesOf(module, &known))
    if (group >= t->entries && group < t->entries + t->count)
      for (size_t i = 0; i < t->count; ++i) {
        const Entry& e = t->entries[i];
        if (!e.typeName && e.typeId == 3 && !e.nameName && e.nameId == chosen.nId &&
            (!icon || e.language == group->language))
          icon = &e;
      }
  if (!icon) icon = Lookup(module, MAKEINTRESOURCEW(chosen.nId), RT_ICON);
  if (!icon) return nullptr;
  QImage image = DecodeIconImage(icon->data, icon->size, chosen);
  if (image.isNull()) return nullptr;
  if (cx > 0 && cy > 0 && (image.width() != cx || image.height() != cy))
    image = image.scaled(cx, cy, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return gdi::CreateIconFromImage(image);
}

}  // namespace

}  // namespace jov::res

using namespace jov::res;

LANGID GetThreadUILanguage() { return threadLanguage ? threadLanguage : GetUserDefaultUILanguage(); }

LANGID SetThreadUILanguage(LANGID language) {
  threadLanguage = language;
  return GetThreadUILanguage();
}

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  return Find(module, type, name, GetThreadUILanguage(), false);
}

HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, LANGID language) {
  return Find(module, type, name, language == LANG_NEUTRAL ? GetThreadUILanguage() : language, language != LANG_NEUTRAL);
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
  const Entry* e = EntryOf(module, resource);
  return e ? const_cast<unsigned char*>(e->data) : nullptr;
}

LPVOID LockResource(HGLOBAL data) { return data; }

DWORD SizeofResource(HMODULE module, HRSRC resource) {
  const Entry* e = EntryOf(module, resource);
  return e ? e->size : 0;
}

BOOL FreeResource(HGLOBAL) { return FALSE; }

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size) {
  if (!buffer || size < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (size > 0) buffer[0] = 0;
  const Entry* block = Lookup(instance, MAKEINTRESOURCEW((id >> 4) + 1), RT_STRING);
  if (!block) return 0;
  // Sixteen counted strings; this one is the (id % 16)-th.
  size_t at = 0;
  const size_t words = block->size / 2;
  auto word = [&](size_t i) {
    WORD w;
    std::memcpy(&w, block->data + 2 * i, 2);
    return w;
  };
  for (UINT i = 0; i < (id & 15); ++i) {
    if (at >= words) return 0;
    at += 1 + word(at);
  }
  if (at >= words) return 0;
  const size_t length = std::min<size_t>(word(at), words - at - 1);
  const auto* text = reinterpret_cast<const WCHAR*>(block->data + 2 * (at + 1));
  if (length == 0) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  if (size == 0) {
    // The caller gets a pointer to the read-only text, which is not terminated.
    const WCHAR* p = text;
    std::memcpy(buffer, &p, sizeof p);
    return int(length);
  }
  const size_t n = std::min(length, size_t(size - 1));
  std::memcpy(buffer, text, n * sizeof(WCHAR));
  buffer[n] = 0;
  return int(n);
}

HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name) {
  const Entry* e = Lookup(instance, name, RT_BITMAP);
  if (!e) return nullptr;
  QImage image = DecodePicture(e->data, e->size);
  if (image.isNull()) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  return jov::gdi::CreateBitmapFromImage(image);
}

HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
  if (!name || (type != IMAGE_BITMAP && type != IMAGE_ICON)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if ((flags & LR_DEFAULTSIZE) && type == IMAGE_ICON) {
    if (cx == 0) cx = 32;
    if (cy == 0) cy = 32;
  }
  if (flags & LR_LOADFROMFILE) {
    if (IS_INTRESOURCE(name)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    if (type == IMAGE_ICON) {
      // An icon file: the image nearest the size asked for.
      QImageReader reader(QString::fromStdString(jov::Utf16ToUtf8(name)));
      QImage best;
      const int want = cx > 0 ? cx : 32;
      for (int i = 0; i < std::max(reader.imageCount(), 1); ++i) {
        if (i > 0 && !reader.jumpToImage(i)) break;
        QImage image = reader.read();
        if (!image.isNull() && (best.isNull() || std::abs(image.width() - want) < std::abs(best.width() - want)))
          best = image;
      }
      if (best.isNull()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
      }
      if (cx > 0 && cy > 0 && best.size() != QSize(cx, cy))
        best = best.scaled(cx, cy, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      return jov::gdi::CreateIconFromImage(best);
    }
    return jov::gdi::LoadImageFile(name);
  }
  if (type == IMAGE_BITMAP) {
    HBITMAP bitmap = LoadBitmapW(instance, name);
    if (!bitmap || cx <= 0 || cy <= 0) return bitmap;
    QImage picture = jov::gdi::BitmapImage(bitmap).scaled(cx, cy);
    DeleteObject(bitmap);
    return jov::gdi::CreateBitmapFromImage(picture);
  }
  const Entry* group = Lookup(instance, name, RT_GROUP_ICON);
  if (!group) return nullptr;
  HICON icon = IconFromGroup(instance, group, cx, cy);
  if (!icon) SetLastError(ERROR_INVALID_DATA);
  return icon;
}

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
  return static_cast<HICON>(LoadImageW(instance, name, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
}
