// One line of the log page in full: its kind with an icon, its date and time, and the whole message in
// a read-only field. The texts belong to the caller and outlive the modal run.
#pragma once

#include <cstdint>
#include <string>

#include "KxUIButton.h"
#include "KxUIDialog.h"
#include "KxUIStatic.h"

class YQELogDetailDlg : public CKxUIDialogEx {
 public:
  static constexpr UINT IDD = 260;
  static constexpr UINT kMessage = 1145;
  static constexpr UINT kKind = 1147;
  static constexpr UINT kDateTime = 1148;
  static constexpr UINT kSeparator = 1143;
  static constexpr UINT kClose = 1150;
  static constexpr UINT kIcon = 1154;

  // kind: 0 information, 1 warning, 2 error; dateTime: " : <date> hh:mm:ss:mmm".
  YQELogDetailDlg(int32_t kind, const std::u16string* dateTime, const std::u16string* message, CWnd* parent = nullptr);

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  afx_msg void OnClose() { OnCancel(); }
  DECLARE_MESSAGE_MAP()

 private:
  int32_t m_kind;
  const std::u16string* m_dateTime;
  const std::u16string* m_message;
  CKxUITextStatic m_kindText;
  CKxUITextStatic m_dateText;
  CKxUITextStatic m_messageField;
  CKxUIHorizLine m_separator;
  CKxUIButton m_closeButton;
  CKxUITextStatic m_icon;
};
