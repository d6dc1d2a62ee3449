#include "YQEDupMedia.h"

#include "DriveManager.h"
#include "FileOperation.h"
#include "JOVUserModeDialog.h"
#include "OperationFrame.h"
#include "Util.h"
#include "UtilityLog.h"
#include "UtilityMessage.h"
#include "YQEDupMediaDlgs.h"
#include "YQEDupMediaProgressDlg.h"
#include "YQEMediaInfoView.h"
#include "base/format.h"

namespace {
constexpr const WCHAR* kLogSource = u"YQEDupMedia.cpp";
constexpr UINT kDuplicateTitle = 144;
// Questions and messages of the start.
constexpr UINT kConfirm = 338, kNote = 392, kNoDrive = 633, kNoCartridge = 608, kDriveLocked = 632;
constexpr UINT kNoWriteAuthority = 337, kReadOnlyVolume = 190;
constexpr UINT kShortOfRoom = 366, kShortOfBackupRoom = 189, kTooManyFiles = 367;
constexpr uint32_t kCodeNoDrive = 0x00210001, kCodeNoCartridge = 0x00220003, kCodeLocked = 0x00210007;
constexpr UINT kYesNo = 4, kWarning = 0x30, kSecondDefault = 0x100;

// The wait cursor for a scope.
class WaitCursor {
 public:
  WaitCursor() : m_previous(::SetCursor(::LoadCursorW(nullptr, IDC_WAIT))) {}
  ~WaitCursor() { ::SetCursor(m_previous); }

 private:
  HCURSOR m_previous;
};

std::u16string errorCodeText(uint32_t code) { return jov::Format(u"Error: 0x%08X", code); }

}  // namespace

UINT duplicateTitleOfMode(int mode) {
  static constexpr UINT kTitles[] = {144, 103, 649, 195};
  return mode >= 0 && mode < 4 ? kTitles[mode] : kDuplicateTitle;
}

// ---- the confirmation ------------------------------------------------------------------------------

DialogA2::DialogA2(YQEMediaInfoView* pane, WCHAR driveLetter)
    : YQEMessageBoxImpl(pane), m_pane(pane), m_driveLetter(driveLetter) {
  m_style = kYesNo | kWarning | kSecondDefault;
  m_captionId = pane->m_duplicateTitle;
  m_message = UtilityMessage::text(kConfirm).str();
  m_subMessage = UtilityMessage::text(kNote).str();
}

void DialogA2::OnCancel() {
  if (!m_waiting) YQEMessageBoxImpl::OnCancel();
}

void DialogA2::OnOKBtn() {
  if (m_waiting) return;
  m_waiting = startChecked(*m_pane, this);
}

bool DialogA2::startChecked(YQEMediaInfoView& pane, CWnd* box) {
  constexpr const WCHAR* kFunction = u"DialogA2::OnOKBtn";
  const WCHAR letter = pane.m_driveInfo.driveLetter;
  DriveManager& manager = pane.m_format.manager();
  UINT message = 0;
  uint32_t code = 0;
  switch (manager.getDriveStatus(letter, nullptr)) {
    case 0: message = kNoDrive, code = kCodeNoDrive; break;
    case 1: message = kNoCartridge, code = kCodeNoCartridge; break;
    default:
      if (takeDriveLock(letter, kFunction)) {
        pane.m_driveLockHeld = true;
      } else {
        message = kDriveLocked, code = kCodeLocked;
      }
      break;
  }
  if (message == 0) {
    Sleep(1000);
    if (box) {
      box->GetDlgItem(kOkButton)->EnableWindow(FALSE);
      box->GetDlgItem(kNoButton)->EnableWindow(FALSE);
    }
    // The box stays up until the helper has connected (or ended without connecting).
    JOVUserModeDialog::doOperationFile(pane.m_fileOperation);
    return true;
  }
  if (box) {
    static_cast<CDialog*>(box)->EndDialog(IDNO);
    box->ShowWindow(SW_HIDE);
  } else {
    pane.m_fileOperation.reset();
  }
  UtilityMessage::show(&pane, message, kDuplicateTitle, MB_ICONEXCLAMATION);
  UTILITY_OPERATION_ERROR(u"%ls Volume duplication failed. %ls %ls:%ls", formatDriveName(letter), processText(),
                          errorCodeText(code), Util::getResultLogText(code));
  if (pane.m_callingDialog) {
    pane.m_callingDialog->enableAfterDuplicate();
    pane.m_callingDialog = nullptr;
  }
  return false;
}

