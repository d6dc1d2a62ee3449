#include "YQEMediaFormat.h"

#include "DriveManager.h"
#include "FormatApproval.h"
#include "OperationFrame.h"
#include "Util.h"
#include "UtilityLog.h"
#include "UtilityMessage.h"

namespace {
constexpr const WCHAR* kLogSource = u"YQEMediaFormat.cpp";
constexpr UINT kFormatCaption = 104, kFormatTitle = 314, kDuplicateTitle = 144;
constexpr UINT kPlainText = 301, kElapsedText = 293, kStartFailed = 614, kCompleted = 307;
}  // namespace

DriveManager& YQEMediaFormat::manager() const { return m_manager ? *m_manager : *DriveManager::getInstance(); }

int YQEMediaFormat::getFormatClearMinute(uint32_t discNum) {
  const double dMinute = double(discNum) * 10.0 / 12.0;
  const int iFormatClearMinute = int(dMinute + 0.5);
  UTILITY_DEBUG(u"YQEMediaInfoView::getFormatClearMinute", u"dMinute=(%lf) iFormatClearMinute=(%d) discNum=(%u)",
                dMinute, iFormatClearMinute, discNum);
  return iFormatClearMinute;
}

void YQEMediaFormat::setProgressDlg(YQEProgressDlg* dialog) {
  std::lock_guard lock(m_lock);
  m_pProgressDlg = dialog;
}

void YQEMediaFormat::setFormatApproval(FormatApproval* dialog) {
  std::lock_guard lock(m_lock);
  m_pFormatApproval = dialog;
}

bool YQEMediaFormat::postToProgress(UINT message, WPARAM wParam, const WCHAR* function) {
  std::lock_guard lock(m_lock);
  if (!m_pProgressDlg) {
    UTILITY_DEBUG(function, u"m_pProgressDlg is NULL for PostMessage %ls",
                  message == YQEProgressDlg::UM_UPDATE_PROGRESS ? u"UM_UPDATE_PROGRESS" : u"UM_OPERATION_END");
    return false;
  }
  if (m_pProgressDlg->PostMessage(message, wParam)) return true;
  UTILITY_INFO(function, u"PostMessage(%u) to the progress dialog error", message);
  return false;
}

bool YQEMediaFormat::postToApproval(UINT message, WPARAM wParam, const WCHAR* function) {
  std::lock_guard lock(m_lock);
  if (!m_pFormatApproval) return false;
  if (m_pFormatApproval->PostMessage(message, wParam)) return true;
  UTILITY_INFO(function, u"PostMessage(%u) to the approval dialog error", message);
  return false;
}

bool YQEMediaFormat::notifyDiscNum(uint32_t discNum) {
  constexpr const WCHAR* kFunction = u"YQEMediaInfoView::notifyDiscNum";
  UTILITY_DEBUG(kFunction, u"discNum=(%lu)", static_cast<unsigned long>(discNum));
  CEvent* wake = m_pProgressEvent;
  if (postToApproval(FormatApproval::UM_CLEAR_FORMAT_COMFIRM, discNum, kFunction)) {
    // The user's answer: "Yes" lets the progress dialog come up and signal, "No" signals at once.
    if (wake) wake->Lock(INFINITE);
  } else {
    UTILITY_DEBUG(kFunction, u"m_pFormatApproval NULL for PostMessage UM_CLEAR_FORMAT_COMFIRM)");
    m_iFormatClearMinute = getFormatClearMinute(discNum);
    if (wake) wake->SetEvent();
  }
  const bool approved = m_bFormatApproved;
  if (approved) {
    manager().setFormatStartLogged(m_driveLetter);
    UTILITY_OPERATION(u"%ls Formatting the media started. %ls", formatDriveName(m_driveLetter), processText());
  }
  return approved;
}

