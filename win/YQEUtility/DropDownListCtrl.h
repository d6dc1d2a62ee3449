// The skinned report list onto which the user drops files: the window accepts dropped files and hands
// each drop, unchanged, to its listener, which reads the names and finishes the drop.
#pragma once

#include "KxUIListCtrl.h"

// Receives the drops of a DropDownListCtrl; owns the drop handle it is given (DragQueryFileW, then
// DragFinish).
class DropFilesListner {
 public:
  virtual ~DropFilesListner() = default;
  virtual void notifyDropFiles(HDROP drop) = 0;
};

class DropDownListCtrl : public CKxUIListCtrl {
 public:
  // Not owned; set by the owner of the list.
  DropFilesListner* m_pListener = nullptr;

  void PreSubclassWindow() override;

 protected:
  afx_msg LRESULT OnDropFiles(WPARAM drop, LPARAM);
  DECLARE_MESSAGE_MAP()
};
