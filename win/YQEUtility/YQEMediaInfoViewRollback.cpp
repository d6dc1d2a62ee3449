// The media pane's Rollback button: the question, the drive's named lock held over the search, the
// rollback dialogs on the drive manager's run, and the result message with its operation-log lines.
#include "DriveManager.h"
#include "OperationFrame.h"
#include "ProcessingMark.h"
#include "Util.h"
#include "UtilityLog.h"
#include "UtilityMessage.h"
#include "YQEMediaInfoView.h"
#include "YQERollbackDlg.h"

namespace {
constexpr UINT kRollbackTitle = 103, kQuestion = 334, kNotStarted = 605, kCompleted = 312;
constexpr uint32_t kDriveHeld = 0x00210007;
constexpr DWORD kLockSettleMs = 2000;
}  // namespace

void YQEMediaInfoView::OnBnClickedBtnRollback() {
  constexpr const WCHAR* kFunction = u"YQEMediaInfoView::OnBnClickedBtnRollback";
  const WCHAR letter = m_driveInfo.driveLetter;
  DriveManager& manager = m_format.manager();
  ProcessingMark mark(manager, letter, DriveManager::OperationRollback);
  if (!UtilityMessage::askQuestion(this, kQuestion, kRollbackTitle)) return;
  if (!takeDriveLock(letter, kFunction)) {
    UtilityMessage::showError(this, Util::KindRollback, kDriveHeld, kRollbackTitle);
    return;
  }
  Sleep(kLockSettleMs);
  const unsigned group = m_driveInfo.getMediaTypeGroup();
  YQERollbackBDlg dialog(letter, group == 1 || group == 3 || group == 4, this, this);
  UTILITY_OPERATION(u"Started searching roll-back points.");
  dialog.m_wakeEvent.ResetEvent();
  const bool started = manager.execRollback(letter, &dialog, &dialog, &dialog.m_wakeEvent);
  if (started) dialog.DoModal();
  releaseDriveLock(letter, kFunction);
  if (!started) {
    UtilityMessage::show(this, kNotStarted, kRollbackTitle, MB_ICONEXCLAMATION);
    return;
  }
  logRunEnd(u"", letter, dialog.m_result, YQERollbackBDlg::kQuitResult, dialog.m_command,
            dialog.m_restoreCapacity ? u"Capacity recovery" : u"", dialog.m_pointNumber);
  if (dialog.m_result == YQERollbackBDlg::kQuitResult) return;
  if (dialog.m_result == 0) {
    UtilityMessage::show(this, kCompleted, kRollbackTitle, MB_ICONINFORMATION);
  } else {
    UtilityMessage::showError(this, Util::KindRollback, dialog.m_result, kRollbackTitle);
  }
}
