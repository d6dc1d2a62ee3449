// Skin sets and GDI wrappers (see KxUIImage.h).
#include "KxUIImage.h"

#include <atomic>

CBitmap ButtonFaces[128];
CBitmap CheckBoxMarks[8];
CBitmap RadioButtonMarks[8];
CBitmap ComboButtonFaces[8];
CBitmap HScrollBarParts[28];
CBitmap VScrollBarParts[28];
CBitmap TreeGlyphs[8];
CBitmap CaptionButtons[32];

namespace {

// Set once, never cleared while the library is loaded.
std::atomic<bool> g_loaded{false};

// The mutex under which the sets are filled. Made on first use: a library's static initialisation
// runs before the program has chosen its machine, whose object table holds the mutex.
HANDLE LoadMutex() {
  static HANDLE mutex = CreateMutexW(nullptr, FALSE, u"CKxImageManagerCreate");
  return mutex;
}

// An id range of a set: each id's element comes from its offset in the range.
struct Range {
  UINT first;
  UINT last;
  CBitmap* set;
  int (*element)(UINT offset);
};

int Same(UINT o) { return int(o); }
int Faces(UINT o) { return ButtonFaceIndex(int(o / 12), int(o % 12 / 4), 0, int(o % 4)); }
int WideFaces(UINT o) { return ButtonFaceIndex(2, 3, 0, int(o)); }
int Style1On(UINT o) { return ButtonFaceIndex(1, int(o / 4), 1, int(o % 4)); }
int Style3On(UINT o) { return ButtonFaceIndex(3, int(o / 4), 1, int(o % 4)); }
int ThumbAndArrow(UINT o) { return int(1 + o + o / 3); }  // the arrow's states 1-3, then the thumb's parts
int SecondArrow(UINT o) { return ScrollBarPartIndex(5, int(o)); }
int Track(UINT) { return ScrollBarPartIndex(6, KX_DRAW_NORMAL); }
int Caption(UINT o) { return CaptionButtonIndex(int(o % 16 / 4), int(o / 16), int(o % 4)); }

// In the order the sets are loaded.
const Range kRanges[] = {
    {5000, 5047, ButtonFaces, Faces},          {5048, 5051, ButtonFaces, WideFaces},
    {5052, 5063, ButtonFaces, Style1On},       {5064, 5075, ButtonFaces, Style3On},
    {5200, 5200, HScrollBarParts, Same},       {5201, 5215, HScrollBarParts, ThumbAndArrow},
    {5216, 5219, HScrollBarParts, SecondArrow}, {5220, 5220, HScrollBarParts, Track},
    {5250, 5250, VScrollBarParts, Same},       {5251, 5265, VScrollBarParts, ThumbAndArrow},
    {5266, 5269, VScrollBarParts, SecondArrow}, {5270, 5270, VScrollBarParts, Track},
    {5120, 5127, ComboButtonFaces, Same},      {5100, 5107, CheckBoxMarks, Same},
    {5110, 5117, RadioButtonMarks, Same},      {5300, 5307, TreeGlyphs, Same},
    {5400, 5431, CaptionButtons, Caption},
};

}  // namespace

CBitmap* SkinImageOf(UINT id) {
  for (const Range& r : kRanges)
    if (id >= r.first && id <= r.last) return &r.set[r.element(id - r.first)];
  return nullptr;
}

int LoadSkinImages() {
  if (g_loaded.load(std::memory_order_acquire)) return 1;
  HANDLE mutex = LoadMutex();
  WaitForSingleObject(mutex, INFINITE);
  if (!g_loaded.load(std::memory_order_relaxed)) {
    for (const Range& r : kRanges)
      for (UINT id = r.first; id <= r.last; ++id) r.set[r.element(id - r.first)].LoadBitmap(id);
    g_loaded.store(true, std::memory_order_release);
  }
  ReleaseMutex(mutex);
  return 1;
}

// ---- wrappers ------------------------------------------------------------------------------------

CStaticBitmapEx::~CStaticBitmapEx() { CGdiObject::DeleteObject(); }

BOOL CStaticBitmapEx::LoadBitmapW(UINT id) {
  if (m_hObject) return 1;
  return CBitmap::LoadBitmap(id);
}

CStaticBrushEx::~CStaticBrushEx() { CGdiObject::DeleteObject(); }

BOOL CStaticBrushEx::CreateSolidBrush(COLORREF color) {
  if (m_hObject) return 1;
  return CBrush::CreateSolidBrush(color);
}

CStaticPenEx::~CStaticPenEx() { CGdiObject::DeleteObject(); }

BOOL CStaticPenEx::CreatePen(int style, int width, COLORREF color) {
  if (m_hObject) return 1;
  return CPen::CreatePen(style, width, color);
}

CStaticDCEx::~CStaticDCEx() { CDC::DeleteDC(); }

BOOL CStaticDCEx::CreateCompatibleDC(CDC* dc) {
  if (m_hDC) return 1;
  return CDC::CreateCompatibleDC(dc);
}

CStaticImageListEx::~CStaticImageListEx() {
  m_bFilled = 0;
  CImageList::DeleteImageList();
}

BOOL CStaticImageListEx::Create(int cx, int cy, UINT flags, int initial, int grow) {
  if (m_hImageList) return 1;
  return CImageList::Create(cx, cy, flags, initial, grow);
}

BOOL CStaticImageListEx::Create(UINT bitmapId, int cx, int grow, COLORREF mask) {
  if (m_hImageList) return 1;
  return CImageList::Create(bitmapId, cx, grow, mask);
}

int CStaticImageListEx::Add(CBitmap* image, COLORREF mask) {
  if (m_bFilled) return 0;
  m_bFilled = 1;
  return ImageList_AddMasked(m_hImageList, image ? HBITMAP(image->m_hObject) : nullptr, mask);
}

int CStaticImageListEx::Add(CBitmap* image, CBitmap* mask) {
  if (m_bFilled) return 0;
  m_bFilled = 1;
  return ImageList_Add(m_hImageList, image ? HBITMAP(image->m_hObject) : nullptr,
                       mask ? HBITMAP(mask->m_hObject) : nullptr);
}

int CStaticImageListEx::Add(HICON icon) {
  if (m_bFilled) return 0;
  m_bFilled = 1;
  return ImageList_ReplaceIcon(m_hImageList, -1, icon);
}

// ---- critical section ----------------------------------------------------------------------------

CFastCriticalSection::CFastCriticalSection(DWORD spinCount) : m_spinCount(spinCount) {
  // The spin count is a hint of the platform's; this lock waits without spinning.
  InitializeCriticalSection(&m_section);
}

CFastCriticalSection::~CFastCriticalSection() { DeleteCriticalSection(&m_section); }
