// The skinned scroll-bar control: two arrow buttons (CKxUIScrlButton) at its ends and between them a
// track with a thumb composed from the skin for its length. Like a standard scroll bar it reports
// line, page and thumb actions to its parent (posted WM_HSCROLL / WM_VSCROLL) and moves only when the
// parent sets its position. Page, drag and arrow actions run local message loops, which end on a
// WM_QUIT and post it again for the program's own loop.
//
// Drop-down mode serves a bar inside a pop-up list that holds the mouse capture itself: the bar and
// its buttons then never take or check the capture.
#pragma once

#include "KxUIImage.h"
#include "ui/controls.h"

// The timers of the repeating actions, replaceable so that a test can drive them step by step.
class KxRepeatTimers {
 public:
  virtual ~KxRepeatTimers() = default;
  virtual void Start(HWND hwnd, UINT_PTR id, UINT milliseconds) { ::SetTimer(hwnd, id, milliseconds, nullptr); }
  virtual void Stop(HWND hwnd, UINT_PTR id) { ::KillTimer(hwnd, id); }
};
// Installs the timers the bars use (null: the window timers); returns the previous ones.
KxRepeatTimers* KxSetRepeatTimers(KxRepeatTimers* timers);

// The button-to-bar record: the header (code 1) and the step flag (1 one step now, 0 released).
struct NMKXSCROLLSTEP {
  NMHDR hdr;
  DWORD step;
};

class CKxUIScrlButton : public CWnd {
  DECLARE_DYNAMIC(CKxUIScrlButton)
 public:
  CKxUIScrlButton() = default;
  ~CKxUIScrlButton() override;
  using CWnd::Create;
  BOOL Create(const RECT& rect, CWnd* bar, UINT id, BOOL vertical, int imageBase);
  void SetDropDownMode() { m_bDropDown = TRUE; }
  BOOL IsPressed() const { return m_bPressed; }

 protected:
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonDblClk(UINT flags, CPoint point) { OnLButtonDown(flags, point); }
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnMouseLeave();
  afx_msg void OnMouseHover(UINT flags, CPoint point);
  afx_msg void OnTimer(UINT_PTR id);
  DECLARE_MESSAGE_MAP()

 private:
  LRESULT Step(DWORD step);
  void AutoRepeat();
  void SetPressed(BOOL pressed);

  BOOL m_bPressed = FALSE;
  BOOL m_bDropDown = FALSE;
  BOOL m_bVertical = FALSE;
  int m_nImageBase = 0;
  BOOL m_bButtonDown = FALSE;
  BOOL m_bInside = FALSE;
  BOOL m_bHovered = FALSE;
};

class CKxUIScrollBar : public CWnd {
  DECLARE_DYNAMIC(CKxUIScrollBar)
 public:
  enum HitState { HIT_THUMB = 0, HIT_AFTER = 1, HIT_BEFORE = 2, HIT_NONE = 3 };
  static constexpr UINT kDownButtonId = 5000;
  static constexpr UINT kUpButtonId = 5001;

  CKxUIScrollBar() = default;
  ~CKxUIScrollBar() override;
  using CWnd::Create;
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  // Replaces the dialog's control of that id (style, place and z-order kept).
  BOOL SubclassDlgItem(UINT id, CWnd* parent);
  void SetDropDownMode();
  BOOL GetScrollInfo(SCROLLINFO* info, UINT mask);
  int GetScrollLimit() const;
  void GetScrollRange(int* minPos, int* maxPos) const;
  int GetScrollPos() const { return m_nPos; }
  BOOL SetScrollInfo(SCROLLINFO* info, BOOL redraw = TRUE);
  int SetScrollPos(int pos, BOOL redraw = TRUE);
  void SetScrollRange(int minPos, int maxPos, BOOL redraw = TRUE);
  BOOL SetScrollSizes(int total, int page, int pos, int unused = 0);
  BOOL EnableScrollBar(UINT state);
  void ShowScrollBar(BOOL show);
  void MoveScrollBar(const CRect& rect);
  BOOL IsVScroll() const { return m_dwStyle & SBS_VERT; }
  BOOL IsScrollBarDisabled() const { return m_nEnableState == 3; }
  BOOL IsUpEnabled() const { return m_nEnableState != 1 && m_nEnableState != 3; }
  BOOL IsDownEnabled() const { return m_nEnableState != 2 && m_nEnableState != 3; }
  int GetThumbLength() const { return m_nThumbLength; }
  // The thumb's rectangle in the bar's client coordinates (empty without its image).
  CRect GetBarRect();
  CRect GetTrackRect() const { return m_rcTrack; }
  CKxUIScrlButton& UpButton() { return m_btnUp; }
  CKxUIScrlButton& DownButton() { return m_btnDown; }
  HitState HitTest(POINT client);
  // The thumb's length for a track: 20 for page 1, else the page's share of the range, 14 at least.
  static int CalcBarSize(int minPos, int maxPos, UINT page, int trackLength);

 protected:
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg void OnPaint();
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonDblClk(UINT flags, CPoint point) { OnLButtonDown(flags, point); }
  afx_msg int OnCreate(LPCREATESTRUCTW create);
  afx_msg void OnWindowPosChanged(WINDOWPOS* pos);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnMouseLeave();
  afx_msg void OnTimer(UINT_PTR id);
  DECLARE_MESSAGE_MAP()

 private:
  int Along(POINT p) const { return IsVScroll() ? p.y : p.x; }
  int TrackStart() const { return IsVScroll() ? m_rcTrack.top : m_rcTrack.left; }
  int TrackEnd() const { return IsVScroll() ? m_rcTrack.bottom : m_rcTrack.right; }
  int CachedThumb() const { return IsVScroll() ? m_nCacheY : m_nCacheX; }
  void SetCachedThumb(int at);
  void ResetBarPosition();
  void Layout();
  BOOL CreateButton();
  BOOL MakePositionBarBitmap();
  int CalcBarPosition();
  void DrawPositionBarImage(CDC* dc, int state);
  BOOL PageScroll(HitState state);
  void DoPageScroll(CPoint point);
  BOOL TrackBar(CPoint point);
  void MoveScrollPos(POINT screen);
  void AdjustBarPosition(int pos);
  void OffsetPos(int code, int delta);
  void PostMessageToParent(int code, int pos);
  BOOL IsValidPos(int pos) const { return pos >= m_nMin && pos <= GetScrollLimit(); }
  void InvalidateTrack() { InvalidateRect(m_rcTrack, TRUE); }
  void OnLButtonDownButton(CPoint point);
  POINT CursorInClient() const;

  DWORD m_dwStyle = 0;
  CRect m_rcTrack;
  UINT m_nEnableState = 0;
  BOOL m_bDropDown = FALSE;
  int m_nMin = 0;
  int m_nMax = 0;
  UINT m_nPage = 1;
  int m_nPos = 0;
  int m_nTrackPos = 0;
  int m_nCacheX = -1;
  int m_nCacheY = -1;
  int m_nOffsetX = -1;
  int m_nOffsetY = -1;
  BOOL m_bTracking = FALSE;
  CKxUIScrlButton m_btnDown;
  CKxUIScrlButton m_btnUp;
  int m_nThumbLength = 20;
  CBitmap m_bmpThumb[4];
  BOOL m_bHoverTimer = FALSE;
  BOOL m_bHover = FALSE;
  BOOL m_bOnThumb = FALSE;
  BOOL m_bButtonDown = FALSE;
};