// ---- the controller ----------------------------------------------------------------------------------

YQEDupMedia::BrowseFunction YQEDupMedia::browseForFolder = &YQEDupMedia::browseInUserSession;

bool YQEDupMedia::browseInUserSession(CWnd* owner, const std::u16string& argument, std::u16string& folder,
                                      uint32_t& code) {
  JOVUserModeDialog::Request request;
  request.owner = owner->GetSafeHwnd();
  if (!request.waitForDialogProcess(JOVUserModeDialog::optionName(JOVUserModeDialog::OptionBrowseForFolderDialog),
                                    argument) ||
      request.result.empty())
    return false;
  folder = request.result;
  code = request.values.empty() ? 0 : request.values.front();
  return true;
}

YQEDupMedia::YQEDupMedia(YQEMediaInfoView* pane, WCHAR driveLetter, std::shared_ptr<FileOperation> files)
    : m_pane(pane),
      m_driveLetter(driveLetter),
      m_fileOperation(std::move(files)),
      m_processingLetter(driveLetter) {
  if (CWnd* main = AfxGetMainWnd()) m_mainWindow = main->GetSafeHwnd();
  m_pane->m_format.manager().startProcessing(m_processingLetter, m_processingOperation);
}

YQEDupMedia::~YQEDupMedia() {
  if (m_duplicationOpen) close(nullptr);
  m_pane->m_format.manager().endProcessing(m_processingLetter, m_processingOperation);
  m_progress.reset();
}

UINT YQEDupMedia::title() const { return m_pane->m_duplicateTitle; }
int YQEDupMedia::mode() const { return m_pane->m_duplicateMode; }

// The source drive still holds a cartridge; else its message, and false.
static bool sourceReady(YQEMediaInfoView* pane, WCHAR letter, UINT title) {
  switch (pane->m_format.manager().getDriveStatus(letter, nullptr)) {
    case 0: UtilityMessage::show(pane, kNoDrive, title, MB_ICONEXCLAMATION); return false;
    case 1: UtilityMessage::show(pane, kNoCartridge, title, MB_ICONEXCLAMATION); return false;
    default: return true;
  }
}

