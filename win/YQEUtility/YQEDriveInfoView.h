// The drive pane of the Device page: the selected drive's model, serial number and firmware version,
// its maintenance counters in the layout of its model, its alarm with the explanation, a picture of
// the unit, and the firmware update and air filter parameter reset buttons. The device tree owns it,
// gives it each selected drive's record (setDriveInfo) or clears it (clearView). The buttons work on
// the record kept at the last setDriveInfo, not on the drive manager's current one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "DriveInfo.h"
#include "KxUIButton.h"
#include "KxUIDialog.h"
#include "KxUIStatic.h"

class DriveManager;

class YQEDriveInfoView : public CKxUIDialog {
 public:
  static constexpr UINT IDD = 132;
  static constexpr size_t kRows = 17;
  static constexpr UINT kTitle = 1020, kPicture = 1124, kModelLabel = 1083, kModel = 1084, kSerialLabel = 1060,
                        kSerial = 1061, kFirmwareLabel = 1062, kFirmware = 1063, kNewFirmware = 1190,
                        kFirmwareButton = 1080, kAFPButton = 1081, kAlarmTitle = 1029, kCodeLabel = 1030,
                        kCode = 1031, kDetailsLabel = 1032, kDetails = 1036;
  // (label, value) of counter rows 0-16.
  static constexpr std::array<std::pair<UINT, UINT>, kRows> kRowIds{{{1021, 1022}, {1027, 1024}, {1034, 1035},
                                                                      {1025, 1026}, {1039, 1040}, {1037, 1038},
                                                                      {1041, 1042}, {1043, 1044}, {1047, 1048},
                                                                      {1049, 1050}, {1051, 1052}, {1053, 1054},
                                                                      {1055, 1056}, {1057, 1058}, {1059, 1064},
                                                                      {1065, 1066}, {1067, 1068}}};

  // manager: the program's drive manager when null.
  explicit YQEDriveInfoView(CWnd* parent = nullptr, DriveManager* manager = nullptr);

  void clearView();
  void setDriveInfo(const DriveInfo& info);
  void updateView();

  const DriveInfo& driveInfo() const { return m_driveInfo; }

  // The firmware version as shown: its first character, a point and at most three more; "---" when
  // the drive gave none.
  static CString firmwareText(const std::string& version);

 protected:
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  afx_msg void OnBnClickedButtonFirmUpdate();
  afx_msg void OnBnClickedButtonAFPReset();
  DECLARE_MESSAGE_MAP()

  CKxUITitleStatic m_title;
  CStatic m_picture;
  CKxUITextStatic m_modelLabel, m_model, m_serialLabel, m_serial, m_firmwareLabel, m_firmware;
  CStatic m_newFirmware;
  CKxUIButton m_firmwareButton;
  CKxUIButton m_afpButton;
  std::array<CKxUITextStatic, kRows> m_rowLabels;
  std::array<CKxUITextStatic, kRows> m_rowValues;
  CKxUITextStatic m_alarmTitle, m_codeLabel, m_code, m_detailsLabel;
  CKxUIMultilineTextStatic m_details;
  DriveInfo m_driveInfo;

 private:
  DriveManager& manager() const;
  // Shows `rows` counter rows with these labels and hides the others.
  void showRows(const char16_t* const* labels, size_t rows);
  void setFirmwareButtonState();
  DriveManager* m_manager;
};
