// The media pane's operation buttons: format (the pane's YQEMediaFormat), finalize, the change of
// the cartridge-memory write protection and the media check. The message map of the pane lives here.
#include "DriveManager.h"
#include "Util.h"
#include "UtilityLog.h"
#include "UtilityMessage.h"
#include "WriteSetting.h"
#include "YQEDupMedia.h"
#include "YQEMediaCheckProgressDlg.h"
#include "YQEMediaCheckResultDlg.h"
#include "YQEMediaInfoView.h"
#include "YQEProgressDlg.h"

namespace {
constexpr const WCHAR* kLogSource = u"YQEMediaInfoViewOperations.cpp";
// Strings: the finalize's question, its progress text, its result and failure messages and titles.
constexpr UINT kFinalizeQuestion = 305, kFinalizeProgress = 112, kFinalizeDone = 308, kFinalizeNotStarted = 621;
constexpr UINT kFinalizeTitle = 313, kFinalizeResultTitle = 141, kWriteSettingTitle = 287;
// The media check's questions (a new check, or going on from an interrupted one), its title and the
// drive's state messages.
constexpr UINT kCheckQuestion = 198, kCheckContinueQuestion = 199, kCheckTitle = 195, kCheckNoDrive = 638,
               kCheckNoCartridge = 608;
constexpr UINT kYesNoStyle = 4;
}  // namespace

BEGIN_MESSAGE_MAP(YQEMediaInfoView, CKxUIDialog)
  ON_BN_CLICKED(kFormat, OnBnClickedBtnFormat)
  ON_BN_CLICKED(kFinalize, OnBnClickedBtnFinalize)
  ON_BN_CLICKED(kWriteProtect, OnBnClickedBtnWriteSetting)
  ON_BN_CLICKED(kCheckMedia, OnBnClickedBtnCheckMedia)
  ON_BN_CLICKED(kRollback, OnBnClickedBtnRollback)
  ON_BN_CLICKED(kRecoverFile, OnBnClickedBtnRecoverFile)
  ON_MESSAGE(UM_OPERATION_END, OnNotifyOperationEnd)
  ON_BN_CLICKED(kDuplicate, OnBnClickedBtnDuplicate)
  ON_MESSAGE(YQEDupMedia::UM_PROCESS_START, OnProcessStart)
  ON_MESSAGE(YQEDupMedia::UM_PROCESS_END, OnProcessEnd)
  ON_MESSAGE(YQEDupMedia::UM_DUPLICATE_CONTINUE, OnDuplicateContinue)
  ON_MESSAGE(YQEDupMedia::UM_DUPLICATE_CLOSED, OnDuplicateClosed)
END_MESSAGE_MAP()

bool YQEMediaInfoView::format(CWnd* parent, bool interactive, bool restore, uint8_t volumeType) {
  return m_format.format(parent, m_driveInfo, interactive, restore, volumeType);
}

void YQEMediaInfoView::OnBnClickedBtnFormat() { format(this, true, false, 0); }

void YQEMediaInfoView::OnBnClickedBtnFinalize() {
  const WCHAR letter = m_driveInfo.driveLetter;
  DriveManager& manager = m_format.manager();
  UTILITY_DEBUG(u"YQEMediaInfoView::OnBnClickedBtnFinalize", u"Finalize Drive(%lc)", letter);
  manager.startProcessing(letter, DriveManager::OperationFinalize);
  if (UtilityMessage::askQuestion(this, kFinalizeQuestion, kFinalizeTitle)) {
    YQEProgressDlg progress(this, kFinalizeProgress, kFinalizeTitle);
    progress.resetWakeEvent();
    if (!manager.execFinalize(letter, &progress, progress.wakeEvent())) {
      UtilityMessage::show(this, kFinalizeNotStarted, kFinalizeResultTitle, MB_ICONEXCLAMATION);
    } else {
      progress.DoModal();
      if (progress.result == 0) {
        UtilityMessage::show(this, kFinalizeDone, kFinalizeResultTitle, MB_ICONINFORMATION);
      } else {
        UtilityMessage::showError(this, Util::KindFinalize, progress.result, kFinalizeTitle);
      }
    }
  }
  manager.endProcessing(letter, DriveManager::OperationFinalize);
}

