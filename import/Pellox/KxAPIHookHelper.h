// Import patching and the skinned scroll bars of standard windows.
//
// A standard window (list view, tree view, edit, list box) keeps setting its scroll bars through the
// four USER32 scroll-bar calls of the module that registered its class. While a window carries skinned
// bars, those calls of that module (and of the modules it depends on) go through replacements that
// keep the system from drawing the bars and repaint the window's non-client area instead, where the
// skinned bars (CKxUIVirtualScrollBar) draw themselves.
#pragma once

#include "ui/imports.h"
#include "KxUIImage.h"

// The general import-table patcher.
class CKxAPIHookHelper {
 public:
  virtual ~CKxAPIHookHelper() = default;
  // The module's descriptor for a DLL (case-insensitive), or the first one for a null name; null when
  // the module has no import table or does not import that DLL.
  static const jov::user::ImportDescriptor* GetImportedDescriptor(HMODULE module, LPCWSTR dll);
  // Replaces the module's import of `function` from `dll` (the old address in *old when asked): 1
  // when it did.
  static BOOL HookAPIByName(HMODULE module, LPCWSTR dll, LPCWSTR function, FARPROC replacement, FARPROC* old);
  // The handles of the DLLs the module imports, in the table's order (null for one not loaded).
  static int GetDependModules(HMODULE module, HMODULE* modules, int capacity);
};

// The scroll-bar patches, counted per window and per module (the virtual scroll bars call these).
// Attach: the module that registered the window's class, and its dependencies, are patched; FALSE
// when the class has no module. Detach: the window's last bar unpatches them again.
BOOL KxAttachScrollPatch(HWND hwnd);
BOOL KxDetachScrollPatch(HWND hwnd);
// The calling thread's tracking position of a dragged thumb, as GetScrollInfo reports it.
void KxSetScrollTrackPos(int position);
// For the tests: a module's patch count (0 when not patched), whether it was found unpatchable, and
// a window's count of skinned bars.
int KxScrollPatchCount(HMODULE module);
BOOL KxIsUnpatchableModule(HMODULE module);
int KxSkinnedBarCount(HWND hwnd);

// One skinned scroll bar in a window's non-client area. Points are in window coordinates (relative to
// the window's top-left corner).
class CKxUIVirtualScrollBar {
 public:
  enum { KIND_HORZ = 0, KIND_VERT = 1 };
  // Tracking modes and hit-test answers.
  enum { PART_NONE = -1, PART_FIRST_ARROW = 0, PART_SECOND_ARROW = 1, PART_PAGE_BEFORE = 2, PART_PAGE_AFTER = 3,
         PART_THUMB = 4, PART_DRAG_AREA = 5 };
  static constexpr UINT_PTR kRepeatTimer = 0xFFFFFFFF;

  CKxUIVirtualScrollBar() = default;
  virtual ~CKxUIVirtualScrollBar();
  BOOL Create(const RECT& rect, int kind, CWnd* wnd);
  BOOL Destroy();
  // A new rectangle for a created bar; its parts follow.
  void Move(const RECT& rect);
  BOOL Draw(CDC* dc);
  int HitTest(POINT point) const;
  BOOL OnLButtonDown(POINT point);
  BOOL OnLButtonUp(POINT point);
  BOOL OnMouseMove(POINT point);
  BOOL OnTimer(UINT_PTR id);
  BOOL UpdateHover(POINT point);
  BOOL ResetHover();
  // Enabled bars draw normal, disabled ones in the disabled look.
  void Enable(BOOL enable);
  BOOL IsEnabled() const { return m_bEnabled; }

  BOOL IsCreated() const { return m_bCreated; }
  BOOL IsVertical() const { return m_nKind & 1; }
  const CRect& GetBarRect() const { return m_rcBar; }
  const CRect& GetThumbRect() const { return m_rcThumb; }
  int GetTrackMode() const { return m_nTrackMode; }
  // The thumb's place in a track for a scroll state and position: its start offset and length along
  // the track (18 pixels at least; the whole track for an empty range or a page above it).
  static void CalcThumb(const SCROLLINFO& info, int position, int trackLength, int* offset, int* length);
  // The position a thumb starting `offset` pixels into the track stands for.
  static int PositionFromThumb(const SCROLLINFO& info, int offset, int trackLength, int thumbLength);

 private:
  SCROLLINFO Info() const;
  void Layout();
  void PlaceThumb(int position);
  CRect DragArea() const;
  int Along(POINT p) const { return IsVertical() ? p.y : p.x; }
  int TrackStart() const { return IsVertical() ? m_rcTrack.top : m_rcTrack.left; }
  int TrackLength() const { return IsVertical() ? m_rcTrack.Height() : m_rcTrack.Width(); }
  int DragPosition(POINT point) const;
  CRect DraggedThumb(POINT point) const;
  CRect InTrack(CRect thumb) const;
  void Notify(int code, int position = 0) const;
  void StartRepeat(int mode);
  void EndRepeat();
  void PressArrow(int arrow);
  void ReleaseArrow(int arrow);
  // Drawing on the window's DC.
  void DrawArrow(CDC* dc, int arrow);
  void DrawThumbAndTrack(CDC* dc);
  void Compose(CDC* canvas);
  void UpdateThumb(CDC* dc);
  void Redraw(bool arrows, bool thumb);
  CBitmap* Part(int part, int state) const;

  BOOL m_bCreated = FALSE;
  CWnd* m_pWnd = nullptr;
  HWND m_hPrevCapture = nullptr;
  CRect m_rcBar;
  int m_nKind = 0;
  int m_nTrackMode = PART_NONE;
  CPoint m_ptDragStart;
  CRect m_rcDragThumb;
  CRect m_rcArrow[2];
  int m_bArrowPressed[2] = {0, 0};
  int m_bArrowStatesEnabled = 1;
  int m_nArrowState[2] = {KX_DRAW_NORMAL, KX_DRAW_NORMAL};
  int m_nThumbState = KX_DRAW_NORMAL;
  CRect m_rcTrack;
  CRect m_rcThumb;
  BOOL m_bEnabled = TRUE;
  // The last composition of track and thumb.
  CBitmap m_bmpComposed;
  CSize m_szComposed;
  CRect m_rcComposedThumb;
  int m_nComposedState = -1;
};
