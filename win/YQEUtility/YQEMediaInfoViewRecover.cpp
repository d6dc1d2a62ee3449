// The media pane's Recover File button: the file recovery dialog of the pane's drive, with the drive
// lock held (refused while another program holds it) and the operation marked running meanwhile.
#include "DriveManager.h"
#include "OperationFrame.h"
#include "Util.h"
#include "UtilityMessage.h"
#include "YQEMediaInfoView.h"
#include "YQERecoverDlg.h"

namespace {
constexpr uint32_t kDriveInUse = 0x00121601;
}  // namespace

void YQEMediaInfoView::OnBnClickedBtnRecoverFile() {
  constexpr const WCHAR* kFunction = u"YQEMediaInfoView::OnBnClickedBtnRecoverFile";
  const WCHAR letter = m_driveInfo.driveLetter;
  DriveManager& manager = m_format.manager();
  if (!takeDriveLock(letter, kFunction)) {
    UtilityMessage::showError(this, Util::KindRecoveryFile, kDriveInUse, YQERecoverDlg::kTitle);
    return;
  }
  Sleep(1000);
  manager.startProcessing(letter, DriveManager::OperationRecoveryFile);
  showRecoverDialog(this, letter, 0, this);
  releaseDriveLock(letter, kFunction);
  manager.endProcessing(letter, DriveManager::OperationRecoveryFile);
}