void YQEMediaInfoView::OnBnClickedBtnWriteSetting() {
  constexpr const WCHAR* kFunction = u"YQEMediaInfoView::OnBnClickedBtnWriteSetting";
  const WCHAR letter = m_driveInfo.driveLetter;
  DriveManager& manager = m_format.manager();
  UTILITY_DEBUG(kFunction, u"WriteSetting(%lc)", letter);
  manager.startProcessing(letter, DriveManager::OperationCMWrite);
  WriteSetting dialog(this);
  const bool apply = dialog.DoModal() == IDOK;
  UTILITY_DEBUG(kFunction, u"WriteSetting result=%hs", apply ? "OK" : "CANCEL");
  bool started = false;
  if (apply) {
    // Every operation button stays disabled until the run ends.
    g_cmWriteRunning = true;
    updateButtons();
    // True turns the protection on: the change of a cartridge whose protection is off.
    const bool protect = !m_driveInfo.hasMediumInformation() || m_driveInfo.getMediumOperations().writeProtectOff;
    started = manager.execCMWrite(letter, this, protect);
    if (!started) {
      g_cmWriteRunning = false;
      updateButtons();
    }
  }
  // A started change stays marked until its end message.
  if (!started) manager.endProcessing(letter, DriveManager::OperationCMWrite);
}

void YQEMediaInfoView::OnBnClickedBtnCheckMedia() {
  const WCHAR letter = m_driveInfo.driveLetter;
  DriveManager& manager = m_format.manager();
  // A known judgement means an earlier check ended on its way: offer to go on from there.
  const bool interrupted = m_driveInfo.information.reservedValue.has_value();
  const INT_PTR answer =
      UtilityMessage::show(this, interrupted ? kCheckContinueQuestion : kCheckQuestion, kCheckTitle, kYesNoStyle);
  // "No" to going on starts anew; closing either question ends.
  if (answer != IDYES && (!interrupted || answer != IDNO)) return;
  const bool resume = interrupted && answer == IDYES;
  switch (manager.getDriveStatus(letter, nullptr)) {
    case 0: UtilityMessage::show(this, kCheckNoDrive, kCheckTitle, MB_ICONEXCLAMATION); return;
    case 1: UtilityMessage::show(this, kCheckNoCartridge, kCheckTitle, MB_ICONEXCLAMATION); return;
    default: break;
  }
  YQEMediaCheckProgressDlg progress(this);
  progress.m_wakeEvent.ResetEvent();
  if (!manager.execMediaCheck(letter, &progress, &progress, &progress.m_wakeEvent, resume)) return;
  progress.DoModal();
  if (progress.m_result != 0 && progress.m_result != YQEMediaCheckProgressDlg::kQuitResult) {
    UtilityMessage::showError(this, Util::KindMediaCheck, progress.m_result, kCheckTitle);
    return;
  }
  YQEMediaCheckResultDlg verdict(this);
  verdict.m_level = progress.m_level;
  verdict.m_stopped = progress.m_result == YQEMediaCheckProgressDlg::kQuitResult;
  if (verdict.DoModal() == IDOK) startDuplicate(3);
}

void YQEMediaInfoView::notifyEndCMWrite(uint32_t result, WCHAR driveLetter) {
  if (!::PostMessageW(m_hWnd, UM_OPERATION_END, driveLetter, LPARAM(result)))
    UTILITY_INFO(u"YQEMediaInfoView::notifyEndCMWrite", u"PostMessage error: the end of %lc is lost", driveLetter);
}

LRESULT YQEMediaInfoView::OnNotifyOperationEnd(WPARAM wParam, LPARAM lParam) {
  UTILITY_DEBUG(u"YQEMediaInfoView::OnNotifyOperationEnd", u"OnNotifyOperationEnd[wParam=%d lParam=%d]", int(wParam),
                int(lParam));
  const uint32_t result = uint32_t(lParam);
  if (result != 0) UtilityMessage::showError(this, Util::KindCMWrite, result, kWriteSettingTitle);
  m_format.manager().endProcessing(WCHAR(wParam), DriveManager::OperationCMWrite);
  return 0;
}
