// The volume check's dialogs, built as the rollback's. YQESalvageBDlg lists the files that the
// library's volume check (doSalvage on a drive manager thread, DriveManager::execSalvage) finds
// unreferenced; once the engine has mounted the volume read-only at its salvage point, Recovery opens
// YQESalvageCDlg, which recovers the volume in place, duplicates it to another medium, or copies only
// the unreferenced files through the file recovery dialog. Closing or cancelling returns the volume
// to its state before the check.
//
// showVolumeCheck runs them for the file recovery dialog's Volume Check button.
#pragma once

#include "OperationListeners.h"
#include "YQEDupMedia.h"
#include "YQEUtilityLib.h"
#include "YQEVolumeSearchDlg.h"

class YQESalvageBDlg : public YQEVolumeSearchDlg,
                       public YqeUtilityLib::YQEUtility::SalvageCallback,
                       public SalvageListener {
 public:
  static constexpr UINT IDD = 277;
  enum : UINT {
    kTitle = 1218, kNowAction = 1219, kPercent = 1220, kProgress = 1221, kInterrupt = 1222, kMessage = 1223,
    kList = 1224, kAnimation = 1225,
  };
  // The run's reports.
  static constexpr UINT WM_SALVAGE_PROGRESS = WM_USER + 139;     // wParam: percent
  static constexpr UINT WM_SALVAGE_END = WM_USER + 140;          // wParam: result
  static constexpr UINT WM_SALVAGE_FILE = WM_USER + 141;         // lParam: a SalvageFileInfo to own
  static constexpr UINT WM_SALVAGE_STATUS = WM_USER + 142;       // wParam: status
  static constexpr UINT WM_SALVAGE_CLOSE_OTHER = WM_USER + 143;  // wParam: the engine's function code
  static constexpr UINT WM_SALVAGE_ERROR = WM_USER + 144;        // wParam: the error code
  static constexpr uint32_t kQuitResult = 0x0F00FFFF;

  // One unreferenced file.
  struct SalvageFileInfo : Item {
    std::u16string path;
    std::u16string fileName;
    std::u16string text(int column) const override { return column == 0 ? path : fileName; }
  };

  // noRestoreOption: the medium is write-once.
  YQESalvageBDlg(WCHAR driveLetter, bool noRestoreOption, YQEMediaInfoView* mediaPane, CWnd* parent = nullptr);

  // Run thread.
  void notifyProgressSalvage(uint8_t percentage) override;
  void notifyEndSalvage(uint32_t result) override;
  uint32_t notifyStatus(uint32_t status, const std::vector<uint32_t>* values, uint32_t* index) override;
  void notifySalvageCloseOther(uint32_t function) override;
  void notifySalvageInfo(const std::u16string& folder, const std::u16string& fileName) override;
  void notifySalvageError(uint32_t result) override;

  // Returns the volume to its state before the check (once only; later calls do nothing). The
  // duplication onto the same drive calls it before it ejects the cartridge.
  void cancelVolumeCheck();

  uint32_t m_cancelSent = 0;
  // The search failed (the engine ended it with the search's result): the volume was not checked.
  bool m_searchFailed = false;

 protected:
  void onOk() override;  // Recovery
  void onClose() override;
  void onInterrupt() override { setSearchState(StopRequested); }
  void updateOkButton() override;
  void onStopped() override;
  afx_msg LRESULT OnNotifyStatus(WPARAM status, LPARAM values);
  DECLARE_MESSAGE_MAP()

 private:
  void quitVolumeCheck();
};

// The choice after the check. Its "Recover the volume to another media." waits, disabled, for the
// media pane's duplication as that duplication's caller.
class YQESalvageCDlg : public CKxUIDialogEx, public DuplicateCaller {
 public:
  static constexpr UINT IDD = 278;
  enum : UINT { kText = 1232, kRecoverHere = 1234, kRecoverElsewhere = 1235, kCopyFiles = 1236, kLine = 1143 };

  YQESalvageCDlg(WCHAR driveLetter, bool writableImpossible, bool noRestoreOption, YQEMediaInfoView* mediaPane,
                 YQESalvageBDlg* search, CWnd* parent);

  const WCHAR m_driveLetter;
  const bool m_writableImpossible;
  const bool m_noRestoreOption;
  uint32_t m_choice = 1;
  YQEMediaInfoView* const m_mediaPane;
  YQESalvageBDlg* const m_search;
  // Set by the duplication's progress dialog when it has ended the volume check for a duplication onto
  // the same drive; the media pane reads it at the duplication's end.
  bool m_duplicationStarted = false;

  // The duplication's caller.
  CDialog& callerDialog() override { return *this; }
  void enableAfterDuplicate() override { enableControls(true); }
  // The backup half of a one-drive duplication is done and its source is about to be ejected: the
  // check is cancelled first, which returns the volume to its state before the check.
  void notifyDuplicateStarted() override;
  bool duplicateStarted() const override { return m_duplicationStarted; }

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override { OnBnClickedOk(); }
  void OnCancel() override;
  afx_msg void OnBnClickedOk();
  DECLARE_MESSAGE_MAP()

  void enableControls(bool enable);

  CKxUIMultilineTextStatic m_text;
  CKxUIRadioButton m_recoverHere, m_recoverElsewhere, m_copyFiles;
  CKxUIButton m_okButton, m_cancelButton;
  CKxUIHorizLine m_line;
};

// The volume check's dialogs over the drive manager's run, for the file recovery dialog's Volume Check
// once the user has agreed and its file list is released: the drive's media pane (null: none) tells
// whether the medium is write-once; message 640 when the run cannot start. What the file recovery
// dialog reports afterwards: whether the check ran, its result, the command the dialog gave the engine
// last and the point number.
struct VolumeCheckRun {
  bool started = false;
  uint32_t result = 0;
  uint32_t lastCommand = 0;
  uint32_t pointNumber = 0;
};
VolumeCheckRun showVolumeCheck(CWnd* parent, WCHAR driveLetter, YQEMediaInfoView* pane, DriveManager& manager);
