// The question before a change of the cartridge's write-protect setting: "Apply" (IDOK) or "Cancel"
// (IDCANCEL, also for a close from the title bar). The template's check box stays hidden.
#pragma once

#include "KxCommUI.h"

class WriteSetting : public CKxUIDialogEx {
 public:
  static constexpr UINT IDD = 162;
  static constexpr UINT kMessage = 1118, kNote = 1122, kApply = 1120, kCancel = 1119, kLine = 1143, kCheck = 1142;

  explicit WriteSetting(CWnd* parent = nullptr) : CKxUIDialogEx(IDD, parent) {}

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override {}
  afx_msg void OnClickedApply() { CKxUIDialogEx::EndDialog(IDOK); }
  afx_msg void OnClickedCancel() { OnCancel(); }
  DECLARE_MESSAGE_MAP()

 private:
  CKxUIMultilineTextStatic m_message;
  CKxUIMultilineTextStatic m_note;
  CKxUIButton m_apply;
  CKxUIButton m_cancel;
  CKxUIHorizLine m_line;
};
