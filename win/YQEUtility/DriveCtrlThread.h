// The drive refresh thread: an MFC user-interface thread that owns every slow query of drive
// information. Other threads post it a request (one drive, or all drives) and never wait for it; for
// each drive it asks the library, derives the Utility's own alarms, and hands the result to the
// manager's drive check, which writes the connection and alarm lines and tells the device pane.
#pragma once

#include "DriveInfo.h"
#include "ui/mfc.h"

class DriveManager;

// wParam the drive letter, lParam the kind: 0 full check, 2 medium refresh.
constexpr UINT WM_DRIVECTRL_UPDATE = WM_USER + 123;
// wParam 1: empty the drive table first; 0: keep it.
constexpr UINT WM_DRIVECTRL_ALLUPDATE = WM_USER + 124;

class CDriveCtrlThread : public CWinThread {
  DECLARE_DYNCREATE(CDriveCtrlThread)

 public:
  // Runs the message loop; the thread ends with its manager (or the process).
  BOOL InitInstance() override { return TRUE; }

  void OnUpdate(WPARAM wParam, LPARAM lParam);
  void OnAllUpdate(WPARAM wParam, LPARAM lParam);
  // Fresh information of one drive with the Utility's own alarms; false when nothing usable came
  // (`busy`, when given: because an operation or a firmware write holds the drive).
  bool updateImpl(WCHAR letter, unsigned kind, DriveInformation& out, bool* busy = nullptr);

  // The alarms the Utility derives from the mount status of a drive without an alarm of its own:
  // 22-001 (0x80000003), 91-556 (0x80000600), 91-559 (0x80000004).
  static void applyMountStatusAlarms(DriveInformation& info);

  DriveManager* m_manager = nullptr;  // set before the first message is posted

 protected:
  DECLARE_MESSAGE_MAP()
};
