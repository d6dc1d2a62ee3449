// The busy animation of the Utility's dialogs: eight frames drawn one after the other, ten per second,
// in a window of the dialog that the owner attaches the control to. The small form (20 x 20, bitmaps
// 252-259) serves the progress and run dialogs, the large form (39 x 39, bitmaps 232-239) the
// processing dialog.
//
// Showing or hiding the window (re)starts its timer; the animation goes on from the frame it was at.
#pragma once

#include "ui/mfc.h"

class BmpAnimationCtrl : public CWnd {
 public:
  static constexpr UINT_PTR kTimer = 1;
  static constexpr UINT kPeriod = 100;
  static constexpr int kFrames = 8;

  explicit BmpAnimationCtrl(bool small);

  int frame() const { return m_frame; }
  const CImageList& images() const { return m_images; }

 protected:
  afx_msg void OnShowWindow(BOOL show, UINT status);
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg void OnPaint();
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

  CImageList m_images;
  int m_frame = 0;
  CRect m_rect{0, 0, 0, 0};
};
