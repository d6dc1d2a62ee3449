// Skin images and the GDI wrappers of class-wide objects.
//
// The bitmaps that several skinned controls share are loaded once per process, on first need, into
// fixed tables (the skin sets): every reader calls LoadSkinImages right before it reads a set, so the
// first read anywhere loads them all, under the named mutex "CKxImageManagerCreate" so that two
// threads load them once. An element no resource fills stays empty (no handle); readers draw nothing
// for it. The draw state index of the sets: 0 disabled, 1 hover, 2 pressed, 3 normal.
//
// The wrappers (CStatic...Ex) hold class-wide GDI objects: their create operations do nothing when
// the object already holds a handle, their delete operations leave it alone; the object lives until
// the library unloads.
#pragma once

#include "ui/mfc.h"
#include "ui/mfc_util.h"

// Draw states of the skinned controls and the skin sets.
enum KX_DRAW_STATE { KX_DRAW_DISABLED = 0, KX_DRAW_HOVER = 1, KX_DRAW_PRESSED = 2, KX_DRAW_NORMAL = 3 };

// The skin sets. Index rules:
// ButtonFaces: ((style x 4 + size) x 2 + control state) x 4 + draw state, from 5000-5075.
// CheckBoxMarks, RadioButtonMarks: checked x 4 + draw state, from 5100-5107 and 5110-5117.
// ComboButtonFaces: combo size x 4 + draw state, from 5120-5127.
// HScrollBarParts, VScrollBarParts: part x 4 + draw state (parts: 0 first arrow, 1 thumb's first
//   end cap, 2 thumb body, 3 grip, 4 thumb's second end cap, 5 second arrow, 6 track, normal only).
// TreeGlyphs: 0-3 minus, 4-7 plus, by draw state. CaptionButtons: button x 8 + active x 4 + draw
//   state (buttons: 0 minimize, 1 maximize, 2 close, 3 restore).
extern CBitmap ButtonFaces[128];
extern CBitmap CheckBoxMarks[8];
extern CBitmap RadioButtonMarks[8];
extern CBitmap ComboButtonFaces[8];
extern CBitmap HScrollBarParts[28];
extern CBitmap VScrollBarParts[28];
extern CBitmap TreeGlyphs[8];
extern CBitmap CaptionButtons[32];

inline int ButtonFaceIndex(int style, int size, int controlState, int drawState) {
  return ((style * 4 + size) * 2 + controlState) * 4 + drawState;
}
inline int ScrollBarPartIndex(int part, int drawState) { return part * 4 + drawState; }
inline int CaptionButtonIndex(int button, int active, int drawState) { return button * 8 + active * 4 + drawState; }

// Makes sure every skin set is loaded; returns 1.
int LoadSkinImages();

// A bitmap resource id's element in its skin set: the set and the index, or null.
CBitmap* SkinImageOf(UINT id);

class CStaticBitmapEx : public CBitmap {
 public:
  CStaticBitmapEx() = default;
  ~CStaticBitmapEx() override;
  // Loads the bitmap of `id` through the resource chain, unless one is held already (then 1).
  BOOL LoadBitmapW(UINT id);
  BOOL LoadBitmap(UINT id) { return LoadBitmapW(id); }
  BOOL DeleteObject() { return 1; }
};

class CStaticBrushEx : public CBrush {
 public:
  CStaticBrushEx() = default;
  ~CStaticBrushEx() override;
  BOOL CreateSolidBrush(COLORREF color);
  BOOL DeleteObject() { return 1; }
};

class CStaticPenEx : public CPen {
 public:
  CStaticPenEx() = default;
  ~CStaticPenEx() override;
  BOOL CreatePen(int style, int width, COLORREF color);
  BOOL DeleteObject() { return 1; }
};

class CStaticDCEx : public CDC {
 public:
  CStaticDCEx() = default;
  ~CStaticDCEx() override;
  // A memory DC compatible with `dc` (the screen when null).
  BOOL CreateCompatibleDC(CDC* dc);
  BOOL DeleteDC() { return 1; }
};

class CStaticImageListEx : public CImageList {
 public:
  explicit CStaticImageListEx(int filled = 0) : m_bFilled(filled) {}
  ~CStaticImageListEx() override;
  BOOL Create(int cx, int cy, UINT flags, int initial, int grow);
  // From a bitmap of the resource chain cut into images `cx` wide; `mask` is the transparent colour.
  BOOL Create(UINT bitmapId, int cx, int grow, COLORREF mask);
  BOOL DeleteImageList() { return 1; }
  // Each adds only while the list is not filled: the first call fills it and returns the index the
  // list gives; later calls add nothing and return 0.
  int Add(CBitmap* image, COLORREF mask);
  int Add(CBitmap* image, CBitmap* mask);
  int Add(HICON icon);
  int IsFilled() const { return m_bFilled; }

 protected:
  int m_bFilled;
};

// A critical section with a spin count, and its scoped lock.
class CFastCriticalSection {
 public:
  explicit CFastCriticalSection(DWORD spinCount = 4000);
  ~CFastCriticalSection();
  CFastCriticalSection(const CFastCriticalSection&) = delete;
  // Takes the other's spin count; each object keeps its own lock (a copied lock would be deleted twice).
  CFastCriticalSection& operator=(const CFastCriticalSection& other) {
    m_spinCount = other.m_spinCount;
    return *this;
  }
  void Enter() { EnterCriticalSection(&m_section); }
  void Leave() { LeaveCriticalSection(&m_section); }
  DWORD SpinCount() const { return m_spinCount; }

 private:
  CRITICAL_SECTION m_section;
  DWORD m_spinCount;
};

class CFastLock {
 public:
  explicit CFastLock(CFastCriticalSection& section) : m_pSection(&section) { m_pSection->Enter(); }
  ~CFastLock() {
    if (m_pSection) m_pSection->Leave();
    m_pSection = nullptr;
  }
  // A copy would leave the section twice.
  CFastLock(const CFastLock&) = delete;
  CFastLock& operator=(const CFastLock&) = delete;

 private:
  CFastLock() = default;
  CFastCriticalSection* m_pSection = nullptr;
};
