// The air filter parameter reset of one drive: the user must choose "I Agree" before Yes is enabled;
// Yes refuses while a cartridge is in the drive (the dialog stays), otherwise runs the drive manager's
// alarm clear behind the wait box and reports the result, then closes. The drive is marked busy with
// operation 3 while the reset runs.
#pragma once

#include "KxUIButton.h"
#include "KxUICheckBox.h"
#include "KxUIDialog.h"
#include "KxUIStatic.h"

class DriveManager;

class YQEAFPReset : public CKxUIDialogEx {
 public:
  static constexpr UINT IDD = 276;
  static constexpr UINT kText = 1215, kAgree = 1211, kDisagree = 1212, kLine = 1143;

  // manager: the program's drive manager when null.
  explicit YQEAFPReset(WCHAR driveLetter, CWnd* parent = nullptr, DriveManager* manager = nullptr);

  WCHAR m_driveLetter;

 protected:
  BOOL OnInitDialog() override;
  afx_msg void OnAgree();
  afx_msg void OnDisagree();
  afx_msg void OnYes();
  afx_msg void OnNo();
  DECLARE_MESSAGE_MAP()

  CKxUIMultilineTextStatic m_text;
  CKxUIRadioButton m_agree;
  CKxUIRadioButton m_disagree;
  CKxUIButton m_yes;
  CKxUIButton m_no;
  CKxUIHorizLine m_line;

 private:
  DriveManager& manager() const;
  DriveManager* m_manager;
};
