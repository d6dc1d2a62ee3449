// The main view: a form over template 251 with a tab control (id 59648) of three panes: Device, Log
// and Setting. It is the working copy's hub for outside events: it starts and stops the service-event
// receiver and the listener-pipe receiver, starts the listener program in the user's session and ends
// it again, follows the session's lock and connect state, and asks the drive refresh thread for
// refreshes (on events and every 10 seconds).
#pragma once

#include <memory>

#include "EventReceivers.h"
#include "KxUITabCtrl.h"
#include "YQEDeviceView.h"
#include "YQELogView.h"
#include "YQESetOptionView.h"
#include "ui/mfc.h"

class YQEUtilityView : public CFormView {
  DECLARE_DYNCREATE(YQEUtilityView)

 public:
  static constexpr UINT IDD = 251;
  static constexpr UINT kTabId = 59648;
  // How long the view's end waits for the listener to end on its quit event before it ends it.
  static constexpr DWORD kListenerWait = 5000;

  YQEUtilityView();
  ~YQEUtilityView() override;

  YQEDeviceView* devicePane = nullptr;
  YQESetOptionView* settingPane = nullptr;
  YQELogView* logPane = nullptr;
  CKxUITabCtrl tab;
  ThreadToReceiveItFromOtherProcesses* m_pMessageQueueThread = nullptr;
  ThreadToReceiveWindowsEvent* m_thReceiveWindowEvent = nullptr;
  HANDLE m_listnerProcessHandle = nullptr;
  DWORD ownProcessId = 0;
  DWORD sessionId = 0;
  bool locked = false;
  bool connected = true;
  UINT_PTR timerId = 0;

  void OnInitialUpdate() override;
  // The Update command (32775).
  void onUpdate();

  afx_msg int OnCreate(LPCREATESTRUCTW cs);
  afx_msg void OnDestroy();
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg void onTabChanged(NMHDR* header, LRESULT* result);
  afx_msg LRESULT OnNotifyLauncher(WPARAM, LPARAM);
  afx_msg LRESULT onDriveChangeNotice(WPARAM letter, LPARAM event);
  afx_msg void OnSessionChange(UINT state, UINT session);
  afx_msg LRESULT OnSaveFocus(WPARAM, LPARAM);
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg void OnNcPaint();

 private:
  void showTab(int index);
  void destroySteps();
  DECLARE_MESSAGE_MAP()
};
