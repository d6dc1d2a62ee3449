// The skinned slider and spin box.
//
// CKxUISliderCtrl is a horizontal trackbar drawn through custom draw: a grey ground, a channel of
// three skin pieces, a skin thumb (normal, hover, pressed, disabled) and five tics of its own,
// optionally labelled with their values. CKxUISpinCtrl paints the two arrows of an up-down control
// from four-state skin strips (normal, pressed, hot, disabled), shows an arrow that points past a
// reached range end as disabled when asked, and serves the skinned tab control as its scroller.
#pragma once

#include "ui/mfc.h"
#include "ui/mfc_controls.h"

class CKxUISliderCtrl : public CSliderCtrl {
 public:
  enum SliderStyle { STYLE_NO_TICS = 0, STYLE_TICS = 1, STYLE_TICS_LABELS = 2 };
  static constexpr int kHeight = 44;

  CKxUISliderCtrl();
  ~CKxUISliderCtrl() override;
  using CSliderCtrl::Create;
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id, SliderStyle sliderStyle);
  void SetSliderStyle(SliderStyle style) { m_sliderStyle = style; }
  // A range whose minimum is not below its maximum is taken as 0-255.
  void SetRange(int min, int max, BOOL redraw = FALSE);
  void SetRangeMin(int min, BOOL redraw = FALSE);
  void SetRangeMax(int max, BOOL redraw = FALSE);
  void SetTicFreq(int freq);
  void SetTic(int) {}
  UINT GetNumTics() const;
  // The value of tic `tic` (1-based).
  int GetTicPos(int tic) const;
  int GetTicCount() const { return m_nTicCount; }
  void PreSubclassWindow() override;

 protected:
  afx_msg void OnCustomDraw(NMHDR* header, LRESULT* result);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  DECLARE_MESSAGE_MAP()
  void DrawBkGround(CDC* dc);
  void DrawChannel(CDC* dc, const CRect& item);
  void DrawMiddleTics(CDC* dc, COLORREF color);
  void DrawTics(CDC* dc, const CRect& tic, COLORREF color);
  void DrawTicsText(CDC* dc, const CRect& tic, int index, COLORREF color);
  void CalculateTicRect();
  void CalculateMidChannelRect();

  int m_nRangeMin = 0;
  int m_nRangeMax = 255;
  int m_nTicCount = 5;
  CRect m_rcFirstTic, m_rcLastTic, m_rcThumb, m_rcMidChannel, m_rcChannel;
  BOOL m_bLayoutPending = TRUE;
  BOOL m_bHover = FALSE;
  int m_nTicFreq = 64;
  CFont* m_pLabelFont = nullptr;
  SliderStyle m_sliderStyle = STYLE_NO_TICS;
};

enum KX_SPINBOX_SIZE { KX_SPINBOX_SMALL = 0, KX_SPINBOX_LARGE = 1 };

class CKxUISpinCtrl : public CSpinButtonCtrl {
 public:
  // The tab-control scroller: always this size, at the parent's top right, 6 pixels down.
  static constexpr int kTabWidth = 47, kTabHeight = 16, kTabTop = 6;

  CKxUISpinCtrl() = default;
  ~CKxUISpinCtrl() override;
  // Only before the first paint, and only once.
  void SetSpinSize(KX_SPINBOX_SIZE size);
  BOOL SetAutoDisable(BOOL autoDisable);
  void SetTabCtrl(BOOL tabCtrl);
  virtual void Init();
  virtual void OnUpdateRange();
  virtual BOOL MakeArrowBitmap();
  void GetUpDownRect(CRect& first, CRect& second) const;
  BOOL HitTest(const CPoint& point);
  void SetupPressedRect();
  // The origin, in its strip, of arrow 0 (up or left) or 1 (down or right) in its present state.
  void CalcArrowBmpPos(int arrow, CPoint& origin);
  BOOL CombineBitmap(CBitmap* a, CBitmap* b, CBitmap* c, CBitmap* d, CBitmap* result);
  void PreSubclassWindow() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // 0 inside the range, 1 at the upper end, 2 at the lower end, 3 when both ends are one.
  int GetLimitState() const { return m_nLimitState; }
  int GetArrowState(int arrow);
  BOOL IsReversed() const { return m_bReversed; }
  KX_SPINBOX_SIZE GetSpinSize() const { return m_size; }

 protected:
  afx_msg BOOL OnEraseBkgnd(CDC*) { return TRUE; }
  afx_msg void OnPaint();
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg void OnDeltapos(NMHDR* header, LRESULT* result);
  afx_msg int OnCreate(LPCREATESTRUCTW cs);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnMouseLeave();
  afx_msg void OnMouseHover(UINT flags, CPoint point);
  DECLARE_MESSAGE_MAP()
  void ReadRange();

  BOOL m_bHovered = FALSE;
  BOOL m_bTracking = FALSE;
  BOOL m_bPainted = FALSE;
  BOOL m_bTabCtrl = FALSE;
  HWND m_hBuddy = nullptr;
  BOOL m_bAutoDisable = FALSE;
  BOOL m_bReversed = TRUE;
  BOOL m_bVertical = TRUE;
  BOOL m_bUpPressed = FALSE;
  int m_nPos = 0;
  int m_nLastStep = 0;
  int m_nLower = 0, m_nUpper = 0;
  int m_nAlignment = 0;
  int m_nLimitState = 0;
  int m_nHotArrow = 0;
  KX_SPINBOX_SIZE m_size = KX_SPINBOX_SMALL;
  CRect m_rcClient;
  CRect m_rcPressed;
  int m_nStripWidth = 0, m_nStripHeight = 0, m_nCellWidth = 0, m_nCellHeight = 0;
  CBitmap m_bmpFirst, m_bmpSecond;
  BOOL m_bStepPressed = FALSE;
};
