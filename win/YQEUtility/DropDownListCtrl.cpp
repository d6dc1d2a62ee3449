#include "DropDownListCtrl.h"

BEGIN_MESSAGE_MAP(DropDownListCtrl, CKxUIListCtrl)
  ON_MESSAGE(WM_DROPFILES, OnDropFiles)
END_MESSAGE_MAP()

void DropDownListCtrl::PreSubclassWindow() {
  CKxUIListCtrl::PreSubclassWindow();
  ::DragAcceptFiles(m_hWnd, TRUE);
}

LRESULT DropDownListCtrl::OnDropFiles(WPARAM drop, LPARAM) {
  if (m_pListener) {
    m_pListener->notifyDropFiles(HDROP(drop));
  } else {
    DragFinish(HDROP(drop));  // nobody reads it: its names are freed here
  }
  return 0;
}
