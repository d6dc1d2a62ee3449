// The system-check dialog (template 274): runs the host check of the drive manager and lists what it
// found as numbered advice. States: idle (both buttons enabled), running (buttons disabled, the dialog
// cannot be closed in any way until the result has come), done (only Close enabled; a second check
// needs the dialog to be opened again).
//
// The result comes on the check's thread; the dialog builds its texts there in the user's language and
// posts them to its window, which shows them.
#pragma once

#include <atomic>

#include "KxCommUI.h"
#include "OperationListeners.h"

class DriveManager;

class SystemCheck : public CKxUIDialogEx, public SystemCheckListener {
 public:
  static constexpr UINT IDD = 274;
  enum : UINT {
    kHeading = 1202, kExplanation1 = 1149, kExplanation2 = 1151, kStatus = 1204, kResults = 1205,
    kPerform = 1207, kClose = 1206, kSeparator = 1143, kWarningIcon = 1203,
  };
  static constexpr UINT UM_SYSTEM_CHECK_RESULT = WM_USER + 130;  // lParam: a heap Findings

  // The texts of one result: the status line and the advice (CR LF line ends), and whether any
  // finding was made.
  struct Findings {
    CString status;
    CString advice;
    bool any = false;
  };
  // The findings of result bits, the firmware flag and the devices the check named ("A:B"), in the
  // calling thread's language.
  static Findings findingsOf(uint32_t bits, bool firmwareOlder, const std::u16string& causedDevices);

  explicit SystemCheck(DriveManager* manager, CWnd* parent = nullptr);

  BOOL OnInitDialog() override;
  void notifySystemCheckResult(uint32_t resultBits, bool firmwareOlder, const std::u16string& causedDevices) override;
  bool running() const { return m_running; }

  CKxUITextStatic m_heading, m_explanation1, m_explanation2, m_status, m_results, m_warningIcon;
  CKxUIButton m_perform, m_close;
  CKxUIHorizLine m_separator;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  void OnCancel() override;
  void OnOK() override;
  afx_msg void OnPerform();
  afx_msg void OnCloseButton();
  afx_msg LRESULT OnResult(WPARAM, LPARAM lParam);
  DECLARE_MESSAGE_MAP()

 private:
  DriveManager* m_manager;
  std::atomic<bool> m_running{false};
};
