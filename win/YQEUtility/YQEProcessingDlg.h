// The Utility's wait box: a title, a message and the busy animation, and no button. The user cannot
// close it (Enter, Escape, Alt+F4 and the caption's close do nothing); it ends only when the operation
// it stands for posts one of its three end messages:
//
// - WM_PROCESSING_END (1142), from the rollback and volume-check dialogs;
// - WM_PROCESSING_EXPORT_END (1143, wParam: success), from the log export's worker thread;
// - WM_PROCESSING_CLEAR_ALARM_END (1144, wParam: result), posted by the ClearAlarmListener end.
//
// DoModal always returns IDCANCEL: the caller reads m_bResult (log export) or m_clearAlarmResult (alarm
// clear). Operation threads wait on m_initialized, signalled at the end of the set-up, before they report.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "BmpAnimationCtrl.h"
#include "KxUIDialog.h"
#include "LogExportSession.h"
#include "OperationListeners.h"
#include "ui/mfc_util.h"

constexpr UINT WM_PROCESSING_END = WM_USER + 118;
constexpr UINT WM_PROCESSING_EXPORT_END = WM_USER + 119;
constexpr UINT WM_PROCESSING_CLEAR_ALARM_END = WM_USER + 120;

class YQEProcessingDlg : public CKxUIDialogEx, public ClearAlarmListener {
 public:
  static constexpr UINT IDD = 151;
  static constexpr UINT kMessage = 1105;
  static constexpr UINT kAnimation = 1133;

  // Modes: what the box stands for. Only the log export (1) changes its behaviour.
  enum Mode : uint32_t {
    ModeLogExport = 1,
    ModeRollbackReadOnly = 2,
    ModeRollbackWritable = 3,
    ModeRollbackEnd = 4,
    ModeRollbackCancel = 5,
    ModeAirFilterReset = 6,
    ModeSalvage = 8,
    ModeSalvageEnd = 9,
    ModeSalvageCancel = 10,
  };

  // The log export's request, handed from the log pane's export button.
  struct log_export_info {
    std::string directoryPath;  // the user's temporary folder, ending with "\"
    std::string zipFileName;    // "JOVLOGtempFile.cab"
    std::list<std::string> fileList;  // full paths to pack; the worker thread appends to it
    std::u16string tempCabinetPath;   // directoryPath + zipFileName
    std::u16string destinationPath;   // chosen in the save dialog
    bool includeDriveLog = false;
    bool driveLogFlag = true;
    std::u16string userDataFolder;  // the user's per-user product folder, ending with "\"
  };

  YQEProcessingDlg(UINT captionId, UINT messageId, uint32_t mode, CWnd* parent = nullptr);
  ~YQEProcessingDlg() override;

  // Replaces the request with a copy of `request`.
  void setExportRequest(const log_export_info& request);
  INT_PTR DoModal() override;

  // Any thread: posts WM_PROCESSING_CLEAR_ALARM_END with the result.
  void notifyEndClearAlarm(uint32_t result) override;

  // The open-files check of the log export: runs the command (elevated, in the user's session) and
  // hands each line of its output to logOut. False only when the command could not be started.
  bool getopenfiles();
  // Writes the line to the log once for every path of the request's file list that it names.
  void logOut(const std::string& line);
  // The log export (mode 1), on the worker thread the set-up starts: gathers the files, builds the
  // cabinet in a new folder of the process's own, has the session's user move it to the chosen path
  // and posts WM_PROCESSING_EXPORT_END with the outcome.
  void logExport();

  UINT m_captionId;
  UINT m_messageId;
  uint32_t m_mode;
  CKxUIMultilineTextStatic m_message;
  BmpAnimationCtrl m_animation{false};  // the large form
  std::shared_ptr<log_export_info> m_pExportRequest;
  bool m_bResult = false;
  std::shared_ptr<std::thread> m_pThread;  // the log export's worker
  CEvent m_initialized{FALSE, TRUE};       // manual reset, signalled at the end of the set-up
  int32_t m_clearAlarmResult = 0;
  // The log export's work as the session's user, and how long it waits for the service's dumps.
  std::shared_ptr<LogExportSession> m_exportSession;
  DWORD m_dumpWaitMs = 600000;

  // The open-files command and how many idle 100 ms waits end its reading (two minutes).
  std::string m_openFilesCommand = "openfiles /query /v";
  unsigned m_openFilesIdleLimit = 1201;

 protected:
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void OnOK() override {}
  void OnCancel() override {}
  afx_msg LRESULT OnProcessingEnd(WPARAM, LPARAM);
  afx_msg LRESULT OnExportEnd(WPARAM success, LPARAM);
  afx_msg LRESULT OnNotifyCAOperationEnd(WPARAM result, LPARAM);
  afx_msg void OnSysCommand(UINT id, LPARAM lParam);
  DECLARE_MESSAGE_MAP()

 private:
  // The reading loop of getopenfiles over the pipe's read end and the started process.
  void readOpenFiles(HANDLE pipe, HANDLE process);
};
