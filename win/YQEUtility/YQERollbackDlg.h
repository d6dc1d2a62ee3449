// The rollback's dialogs. YQERollbackBDlg lists the rollback points that the library's rollback engine
// finds (doRollback on a drive manager thread, DriveManager::execRollback), lets the user stop and
// restart the search and mount a point read-only; YQERollbackCDlg then offers to pick another point,
// to apply the mounted one writably (optionally restoring the medium's capacity), to recover files
// from it or to duplicate it. Closing or cancelling returns the volume to its state before the
// rollback. The handshake with the engine is YQEVolumeSearchDlg's.
#pragma once

#include "KxUICheckBox.h"
#include "OperationListeners.h"
#include "YQEUtilityLib.h"
#include "YQEVolumeSearchDlg.h"

class YQERollbackBDlg : public YQEVolumeSearchDlg,
                        public YqeUtilityLib::YQEUtility::RollbackCallback,
                        public RollbackListener {
 public:
  static constexpr UINT IDD = 136;
  enum : UINT {
    kTitle = 1126, kMessage = 1046, kNowAction = 1092, kList = 1044, kProgress = 1127, kPercent = 1091,
    kInterrupt = 1045, kAnimation = 1133,
  };
  // The run's reports.
  static constexpr UINT WM_ROLLBACK_PROGRESS = WM_USER + 102;  // wParam: percent
  static constexpr UINT WM_ROLLBACK_END = WM_USER + 103;       // wParam: result
  static constexpr UINT WM_ROLLBACK_POINT = WM_USER + 104;     // lParam: a RollbackPointInfo (as Item) to own
  static constexpr UINT WM_ROLLBACK_STATUS = WM_USER + 105;    // wParam: status, lParam: an index vector to own, or 0
  static constexpr UINT WM_ROLLBACK_CLOSE_OTHER = WM_USER + 106;  // wParam: the engine's function code
  static constexpr UINT WM_ROLLBACK_ERROR = WM_USER + 107;        // wParam: the error code
  static constexpr uint32_t kQuitResult = 0x0500FFFF;

  // One rollback point as the engine reported it.
  struct RollbackPointInfo : Item {
    uint32_t pointNumber = 0;  // the engine's running number, sent back with commands 2 and 4
    std::u16string dateText;
    uint32_t index = 0;  // shown in the Index column; 0 while unknown
    uint8_t slotId = 0;
    uint32_t metadataEntryPosition = 0;
    std::u16string text(int column) const override;
    int compare(const Item& other, int column) const override;
  };

  // noRestoreOption: the medium is write-once (no capacity restore offered).
  YQERollbackBDlg(WCHAR driveLetter, bool noRestoreOption, YQEMediaInfoView* mediaPane, CWnd* parent = nullptr);

  // Run thread.
  void notifyProgressRollback(uint8_t percentage) override;
  void notifyEndRollback(uint32_t result) override;
  uint32_t notifyStatus(uint32_t status, const std::vector<uint32_t>* orderNumbers, uint32_t* index,
                        bool* full) override;
  void notifyCloseOther(uint32_t function) override;
  void notifyRollbackPoint(const YqeUtilityLib::YQEUtility::RollbackPointInfo& point) override;
  void notifyError(uint32_t result) override;

  // Sent with command 4.
  bool m_restoreCapacity = false;
  // Set by the engine's writable mount when only a capacity restore can apply it.
  bool m_forcedRestore = false;

  const RollbackPointInfo* point(int row) const { return static_cast<const RollbackPointInfo*>(itemAt(row)); }

 protected:
  BOOL OnInitDialog() override;
  void onOk() override;  // Mount
  void onClose() override;
  void onInterrupt() override;
  void updateOkButton() override;
  void onStopped() override { updateOkButton(); }
  afx_msg LRESULT OnNotifyStatus(WPARAM status, LPARAM indexes);
  afx_msg void OnItemChanged(NMHDR* header, LRESULT* result);
  DECLARE_MESSAGE_MAP()

 private:
  // The indexes that the search's end brings, by arrival order.
  void applyIndexes(const std::vector<uint32_t>& indexes);
  // The steps after a successful read-only mount of `pointNumber`.
  void afterMount(uint32_t pointNumber);
};

class YQERollbackCDlg : public CKxUIDialogEx {
 public:
  static constexpr UINT IDD = 137;
  enum : UINT {
    kText = 1106, kSelectAnother = 1047, kApplyWritable = 1048, kRecoverFiles = 1049, kDuplicate = 1050,
    kRestore = 1141, kLine = 1143,
  };
  enum Choice : uint32_t { ChoiceSelectAnother = 0, ChoiceApplyWritable = 1, ChoiceRecoverFiles = 2, ChoiceDuplicate = 3 };

  YQERollbackCDlg(WCHAR driveLetter, bool writableImpossible, bool noRestoreOption, bool forcedRestore,
                  YQEMediaInfoView* mediaPane, CWnd* parent);

  const WCHAR m_driveLetter;
  const bool m_writableImpossible;
  const bool m_noRestoreOption;
  const bool m_forcedRestore;
  uint32_t m_choice = ChoiceSelectAnother;
  // The capacity restore asked for (read after OK).
  bool m_restore = false;
  YQEMediaInfoView* const m_mediaPane;

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override { OnBnClickedOk(); }
  void OnCancel() override;
  afx_msg void OnBnClickedOk();
  afx_msg void OnClickedApplyWritable();
  afx_msg void OnClickedOtherChoice();
  DECLARE_MESSAGE_MAP()

  // "Recover files in the volume.": the recovery dialog over the mounted point.
  void recoverFiles();
  void duplicate();
  void enableControls(bool enable);

  CKxUIMultilineTextStatic m_text;
  CKxUIRadioButton m_radios[4];
  CKxUIButton m_okButton, m_cancelButton;
  CKxUICheckBox m_restoreBox;
  CKxUIHorizLine m_line;
};
