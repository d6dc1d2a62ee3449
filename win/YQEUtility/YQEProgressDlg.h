// The modal dialog of a running drive operation (format, finalize, firmware update): its instruction
// text, a progress bar with the percentage, and for a capacity-restoring format the elapsed time. The
// user cannot close it; it ends when the operation's end message arrives and keeps the result for its
// opener.
//
// The operation runs on a drive manager thread and reaches the dialog only by posted messages and the
// wake event: the run waits on the event before its first report, and the dialog signals it at the end
// of its initialisation, so nothing is posted before the window exists.
//
//   YQEProgressDlg dialog(parent, messageId, titleId);
//   dialog.resetWakeEvent();
//   manager.execFinalize(letter, &dialog, dialog.wakeEvent());
//   dialog.DoModal();
//   dialog.result  ...
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "KxCommUI.h"
#include "OperationListeners.h"

class YQEProgressDlg;

// The window that keeps the progress dialog of its running operation (the format flow): the dialog
// registers itself when it is up and unregisters when its window goes.
class ProgressDlgOwner {
 public:
  virtual void setProgressDlg(YQEProgressDlg* dialog) = 0;

 protected:
  ~ProgressDlgOwner() = default;
};

class YQEProgressDlg : public CKxUIDialogEx, public FirmUpdateListener, public FinalizeListener {
 public:
  static constexpr UINT IDD = 145;
  static constexpr UINT kMessageStatic = 1089;
  static constexpr UINT kProgress = 1090;
  static constexpr UINT kPercentStatic = 1091;
  // Posted to the dialog.
  static constexpr UINT UM_UPDATE_PROGRESS = WM_USER + 114;  // wParam percent
  static constexpr UINT UM_UPDATE_ELAPSED = WM_USER + 115;   // wParam elapsed seconds
  static constexpr UINT UM_REBOOT_WAIT = WM_USER + 116;
  static constexpr UINT UM_OPERATION_END = WM_USER + 117;    // wParam result code

  YQEProgressDlg(CWnd* parent, UINT messageId, UINT titleId);
  ~YQEProgressDlg() override;

  // The operation's result code, stored by the end message.
  uint32_t result = 0;
  // Set by the format flow before the dialog is shown.
  ProgressDlgOwner* ownerPane = nullptr;
  bool elapsedMode = false;
  int m_iFormatClearMinute = 0;

  // The instruction text and the title, before the dialog is shown.
  void setTexts(UINT messageId, UINT titleId) {
    m_messageId = messageId;
    m_titleId = titleId;
  }

  // Created signalled; the opener resets it before it starts the run.
  CEvent* wakeEvent() { return &m_wakeEvent; }
  void resetWakeEvent() { m_wakeEvent.ResetEvent(); }

  // The listener operations only post to the window; any thread.
  void notifyProgressFirmUpdate(uint8_t percentage) override;
  void notifyRebootWait() override;
  void notifyEndFirmUpdate(uint32_t result) override;
  void notifyProgressFinalize(uint8_t percentage) override;
  void notifyEndFinalize(uint32_t result) override;

  BOOL DestroyWindow() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  BOOL OnInitDialog() override;
  // No command ends the dialog: only the end message does.
  void OnOK() override {}
  void OnCancel() override {}

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  afx_msg LRESULT OnUpdateProgress(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnUpdateElapsedTime(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnRebootWait(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnOperationEnd(WPARAM wParam, LPARAM lParam);
  afx_msg void OnClose();
  afx_msg void OnSysCommand(UINT id, LPARAM lParam);
  DECLARE_MESSAGE_MAP()

 private:
  void post(UINT message, WPARAM wParam);
  // Posts an elapsed-time tick every whole second from its start until the stop lock is released.
  void threadMain();
  void stopElapsedTimer();

  CKxUIMultilineTextStatic m_messageStatic;
  CKxUITextStatic m_percentStatic;
  CKxUIProgressCtrl m_progress;
  uint32_t m_percent = 0;
  UINT m_messageId;
  UINT m_titleId;
  CEvent m_wakeEvent{TRUE, FALSE};
  std::timed_mutex m_stopLock;  // held by the dialog while the elapsed thread runs
  std::unique_ptr<std::thread> m_elapsedThread;
  // The window the other threads post to: set once it is up, cleared when it goes.
  std::atomic<HWND> m_postTarget{nullptr};
};
