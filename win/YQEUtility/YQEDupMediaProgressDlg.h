// The duplication's progress dialog. The run (a drive manager thread) waits for m_hStartEvent, reports
// its records through notifyProgress, asks isCancel between steps and ends with notifyEndDuplicateMedia;
// each posts to the dialog, which never ends before the run's end, so the run never reports into a
// closed window (Enter, Escape and the title bar's close stand for Stop).
//
// Stop asks whether to stop; "Yes" makes the run's next isCancel post 1157 and wait while the user picks
// "Restart" or "Quit". The end shows the result; the end of the backup half of a one-drive duplication
// instead asks for the next cartridge (DialogK), checks and prepares it, and posts the restore half's
// destination to the media pane, which starts the restore half in this same dialog (continueRun).
#pragma once

#include <atomic>
#include <cstdint>

#include "KxCommUI.h"
#include "OperationListeners.h"
#include "YQEUtilityLib.h"

class YQEDupMedia;
class YQEMediaInfoView;
class YQEMessageBoxImpl;

class YQEDupMediaProgressDlg : public CKxUIDialogEx,
                               public DuplicateMediaListener,
                               public YqeUtilityLib::YQEUtility::DuplicateMediaCallback {
 public:
  static constexpr UINT IDD = 267;
  static constexpr UINT kMessage = 1176, kFilesDone = 1177, kBytesDone = 1178, kFilesSlash = 1186,
                        kBytesSlash = 1187, kFilesTotal = 1182, kBytesTotal = 1183, kFilesUnit = 1188,
                        kBytesUnit = 1189, kProgress = 1090, kLine = 1143;
  static constexpr UINT UM_PROGRESS = WM_USER + 128;        // lParam: owned DuplicateMediaProgress*
  static constexpr UINT UM_END = WM_USER + 129;             // wParam: result
  static constexpr UINT UM_STOP_REQUESTED = WM_USER + 133;  // the run waits for the answer
  static constexpr uint32_t kQuitResult = 0x0600FFFF;

  YQEDupMediaProgressDlg(uint64_t files, uint64_t totalBytes, YQEMediaInfoView* pane, YQEDupMedia* controller);
  ~YQEDupMediaProgressDlg() override;

  // The bar's position for a record of `stage` with `bytes` of `totalBytes` done; -1 for a stage that
  // leaves the bar (3). span: 50 for a one-drive duplication's half, else 100; stage 1 fills 90 % of it.
  static int barPosition(unsigned stage, uint64_t bytes, uint64_t totalBytes, int span, bool secondHalf);

  // Run thread.
  void notifyEndDuplicateMedia(uint32_t result) override;
  void notifyProgress(const YqeUtilityLib::YQEUtility::DuplicateMediaProgress* progress) override;
  bool isCancel() override;
  // The restore half starts.
  void continueRun();

  CEvent m_hStartEvent{FALSE, TRUE};    // manual reset, not signalled
  CEvent m_hContinueEvent{TRUE, TRUE};  // manual reset, signalled; reset while a stop is pending
  std::atomic<bool> m_bCancel{false};
  bool m_bSecondHalf = false;
  int m_sharePercent;
  uint64_t m_files, m_totalBytes;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override { OnBnClickedStop(); }
  void OnCancel() override;
  afx_msg void OnBnClickedStop();
  afx_msg LRESULT OnProgress(WPARAM, LPARAM record);
  afx_msg LRESULT OnEnd(WPARAM result, LPARAM);
  afx_msg LRESULT OnStopRequested(WPARAM, LPARAM);
  DECLARE_MESSAGE_MAP()

 private:
  void display(unsigned stage, uint64_t files, uint64_t bytes);
  // The result dialog over this one; its answer.
  INT_PTR showResult(UINT icon, int buttons, bool showDelete, UINT message);
  // The next cartridge for the restore half; false when the user quit.
  bool nextCartridge();
  UINT title() const;

  YQEMediaInfoView* m_pane;
  YQEDupMedia* m_controller;
  YQEMessageBoxImpl* m_pStopBox = nullptr;
  CKxUIMultilineTextStatic m_message;
  CKxUITextStatic m_texts[8];
  CKxUIProgressCtrl m_progress;
  CKxUIButton m_stop;
  CKxUIHorizLine m_line;
};
