// The About box (template 100): the product's icon, name, version and legal notice, sized to the
// notice's width. Mode 0 comes from the main frame's system menu, mode 1 from the Help menu; only the
// title's string differs.
#pragma once

#include "KxCommUI.h"

class CAboutDlg : public CKxUIDialogEx {
 public:
  static constexpr UINT IDD = 100;
  enum : UINT { kIcon = 1128, kProductName = 1129, kLegalNotice = 1130, kVersion = 1131, kSeparator = 1143 };
  explicit CAboutDlg(int mode, CWnd* parent = nullptr);

  BOOL OnInitDialog() override;

  CKxUITextStatic m_icon, m_productName, m_legalNotice, m_version;
  CKxUIButton m_ok;
  CKxUIHorizLine m_separator;

 protected:
  void DoDataExchange(CDataExchange* dx) override;

 private:
  int m_mode;
};
