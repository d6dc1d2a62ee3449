// The media pane's side of a volume duplication: the start (confirmation, drive check and lock, the
// helper instance for the file work), the run of the controller once the helper has connected, and the
// messages of the flow (YQEDupMedia.h).
#include <optional>

#include "DriveManager.h"
#include "OperationFrame.h"
#include "Util.h"
#include "UtilityLog.h"
#include "UtilityMessage.h"
#include "YQEDupMedia.h"
#include "YQEDupMediaProgressDlg.h"
#include "YQEMediaInfoView.h"
#include "base/format.h"

namespace {
constexpr const WCHAR* kLogSource = u"YQEMediaInfoViewDuplicate.cpp";
constexpr UINT kVolumeCheckTitle = 649, kRecoveryIncomplete = 478, kNoDrive = 633;
constexpr uint32_t kCodeNoDrive = 0x00210001;
constexpr UINT kOkStyle = 11;
}  // namespace

YQEMediaInfoView::YQEMediaInfoView(DriveManager* manager) : CKxUIDialog(IDD), m_format(manager) {}

YQEMediaInfoView::~YQEMediaInfoView() = default;

void YQEMediaInfoView::startDuplicate(int mode, DuplicateCaller* caller) {
  m_duplicateMode = mode;
  m_duplicateTitle = duplicateTitleOfMode(mode);
  m_duplicateProcessStarted = false;
  m_driveLockHeld = false;
  m_fileOperation = FileOperation::create(this);
  m_callingDialog = mode == 2 ? caller : nullptr;
  if (mode == 2 || mode == 3) {
    // Asked already by the dialog that starts it.
    m_duplicateConfirm = nullptr;
    DialogA2::startChecked(*this, nullptr);
    return;
  }
  DialogA2 box(this, m_driveInfo.driveLetter);
  m_duplicateConfirm = &box;
  const INT_PTR answer = box.DoModal();
  m_duplicateConfirm = nullptr;
  if (answer != IDYES) m_fileOperation.reset();
}

void YQEMediaInfoView::notifyProcessStart() { ::PostMessageW(GetSafeHwnd(), YQEDupMedia::UM_PROCESS_START, 0, 0); }

void YQEMediaInfoView::notifyProcessEnd(bool processGone) {
  ::PostMessageW(GetSafeHwnd(), YQEDupMedia::UM_PROCESS_END, WPARAM(processGone), 0);
}

LRESULT YQEMediaInfoView::OnProcessStart(WPARAM, LPARAM) {
  constexpr const WCHAR* kFunction = u"YQEMediaInfoView::OnProcessStart";
  const WCHAR letter = m_driveInfo.driveLetter;
  DriveManager& manager = m_format.manager();
  m_duplicateProcessStarted = true;
  // A rollback or volume check holds the drive exclusively: the duplication's calls must get through.
  std::optional<driveOperator::DisableExclusiveMode> shared;
  if (m_duplicateMode == 1 || m_duplicateMode == 2) {
    if (std::shared_ptr<driveOperator> op = manager.m_driveOperators.find(letter)) shared.emplace(op);
  }
  if (m_duplicateConfirm) m_duplicateConfirm->EndDialog(IDYES);
  m_dupMedia.reset();
  m_dupMedia = std::make_unique<YQEDupMedia>(this, letter, m_fileOperation);
  m_dupMedia->m_result = YQEDupMedia::kQuitResult;
  m_dupMedia->start();
  if (m_driveLockHeld) {
    m_driveLockHeld = false;
    releaseDriveLock(letter, kFunction);
  }
  const uint32_t result = m_dupMedia->m_result;
  if (result == 0) {
    UTILITY_OPERATION(u"%ls Volume duplication finished. %ls", formatDriveName(letter), processText());
  } else if (result == YQEDupMedia::kQuitResult) {
    ::DRULLogger::writeLog(0, ::DRULLogger::LogOperationWarning, 0, nullptr, nullptr, 0,
                           u"Quitted duplicating the volume.");
  } else {
    UTILITY_OPERATION_ERROR(u"%ls Volume duplication failed. %ls %ls:%ls", formatDriveName(letter), processText(),
                            jov::Format(u"Error: 0x%08X", result), Util::getResultLogText(result));
  }
  if (m_fileOperation) m_fileOperation->requestEnd();
  if (DuplicateCaller* caller = m_callingDialog) {
    bool everyFile = true;
    for (const auto& file : m_dupMedia->m_files) everyFile = everyFile && (file.status & 1);
    if (result == 0 && everyFile) {
      caller->callerDialog().EndDialog(IDCANCEL);
    } else {
      if (result != YQEDupMedia::kQuitResult)
        UtilityMessage::show(this, kRecoveryIncomplete, kVolumeCheckTitle, kOkStyle);
      if (caller->duplicateStarted()) caller->callerDialog().EndDialog(IDCANCEL);
    }
    caller->enableAfterDuplicate();
    m_callingDialog = nullptr;
  }
  m_dupMedia.reset();
  return 0;
}

LRESULT YQEMediaInfoView::OnProcessEnd(WPARAM processGone, LPARAM) {
  constexpr const WCHAR* kFunction = u"YQEMediaInfoView::OnProcessEnd";
  if (!m_fileOperation) return 0;
  if (!processGone) {
    m_fileOperation->requestEnd();
    return 0;
  }
  if (m_fileOperation->endRequested()) {
    m_fileOperation.reset();
    return 0;
  }
  UTILITY_INFO(kFunction, u"abnormal process end");
  if (m_duplicateProcessStarted) return 0;
  // The helper never connected: nothing will end the start. Close the question (which drops the file
  // operation), give the drive back and say that the duplication did not run.
  const WCHAR letter = m_driveInfo.driveLetter;
  if (m_duplicateConfirm) {
    m_duplicateConfirm->EndDialog(IDNO);
    m_duplicateConfirm->ShowWindow(SW_HIDE);
  } else {
    m_fileOperation.reset();
  }
  if (m_driveLockHeld) {
    m_driveLockHeld = false;
    releaseDriveLock(letter, kFunction);
  }
  UtilityMessage::show(this, kNoDrive, m_duplicateTitle, MB_ICONEXCLAMATION);
  UTILITY_OPERATION_ERROR(u"%ls Volume duplication failed. %ls %ls:%ls", formatDriveName(letter), processText(),
                          jov::Format(u"Error: 0x%08X", kCodeNoDrive), Util::getResultLogText(kCodeNoDrive));
  if (DuplicateCaller* caller = m_callingDialog) {
    m_callingDialog = nullptr;
    caller->enableAfterDuplicate();
  }
  return 0;
}

LRESULT YQEMediaInfoView::OnDuplicateContinue(WPARAM destination, LPARAM) {
  std::unique_ptr<std::u16string> text(reinterpret_cast<std::u16string*>(destination));
  if (m_dupMedia && text) m_dupMedia->continueDuplicate(*text);
  return 0;
}

LRESULT YQEMediaInfoView::OnDuplicateClosed(WPARAM result, LPARAM) {
  if (m_dupMedia) m_dupMedia->closed(uint32_t(result));
  return 0;
}
