// The media check's verdict: the judgement word and its message by level, and for levels 1 and 2 the
// warning mark and the Duplicate Volume button (IDOK). Close ends it with IDCANCEL. A check the user
// stopped keeps its level, but level 0 then says that only a part was checked.
#pragma once

#include <cstdint>

#include "KxUIButton.h"
#include "KxUIDialog.h"
#include "KxUIStatic.h"

class YQEMediaCheckResultDlg : public CKxUIDialogEx {
 public:
  static constexpr UINT IDD = 273;
  static constexpr UINT kWarning = 1117, kMessage = 1145, kHeading = 1197, kJudgement = 1198, kLine = 1143;
  static constexpr COLORREF kMessageBackground = RGB(59, 59, 59);

  explicit YQEMediaCheckResultDlg(CWnd* parent = nullptr);

  uint32_t m_level = 0;
  bool m_stopped = false;  // the user quit the check before its end

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;

  CKxUITextStatic m_warning, m_message, m_heading, m_judgement;
  CKxUIHorizLine m_line;
  CKxUIButton m_duplicate, m_close;
};
