// The Utility's main window: a fixed-size (1180 x 885) skinned multiple-document frame with menu 901 on
// its skinned menu bar and one maximised child frame that holds the main view. Maximising is ignored, a maximised state is
// undone and every other size is refused; volume arrivals and removals go to the drive manager.
#pragma once

#include "KxUIMDIFrame.h"
#include "ui/mfc.h"

class YQEUtilityView;

class CMainFrame : public CKxUIMDIFrame {
  DECLARE_DYNCREATE(CMainFrame)

 public:
  CMainFrame() { m_nMenuID = 901; }
  static constexpr int kWidth = 1180, kHeight = 885;
  YQEUtilityView* utilityView = nullptr;
  CToolBar toolbar;  // never created

  BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
  afx_msg int OnCreate(LPCREATESTRUCTW cs);
  afx_msg void OnDestroy();
  afx_msg void OnSysCommand(UINT id, LPARAM lParam);
  afx_msg void OnSize(UINT type, int cx, int cy);
  afx_msg void OnWindowPosChanging(WINDOWPOS* pos);
  afx_msg void OnEndSession(BOOL ending);
  afx_msg BOOL OnDeviceChange(UINT event, DWORD_PTR data);
  DECLARE_MESSAGE_MAP()
};

class CChildFrame : public CKxUIMDIChild {
  DECLARE_DYNCREATE(CChildFrame)

 public:
  CChildFrame() { m_nMenuID = 901; }
  BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
  // The one child always fills the frame's client.
  void ActivateFrame(int) override { CKxUIMDIChild::ActivateFrame(SW_SHOWMAXIMIZED); }
  // The skinned child's size handling, then the view laid out over the new client.
  afx_msg void OnSize(UINT type, int cx, int cy);
  DECLARE_MESSAGE_MAP()
};

class CYQEUtilityDoc : public CDocument {
  DECLARE_DYNCREATE(CYQEUtilityDoc)
};
