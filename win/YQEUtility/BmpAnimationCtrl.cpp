#include "BmpAnimationCtrl.h"

BEGIN_MESSAGE_MAP(BmpAnimationCtrl, CWnd)
  ON_WM_SHOWWINDOW()
  ON_WM_TIMER()
  ON_WM_PAINT()
  ON_WM_DESTROY()
END_MESSAGE_MAP()

BmpAnimationCtrl::BmpAnimationCtrl(bool small) {
  const int size = small ? 20 : 39;
  const UINT first = small ? 252 : 232;
  m_images.Create(size, size, ILC_COLOR32 | ILC_MASK, 10, 1);
  for (UINT id = first; id < first + kFrames; ++id) {
    CBitmap bitmap;
    if (bitmap.LoadBitmap(id)) m_images.Add(&bitmap, RGB(0, 0, 0));
  }
}

void BmpAnimationCtrl::OnShowWindow(BOOL show, UINT status) {
  CWnd::OnShowWindow(show, status);
  SetTimer(kTimer, kPeriod, nullptr);
}

void BmpAnimationCtrl::OnTimer(UINT_PTR id) {
  CWnd::OnTimer(id);
  Invalidate(TRUE);
  m_frame = m_frame >= kFrames - 1 ? 0 : m_frame + 1;
  SetTimer(kTimer, kPeriod, nullptr);
}

void BmpAnimationCtrl::OnPaint() {
  CPaintDC dc(this);
  GetClientRect(&m_rect);
  CRgn clip;
  clip.CreateRectRgnIndirect(&m_rect);
  dc.SelectClipRgn(&clip);
  m_images.Draw(&dc, m_frame, m_rect.TopLeft(), ILD_IMAGE);
}

void BmpAnimationCtrl::OnDestroy() {
  CWnd::OnDestroy();
  m_images.SetImageCount(0);
  m_images.DeleteImageList();
}
