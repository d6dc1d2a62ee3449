// The Utility's main window: a fixed-size (1180 x 885) multiple-document frame with menu 901 and one
// maximised child frame that holds the main view. Maximising is ignored, a maximised state is
// undone and every other size is refused; volume arrivals and removals go to the drive manager.
#pragma once

#include "ui/mfc.h"

class YQEUtilityView;

class CMainFrame : public CMDIFrameWnd {
  DECLARE_DYNCREATE(CMainFrame)

 public:
  static constexpr int kWidth = 1180, kHeight = 885;
  YQEUtilityView* utilityView = nullptr;
  CToolBar toolbar;  // never created

  BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
  afx_msg int OnCreate(LPCREATESTRUCTW cs);
  afx_msg void OnSysCommand(UINT id, LPARAM lParam);
  afx_msg void OnSize(UINT type, int cx, int cy);
  afx_msg void OnWindowPosChanging(WINDOWPOS* pos);
  afx_msg void OnEndSession(BOOL ending);
  afx_msg BOOL OnDeviceChange(UINT event, DWORD_PTR data);
  DECLARE_MESSAGE_MAP()
};

class CChildFrame : public CMDIChildWnd {
  DECLARE_DYNCREATE(CChildFrame)

 public:
  BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
  // The one child always fills the frame's client.
  void ActivateFrame(int) override { CMDIChildWnd::ActivateFrame(SW_SHOWMAXIMIZED); }
};

class CYQEUtilityDoc : public CDocument {
  DECLARE_DYNCREATE(CYQEUtilityDoc)
};