void YQEDupMedia::start() {
  constexpr const WCHAR* kFunction = u"YQEDupMedia::start";
  DriveManager& manager = m_pane->m_format.manager();
  const int mode = this->mode();
  bool volumeUnit = true;
  std::u16string folder;
  if (mode == 0 || mode == 3) {
    YQEDupMediaModeSelDlg dialog(m_pane, title(), m_driveLetter, &manager);
    if (dialog.DoModal() != IDOK) return;
    volumeUnit = dialog.m_bVolumeUnit;
    m_withCmAttributes = dialog.m_bWithCmAttributes;
    folder = dialog.m_sourceFolder;
  } else {
    m_withCmAttributes = true;
  }
  if (!sourceReady(m_pane, m_driveLetter, title())) return;
  if (volumeUnit) {
    m_sourcePath = u"\\";
  } else {
    const size_t colon = folder.find(u':');
    m_sourcePath = colon == std::u16string::npos ? folder : folder.substr(colon + 1);
    m_withCmAttributes = false;
  }

  std::u16string destination;
  bool folderDestination = false;
  for (;;) {
    if (!chooseDestination(mode, volumeUnit, destination, folderDestination)) return;
    if (YQEUtility::checkReadonly(destination, m_fileOperation.get()) != 0) {
      UtilityMessage::show(m_pane, kReadOnlyVolume, title(), MB_ICONEXCLAMATION);
      return;
    }
    uint32_t code = 0;
    {
      WaitCursor wait;
      if (!manager.doGetFilesDuplicateMedia(m_driveLetter, m_sourcePath, m_withCmAttributes, m_summary, true, code)) {
        UTILITY_DEBUG(kFunction, u"error driveOperator==0");
        UtilityMessage::show(m_pane, kNoDrive, kDuplicateTitle, MB_ICONEXCLAMATION);
        return;
      }
    }
    m_duplicationOpen = true;
    if (code != 0) {
      showDuplicateError(code);
      return;
    }
    bool rewritable = false;
    if (check(destination, folderDestination, false, rewritable)) break;
    // Closed here, on this thread: a close on a thread of its own could end the next listing's
    // duplication.
    m_waitingDialog = nullptr;
    m_duplicationOpen = false;
    manager.closeDuplicateMedia(m_driveLetter, this, false, m_fileOperation.get());
    if (mode == 1) return;
  }

  if (mode == 0 || mode == 3) {
    YQEDupMediaWriteErrPolicyDlg policy(m_pane, title());
    if (policy.DoModal() != IDOK) return;
    m_rewriteOnWriteError = policy.m_bTerminate ? 0 : 1;
  } else {
    m_rewriteOnWriteError = mode == 1 ? 1 : 0;
  }

  m_progress = std::make_unique<YQEDupMediaProgressDlg>(m_summary.files, m_summary.totalBytes, m_pane, this);
  const std::u16string source = jov::Format(u"%lc:%ls", m_driveLetter, m_sourcePath);
  UTILITY_OPERATION(u"%ls Volume duplication started. %ls %ls %ls %ls %ls %ls", formatDriveName(m_driveLetter),
                    processText(), jov::Format(u"souce: %s", source),
                    jov::Format(m_singleDriveBackup ? u"backup: %s" : u"destination: %s", destination),
                    jov::Format(u"%u files", m_summary.files), jov::Format(u"%llu bytes", m_summary.totalBytes),
                    jov::Format(u"%s attributes of cartridge memory.", m_withCmAttributes ? u"with" : u"without"));
  UTILITY_DEBUG(kFunction, u"YQEDupMedia::start::[####]isSuppressDiscSpanning=%d", int(m_restrictDiscSpanning));
  m_progress->m_hStartEvent.ResetEvent();
  if (!manager.execDuplicateMedia(m_driveLetter, m_progress.get(), &m_progress->m_hStartEvent, m_rewriteOnWriteError,
                                  m_singleDriveBackup, folderDestination ? 1 : 0, destination, &m_counts, &m_files,
                                  &m_result, m_restrictDiscSpanning, m_progress.get(), m_fileOperation.get())) {
    UtilityMessage::show(m_pane, kNoDrive, kDuplicateTitle, MB_ICONEXCLAMATION);
    return;
  }
  m_progress->DoModal();
}

bool YQEDupMedia::chooseDestination(int mode, bool volumeUnit, std::u16string& destination, bool& folderDestination) {
  DriveManager& manager = m_pane->m_format.manager();
  YQEDupMediaDestSelDlg dialog(m_pane, title(), mode == 1 || mode == 3 ? m_driveLetter : WCHAR(0), mode == 1,
                               &manager);
  if (dialog.DoModal() != IDOK) return false;
  m_restrictDiscSpanning = dialog.m_bRestrictDiscSpanning;
  if (!sourceReady(m_pane, m_driveLetter, title())) return false;
  UTILITY_DEBUG(u"YQEDupMedia::start", u"YQEDupMedia::start::[####]isSuppressDiscSpanning=%d",
                int(m_restrictDiscSpanning));
  std::u16string option;
  if (!dialog.m_bToDrive || dialog.m_destinationLetter == m_driveLetter) {
    // Another volume, or a backup folder for the next cartridge of this drive.
    const bool sameDrive = dialog.m_bToDrive;
    option = jov::Format(u"%d*?*?", sameDrive ? 3 : 4);
    m_singleDriveBackup = sameDrive ? 1 : 0;
    folderDestination = true;
  } else {
    const WCHAR target = dialog.m_destinationLetter;
    bool empty = false;
    switch (manager.getDriveStatus(target, &empty)) {
      case 0: UtilityMessage::show(m_pane, kNoDrive, title(), MB_ICONEXCLAMATION); return false;
      case 1: UtilityMessage::show(m_pane, kNoCartridge, title(), MB_ICONEXCLAMATION); return false;
      default: break;
    }
    m_singleDriveBackup = 0;
    folderDestination = false;
    if (volumeUnit && empty) {
      destination = jov::Format(u"%lc:\\", target);
      return true;
    }
    option = jov::Format(u"%d*%lc:\\*%lc", 2, target, target);
  }
  static constexpr const char16_t* kModeSuffix[] = {u"", u"*R", u"*S", u"*C"};
  if (mode > 0 && mode < 4) option += kModeSuffix[mode];
  for (;;) {
    std::u16string folder;
    uint32_t code = 0;
    if (!browseForFolder(m_pane, option, folder, code)) return false;
    if (code == 1) {
      UtilityMessage::show(m_pane, kNoWriteAuthority, title(), MB_ICONEXCLAMATION);
      continue;
    }
    destination = folder;
    return true;
  }
}

