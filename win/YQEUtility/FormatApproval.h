// The question before a format. For a rewritable medium it also offers to restore the medium's
// capacity with a chosen volume type. Its "Yes" starts the format itself; a capacity restore keeps the
// dialog open, its controls disabled, while the run asks for the final confirmation (1149) with the
// announced minutes, and until the run's end (1151) enables the controls again.
//
// DoModal: IDOK when a plain format was started, when the capacity restore was confirmed, or when the
// run ended with an error while the dialog was open; IDCANCEL for "No" or a refused start.
#pragma once

#include <cstdint>

#include "KxCommUI.h"
#include "YQEUtilityLib.h"

class YQEMediaFormat;

class FormatApproval : public CKxUIDialogEx {
 public:
  static constexpr UINT IDD = 161;
  static constexpr UINT kIcon = 1117, kMessage = 1118, kNote = 1122, kYes = 1120, kNo = 1119;
  static constexpr UINT kRestore = 1142, kVolumeType = 1166, kVolumeTypeLabel = 1123, kLine = 1143;
  // Posted by the format flow.
  static constexpr UINT UM_CLEAR_FORMAT_COMFIRM = WM_USER + 125;  // wParam number of discs
  static constexpr UINT UM_FORMAT_FAILED = WM_USER + 126;
  static constexpr UINT UM_FORMAT_ENDED = WM_USER + 127;

  explicit FormatApproval(CWnd* parent = nullptr);

  // Filled by the format flow before DoModal.
  YQEMediaFormat* m_pParent = nullptr;
  CEvent* confirmationEvent = nullptr;  // the progress dialog's auto-reset wake event
  WCHAR driveLetter = 0;
  const YqeUtilityLib::YQEUtility::MediaStatus* mediaStatus = nullptr;  // null: no medium information
  bool m_bShowVolumeType = false;  // rewritable medium

  // The choice of the last "Yes".
  bool restoreCapacity = false;
  uint8_t volumeType = 0;

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override {}
  // Refused while a capacity-restoring run it started is going.
  void OnCancel() override;

  afx_msg void OnClickedYes();
  afx_msg void OnClickedNo() { OnCancel(); }
  afx_msg void OnClickedRestore();
  afx_msg LRESULT OnClearFormatComfirm(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnFormatFailed(WPARAM wParam, LPARAM lParam);
  afx_msg LRESULT OnFormatEnded(WPARAM wParam, LPARAM lParam);
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  bool restoreRequired() const { return mediaStatus != nullptr && mediaStatus->restoreCapacityRequired; }
  void enableControls(bool enable);
  void setLabelEnabled(bool enabled);

  CKxUITextStatic m_icon;
  CKxUIMultilineTextStatic m_message;
  CKxUIMultilineTextStatic m_note;
  CKxUIButton m_yes;
  CKxUIButton m_no;
  CKxUICheckBox m_restore;
  CKxUIComboBox m_volumeType;
  CKxUITextStatic m_label;
  CKxUIHorizLine m_line;
  bool m_runGoing = false;  // a capacity-restoring run started here has not reported its end
};
