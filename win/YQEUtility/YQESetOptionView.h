// The main view's "Setting" page: the operational mode the drivers, the writer handler and the utility
// library read from the registry (record inhibit, write-verify, synchronized management data, the
// default volume type of automatic formats), read and written only through the utility library's user
// settings. Apply is enabled exactly while the shown values differ from the stored record.
#pragma once

#include <string>

#include "KxUIButton.h"
#include "KxUICheckBox.h"
#include "KxUIComboBox.h"
#include "KxUIDialog.h"
#include "KxUIStatic.h"
#include "YQEUtilityLib.h"

class YQESetOptionView : public CKxUIDialog {
 public:
  static constexpr UINT IDD = 133;
  static constexpr UINT kTitle = 1086;
  static constexpr UINT kRecInhibit = 1034, kVerify = 1035, kSynchronize = 1036;
  static constexpr UINT kRecInhibitText = 1121, kVerifyText = 1122, kSynchronizeText = 1124;
  static constexpr UINT kVolTypeLabel = 1123, kVolTypeText = 1191, kGenerationLabel = 1080, kVolType = 1166;
  static constexpr UINT kApply = 1037, kRestore = 1038;
  static constexpr UINT kCaption = 105;
  using UserSetting = YqeUtilityLib::YQEUtility::UserSetting;

  // The volume types: table value and the text the page shows.
  struct VolumeType {
    uint8_t value;
    const char16_t* text;
  };
  static constexpr VolumeType kVolumeTypes[] = {{0, u"PARITY ON (Max: 60000 files)"},
                                                {1, u"PARITY OFF (Max: 240000 files)"}};

  YQESetOptionView() : CKxUIDialog(IDD) {}

  // The page selected: reads the stored record (the defaults when that fails) and shows it.
  void updateView();
  void setUserSettingToView(const UserSetting& setting);
  // Writes the record; true when it was written (the user is told either way).
  bool set(const UserSetting& setting);
  // Whether the shown values differ from the stored record.
  bool isChanged();
  // The record the page shows.
  UserSetting shownSetting();

  UserSetting current{};

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override {}
  void OnCancel() override {}
  afx_msg void OnChange() { updateApply(); }
  afx_msg void OnBnClickedBtnApply();
  afx_msg void OnBnClickedBtnReset();
  DECLARE_MESSAGE_MAP()

 private:
  void updateApply();
  int showMessage(UINT style, const std::u16string& text);

  CKxUITitleStatic m_title;
  CKxUICheckBox m_recInhibit, m_verify, m_synchronize;
  CKxUITextStatic m_recInhibitText, m_synchronizeText, m_volTypeLabel, m_generationLabel;
  CKxUIMultilineTextStatic m_verifyText, m_volTypeText;
  CKxUIComboBox m_volType;
  CKxUIButton m_apply, m_restore;
};
