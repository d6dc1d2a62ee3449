// The media check's progress dialog. The check runs on a thread of the drive manager: it waits for the
// wake event (set at the end of the set-up), asks isCancel as it goes and ends with
// notifyEndMediaCheck. Stop asks whether to stop; "Yes" makes the next isCancel post
// WM_MEDIACHECK_STOP_REQUESTED and wait while the user picks "Restart" or "Quit". The dialog ends only
// on WM_MEDIACHECK_END, so the run never calls into a closed dialog: Enter, Escape and the title bar's
// close stand for Stop. The creator reads result and level afterwards.
#pragma once

#include <atomic>
#include <cstdint>

#include "KxUIButton.h"
#include "KxUIDialog.h"
#include "KxUIStatic.h"
#include "OperationListeners.h"
#include "YQEUtilityLib.h"

constexpr UINT WM_MEDIACHECK_END = WM_USER + 135;             // wParam: result, lParam: level
constexpr UINT WM_MEDIACHECK_STOP_REQUESTED = WM_USER + 136;  // the run waits for the answer

class YQEMessageBoxImpl;

class YQEMediaCheckProgressDlg : public CKxUIDialogEx,
                                 public MediaCheckListener,
                                 public YqeUtilityLib::YQEUtility::MediaCheckCallback {
 public:
  static constexpr UINT IDD = 272;
  static constexpr UINT kInstruction = 1193, kCurrent = 1194, kSlash = 1186, kTotal = 1195, kProgress = 1090,
                        kLine = 1143;
  static constexpr uint32_t kQuitResult = 0x0700FFFF;

  explicit YQEMediaCheckProgressDlg(CWnd* parent = nullptr);
  ~YQEMediaCheckProgressDlg() override;

  // Run thread.
  void notifyEndMediaCheck(uint32_t result, uint32_t level) override;
  bool isCancel() override;

  CEvent m_wakeEvent{TRUE, FALSE};  // auto reset, signalled; the creator resets it before the run starts
  CEvent m_runEvent{TRUE, TRUE};    // manual reset, signalled; reset while a stop is asked
  std::atomic<bool> m_cancel{false};
  uint32_t m_result = 0;
  uint32_t m_level = 0;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override { OnBnClickedStop(); }
  void OnCancel() override;
  afx_msg void OnBnClickedStop();
  afx_msg LRESULT OnOperationEnd(WPARAM result, LPARAM level);
  afx_msg LRESULT OnStopRequested(WPARAM, LPARAM);
  DECLARE_MESSAGE_MAP()

  CKxUIMultilineTextStatic m_instruction;
  CKxUITextStatic m_current, m_slash, m_total;
  CKxUIProgressCtrl m_progress;
  CKxUIButton m_stop;
  CKxUIHorizLine m_line;
  YQEMessageBoxImpl* m_openQuestion = nullptr;  // the Stop question while it is shown
  bool m_ended = false;
};