void YQEMediaFormat::notifyProgressFormat(uint8_t percentage) {
  postToProgress(YQEProgressDlg::UM_UPDATE_PROGRESS, percentage, u"YQEMediaInfoView::notifyProgressFormat");
}

void YQEMediaFormat::notifyEndFormat(uint32_t result) {
  constexpr const WCHAR* kFunction = u"YQEMediaInfoView::notifyEndFormat";
  m_formatResult = result;
  const bool toProgress = postToProgress(YQEProgressDlg::UM_OPERATION_END, result, kFunction);
  if (result != 0 && !postToApproval(FormatApproval::UM_FORMAT_FAILED, 0, kFunction) && !toProgress) {
    // A non-interactive capacity restore waits for the run's first sign of life.
    if (CEvent* wake = m_pProgressEvent) wake->SetEvent();
  }
  postToApproval(FormatApproval::UM_FORMAT_ENDED, 0, kFunction);
}

bool YQEMediaFormat::format(CWnd* parent, const DriveInfo& drive, bool interactive, bool restore,
                            uint8_t volumeType) {
  constexpr const WCHAR* kFunction = u"YQEMediaInfoView::format";
  m_driveLetter = drive.driveLetter;
  UTILITY_DEBUG(kFunction, u"Format Drive(%lc)", m_driveLetter);
  manager().startProcessing(m_driveLetter, DriveManager::OperationFormat);
  m_formatResult = 0;
  m_iFormatClearMinute = 0;
  m_bFormatApproved = false;
  setFormatApproval(nullptr);
  setProgressDlg(nullptr);

  YQEProgressDlg progress(parent, kPlainText, kFormatTitle);
  progress.ownerPane = this;
  progress.resetWakeEvent();
  m_pProgressEvent = progress.wakeEvent();

  FormatApproval approval(parent);
  approval.m_pParent = this;
  approval.confirmationEvent = progress.wakeEvent();
  approval.driveLetter = m_driveLetter;
  approval.mediaStatus = drive.information.mediaStatus ? &*drive.information.mediaStatus : nullptr;
  approval.m_bShowVolumeType = drive.getMediaTypeGroup() == 2;

  bool succeeded = false;
  // The flow up to its result message; an early return ends it without success.
  auto steps = [&] {
    if (interactive) {
      // "Yes" has started the run.
      if (approval.DoModal() != IDOK) return;
      restore = approval.restoreCapacity;
    } else {
      m_bFormatApproved = true;
    }
    // A capacity restore not approved: its run ended with an error while the approval was open.
    const bool endedWhileAsking = restore && !m_bFormatApproved;
    if (!endedWhileAsking) {
      if (!interactive) {
        if (restore) progress.resetWakeEvent();
        if (!manager().execFormat(m_driveLetter, this, restore, volumeType, progress.wakeEvent(), this,
                                   driveLockHeld)) {
          UtilityMessage::show(parent, kStartFailed, kDuplicateTitle, MB_ICONEXCLAMATION);
          return;
        }
        if (restore) {
          progress.wakeEvent()->Lock(INFINITE);
          if (m_formatResult != 0) {
            UtilityMessage::showError(parent, Util::KindFormat, m_formatResult, kFormatCaption);
            return;
          }
        }
      }
      progress.setTexts(restore ? kElapsedText : kPlainText, interactive ? kFormatTitle : kDuplicateTitle);
      progress.elapsedMode = restore;
      progress.m_iFormatClearMinute = m_iFormatClearMinute;
      progress.DoModal();
    }
    if (m_formatResult == 0) {
      if (interactive) UtilityMessage::show(parent, kCompleted, kFormatCaption, MB_ICONINFORMATION);
      succeeded = true;
    } else {
      UtilityMessage::showError(parent, Util::KindFormat, m_formatResult, kFormatCaption);
    }
  };
  steps();
  m_pProgressEvent = nullptr;
  manager().endProcessing(m_driveLetter, DriveManager::OperationFormat);
  return succeeded;
}
