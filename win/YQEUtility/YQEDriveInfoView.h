// The drive pane beside the device tree in its first form: the drive's model, serial number and
// firmware version, or "---" in its cleared state. The device tree shows it for a drive item and, cleared,
// when nothing is selected.
#pragma once

#include "DriveInfo.h"
#include "KxUIDialog.h"
#include "KxUIStatic.h"

class YQEDriveInfoView : public CKxUIDialog {
 public:
  static constexpr UINT IDD = 132;
  enum : UINT { kTitle = 1020, kModelLabel = 1083, kModel = 1084, kSerialLabel = 1060, kSerial = 1061,
                kFirmwareLabel = 1062, kFirmware = 1063 };

  YQEDriveInfoView() : CKxUIDialog(IDD) {}

  // The drive shown; emptied by clearView.
  DriveInfo m_driveInfo;

  void clearView();
  void setDriveInfo(const DriveInfo& info);

 protected:
  BOOL OnInitDialog() override;
  void updateView();
};
