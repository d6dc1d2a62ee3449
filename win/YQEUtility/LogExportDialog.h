// The log export's question: "Are you sure you want to export logs?", with the box that adds the drives'
// own logs. The box can be ticked only when a connected drive can hand out its log (set
// m_bDriveLogAvailable before DoModal); it starts ticked then, and the note under it is greyed when not.
// "Yes" ends with IDOK, "No" and the close box with IDCANCEL; after IDOK, includeDriveLog() tells the
// box's state.
#pragma once

#include "KxUIButton.h"
#include "KxUICheckBox.h"
#include "KxUIDialog.h"
#include "KxUIStatic.h"

class LogExportDialog : public CKxUIDialogEx {
 public:
  static constexpr UINT IDD = 162;
  static constexpr UINT kMessage = 1118;
  static constexpr UINT kDriveLog = 1142;
  static constexpr UINT kNote = 1122;
  static constexpr UINT kYes = 1120;
  static constexpr UINT kNo = 1119;
  static constexpr UINT kSeparator = 1143;
  static constexpr COLORREF kGreyNote = RGB(0x68, 0x68, 0x68);

  explicit LogExportDialog(CWnd* parent = nullptr) : CKxUIDialogEx(IDD, parent) {}

  bool m_bDriveLogAvailable = false;
  bool includeDriveLog() const { return m_includeDriveLog; }

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  afx_msg void OnYes();
  afx_msg void OnNo() { EndDialog(IDCANCEL); }
  DECLARE_MESSAGE_MAP()

 private:
  CKxUITextStatic m_message;
  CKxUICheckBox m_driveLog;
  CKxUIMultilineTextStatic m_note;
  CKxUIButton m_yes, m_no;
  CKxUIHorizLine m_separator;
  bool m_includeDriveLog = false;
};