bool YQEDupMedia::check(const std::u16string& destination, bool folderDestination, bool formatDestination,
                        bool& rewritable) {
  uint32_t value = 1, code = 0;
  if (!m_pane->m_format.manager().doCheckDuplicateMedia(m_driveLetter, folderDestination ? 1 : 0, destination,
                                                        formatDestination, rewritable, value, m_fileOperation.get(),
                                                        code)) {
    UTILITY_DEBUG(u"YQEDupMedia::check", u"error driveOperator==0");
    value = 1;
  } else if (code != 0) {
    value = 1;
  }
  UINT question = 0;
  if (value == 1) question = m_singleDriveBackup ? kShortOfBackupRoom : kShortOfRoom;
  if (value == 2) question = kTooManyFiles;
  if (question == 0) return true;
  return UtilityMessage::show(m_pane, question, title(), kYesNo | kWarning) == IDYES;
}

void YQEDupMedia::close(CDialog* waitingDialog) {
  DriveManager& manager = m_pane->m_format.manager();
  m_duplicationOpen = false;
  if (!waitingDialog) {
    manager.closeDuplicateMedia(m_driveLetter, this, false, m_fileOperation.get());
    return;
  }
  m_waitingDialog = waitingDialog;
  if (!manager.closeDuplicateMedia(m_driveLetter, this, true, m_fileOperation.get())) {
    // No close runs: nothing would end the waiting dialog.
    m_waitingDialog = nullptr;
    waitingDialog->EndDialog(IDOK);
  }
}

void YQEDupMedia::notifyEndCloseDuplicateMedia(uint32_t result) {
  ::PostMessageW(m_pane->GetSafeHwnd(), UM_DUPLICATE_CLOSED, WPARAM(result), 0);
}

void YQEDupMedia::closed(uint32_t result) {
  if (result != 0) showDuplicateError(result);
  if (CDialog* waiting = m_waitingDialog) {
    m_waitingDialog = nullptr;
    waiting->EndDialog(IDOK);
  }
}

void YQEDupMedia::showDuplicateError(uint32_t result) {
  UtilityMessage::showError(m_pane, Util::KindDuplicateMedia, result, kDuplicateTitle);
}

void YQEDupMedia::continueDuplicate(const std::u16string& destination) {
  UTILITY_OPERATION(u"Selected duplication %ls", destination);
  UTILITY_DEBUG(u"YQEDupMedia::temp", u"YQEDupMedia::temp::[####]bSuppressDiscSpanning=%d", 1);
  if (!m_progress) return;
  m_progress->m_hStartEvent.ResetEvent();
  if (!m_pane->m_format.manager().execDuplicateMedia(m_driveLetter, m_progress.get(), &m_progress->m_hStartEvent,
                                                     m_rewriteOnWriteError, m_singleDriveBackup, 0, destination,
                                                     &m_counts, &m_files, &m_result, true, m_progress.get(),
                                                     m_fileOperation.get())) {
    // The dialog waits for an end that no run would send.
    m_result = kCodeNoDrive;
    m_progress->notifyEndDuplicateMedia(kCodeNoDrive);
  }
  m_progress->continueRun();
}
