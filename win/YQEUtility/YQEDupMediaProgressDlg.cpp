#include "YQEDupMediaProgressDlg.h"

#include <memory>

#include "DriveManager.h"
#include "FileOperation.h"
#include "Util.h"
#include "UtilityLog.h"
#include "UtilityMessage.h"
#include "YQEDupMedia.h"
#include "YQEDupMediaDlgs.h"
#include "YQEDupMediaResultDlg.h"
#include "YQEMediaInfoView.h"
#include "YQEMessageBoxImpl.h"
#include "base/format.h"

namespace {
constexpr const WCHAR* kLogSource = u"YQEDupMediaProgressDlg.cpp";
constexpr UINT kDuplicateTitle = 144, kInstruction = 355, kStopText = 185, kStopQuestion = 359, kStopping = 356;
constexpr UINT kFilesChanged = 368, kCompleted = 365, kEndedWithErrors = 961, kQuitted = 370, kBackupDone = 158;
constexpr UINT kInsertAnother = 360, kInsertWritable = 188, kSameCartridge = 364, kReadOnlyVolume = 190,
               kQuitQuestion = 371;
constexpr UINT kWarningIcon = 905;
constexpr UINT kYesNo = 4, kRestartQuit = 10, kOkCancel = 1, kWarningClose = 0x30, kReselectConfirm = 0x38,
               kReselectOnly = 0x39;
constexpr uint64_t kBytesMask = (uint64_t(1) << 60) - 1;

bool filesChanged(uint32_t result) { return result >= 0x06000101 && result <= 0x06000105; }
}  // namespace

BEGIN_MESSAGE_MAP(YQEDupMediaProgressDlg, CKxUIDialogEx)
  ON_BN_CLICKED(IDOK, OnBnClickedStop)
  ON_MESSAGE(UM_PROGRESS, OnProgress)
  ON_MESSAGE(UM_END, OnEnd)
  ON_MESSAGE(UM_STOP_REQUESTED, OnStopRequested)
END_MESSAGE_MAP()

YQEDupMediaProgressDlg::YQEDupMediaProgressDlg(uint64_t files, uint64_t totalBytes, YQEMediaInfoView* pane,
                                               YQEDupMedia* controller)
    : CKxUIDialogEx(IDD, pane),
      m_sharePercent(controller && controller->m_singleDriveBackup != 0 ? 50 : 100),
      m_files(files),
      m_totalBytes(totalBytes),
      m_pane(pane),
      m_controller(controller) {}

YQEDupMediaProgressDlg::~YQEDupMediaProgressDlg() = default;

UINT YQEDupMediaProgressDlg::title() const { return m_pane ? m_pane->m_duplicateTitle : kDuplicateTitle; }

int YQEDupMediaProgressDlg::barPosition(unsigned stage, uint64_t bytes, uint64_t totalBytes, int span,
                                        bool secondHalf) {
  if (stage == 3) return -1;
  if (stage == 1) span = span * 90 / 100;
  uint64_t position = totalBytes == 0 ? 0 : uint64_t(span) * bytes / totalBytes;
  if (secondHalf) position += 50;
  return position > 100 ? 100 : int(position);
}

void YQEDupMediaProgressDlg::DoDataExchange(CDataExchange* dx) {
  CKxUIDialogEx::DoDataExchange(dx);
  DDX_Control(dx, kMessage, m_message);
  static constexpr UINT kTexts[] = {kFilesDone, kFilesSlash, kFilesTotal, kFilesUnit,
                                    kBytesDone, kBytesSlash, kBytesTotal, kBytesUnit};
  for (size_t i = 0; i < std::size(kTexts); ++i) DDX_Control(dx, int(kTexts[i]), m_texts[i]);
  DDX_Control(dx, kProgress, m_progress);
  DDX_Control(dx, IDOK, m_stop);
  DDX_Control(dx, kLine, m_line);
}

BOOL YQEDupMediaProgressDlg::OnInitDialog() {
  CKxUIDialogEx::OnInitDialog();
  SetWindowPos(nullptr, 0, 0, 506, 268, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  CRect client;
  GetClientRect(&client);
  const int w = client.Width();
  m_message.MoveWindow(25, 48, 430, 50);
  // Each row: done, "/", total, unit.
  static constexpr int kLeft[] = {25, 230, 245, 340}, kWidth[] = {200, 10, 90, 100};
  for (int row = 0; row < 2; ++row)
    for (int column = 0; column < 4; ++column)
      m_texts[row * 4 + column].MoveWindow(kLeft[column], 108 + row * 20, kWidth[column], 20);
  m_progress.MoveWindow(50, 158, w - 100, 6);
  m_line.Initialize();
  m_line.MoveWindow(9, 178, w - 18, 2);
  m_stop.MoveWindow(w - 118, 187, 100, 25);
  SetWindowTextW(UtilityMessage::text(title()));
  m_message.SetWindowText(UtilityMessage::text(kInstruction));
  m_stop.SetWindowText(UtilityMessage::text(kStopText));
  m_texts[1].SetWindowText(u"/");
  m_texts[5].SetWindowText(u"/");
  m_texts[2].SetWindowText(jov::Format(u"%lu", (unsigned long)m_files).c_str());
  m_texts[6].SetWindowText(jov::Format(u"%llu", (unsigned long long)m_totalBytes).c_str());
  m_texts[3].SetWindowText(u"Files");
  m_texts[7].SetWindowText(u"Bytes");
  m_progress.SetRange(0, 100);
  display(0, 0, 0);
  m_hContinueEvent.SetEvent();
  m_hStartEvent.SetEvent();
  return TRUE;
}

void YQEDupMediaProgressDlg::display(unsigned stage, uint64_t files, uint64_t bytes) {
  const int position = barPosition(stage, bytes, m_totalBytes, m_sharePercent, m_bSecondHalf);
  if (position < 0) return;
  if (stage <= 1) {
    m_texts[0].SetWindowText(jov::Format(u"%lu", (unsigned long)files).c_str());
    m_texts[4].SetWindowText(jov::Format(u"%llu", (unsigned long long)bytes).c_str());
  }
  m_progress.SetPos(position);
}

// ---- the run's side ------------------------------------------------------------------------------------

void YQEDupMediaProgressDlg::notifyProgress(const YqeUtilityLib::YQEUtility::DuplicateMediaProgress* progress) {
  auto copy = std::make_unique<YqeUtilityLib::YQEUtility::DuplicateMediaProgress>(*progress);
  if (::PostMessageW(GetSafeHwnd(), UM_PROGRESS, 0, LPARAM(copy.get()))) copy.release();
}

bool YQEDupMediaProgressDlg::isCancel() {
  if (WaitForSingleObject(m_hContinueEvent.m_hObject, 0) == WAIT_TIMEOUT) {
    ::PostMessageW(GetSafeHwnd(), UM_STOP_REQUESTED, 0, 0);
    WaitForSingleObject(m_hContinueEvent.m_hObject, INFINITE);
  }
  return m_bCancel.load();
}

void YQEDupMediaProgressDlg::notifyEndDuplicateMedia(uint32_t result) {
  if (!::PostMessageW(GetSafeHwnd(), UM_END, WPARAM(result), 0))
    UTILITY_INFO(u"YQEDupMediaProgressDlg::notifyEndDuplicateMedia", u"PostMessage error: the end 0x%08X is lost",
                 result);
}

void YQEDupMediaProgressDlg::continueRun() {
  m_bSecondHalf = true;
  display(0, 0, 0);
  m_bCancel = false;
  m_hContinueEvent.SetEvent();
  m_hStartEvent.SetEvent();
}

// ---- the user's side -----------------------------------------------------------------------------------

LRESULT YQEDupMediaProgressDlg::OnProgress(WPARAM, LPARAM record) {
  std::unique_ptr<YqeUtilityLib::YQEUtility::DuplicateMediaProgress> progress(
      reinterpret_cast<YqeUtilityLib::YQEUtility::DuplicateMediaProgress*>(record));
  display(unsigned(progress->bytesDone >> 60), progress->filesDone, progress->bytesDone & kBytesMask);
  return 0;
}

void YQEDupMediaProgressDlg::OnCancel() {
  // Escape and the title bar's close: the run still reports to this dialog, so they ask to stop.
  if (m_stop.IsWindowEnabled() && !m_pStopBox) OnBnClickedStop();
}

void YQEDupMediaProgressDlg::OnBnClickedStop() {
  if (m_pStopBox || !m_stop.IsWindowEnabled()) return;
  YQEMessageBoxImpl box(this);
  box.m_style = kYesNo;
  box.m_captionId = title();
  box.m_message = UtilityMessage::text(kStopQuestion).str();
  m_pStopBox = &box;
  const INT_PTR answer = box.DoModal();
  m_pStopBox = nullptr;
  if (answer == IDYES) {
    m_stop.EnableWindow(FALSE);
    m_hContinueEvent.ResetEvent();
  }
}

LRESULT YQEDupMediaProgressDlg::OnStopRequested(WPARAM, LPARAM) {
  const bool restart = UtilityMessage::show(this, kStopping, title(), kRestartQuit) == IDOK;
  if (restart) m_stop.EnableWindow(TRUE);
  m_bCancel = !restart;
  m_hContinueEvent.SetEvent();
  return 0;
}

INT_PTR YQEDupMediaProgressDlg::showResult(UINT icon, int buttons, bool showDelete, UINT message) {
  YQEDupMediaResultDlg dialog(this, title(), m_controller, icon, buttons, showDelete, message);
  return dialog.DoModal();
}

LRESULT YQEDupMediaProgressDlg::OnEnd(WPARAM wParam, LPARAM) {
  const uint32_t result = uint32_t(wParam);
  UTILITY_DEBUG(u"YQEDupMediaProgressDlg::OnEnd", u"OnEnd[result=0x%08X]", result);
  if (m_pStopBox) m_pStopBox->EndDialog(IDCANCEL);
  m_stop.EnableWindow(TRUE);
  const uint32_t state = m_controller ? m_controller->m_singleDriveBackup : 0;
  enum { Result, Quitted, NextCartridge } next = Result;
  if (state == 1) {
    if (result == 0) {
      UTILITY_OPERATION(u"Completed backuping.");
      next = m_bCancel ? Quitted : NextCartridge;
    } else if (result == kQuitResult) {
      next = Quitted;
    } else {
      UTILITY_OPERATION_ERROR(u"Failed to backup. %ls", Util::getResultLogText(result));
      next = filesChanged(result) ? Result : NextCartridge;
    }
  } else if (result == kQuitResult) {
    next = Quitted;
  }
  if (next == NextCartridge) {
    // The restore half runs in this dialog.
    if (nextCartridge()) return 0;
    next = Quitted;
    EndDialog(IDOK);
    return 0;
  }
  if (next == Quitted) {
    showResult(kWarningIcon, 0, state != 0, kQuitted);
  } else if (filesChanged(result)) {
    UtilityMessage::show(this, kFilesChanged, kDuplicateTitle, kWarningClose);
  } else {
    // A failed run says so before its counts; a run that left files out does not claim completion either.
    if (result != 0) UtilityMessage::showError(this, Util::KindDuplicateMedia, result, kDuplicateTitle);
    const bool everyFile = !m_controller || m_controller->m_counts[1] == m_controller->m_counts[0];
    showResult(kWarningIcon, 0, state != 0, result == 0 && everyFile ? kCompleted : kEndedWithErrors);
  }
  EndDialog(IDOK);
  return 0;
}

bool YQEDupMediaProgressDlg::nextCartridge() {
  constexpr const WCHAR* kFunction = u"YQEDupMediaProgressDlg::nextCartridge";
  showResult(0, 0, false, kBackupDone);
  m_controller->m_singleDriveBackup = 2;
  const bool volumeCheck = m_pane->m_duplicateMode == 2;
  if (volumeCheck && m_pane->m_callingDialog) m_pane->m_callingDialog->notifyDuplicateStarted();
  DriveManager& manager = m_pane->m_format.manager();
  const WCHAR letter = m_controller->driveLetter();
  const std::u16string root = jov::Format(u"%lc:\\", letter);
  FileOperation* files = m_controller->fileOperation();
  UINT prompt = kInsertAnother;
  for (;;) {
    manager.eject(letter);
    DialogK insert(this, letter, &manager);
    insert.m_style = kOkCancel;
    insert.m_captionId = kDuplicateTitle;
    insert.m_message = UtilityMessage::text(prompt).str();
    if (insert.DoModal() != IDOK) {
      if (showResult(kWarningIcon, 4, true, kQuitQuestion) == IDYES) {
        m_controller->m_result = kQuitResult;
        return false;
      }
      continue;
    }
    prompt = kInsertAnother;
    bool rewritable = false;
    if (!m_controller->check(root, false, true, rewritable)) continue;
    bool same = false;
    uint32_t code = 0;
    if (!manager.doIsSameMedia(letter, same, code)) {
      UTILITY_DEBUG(kFunction, u"error driveOperator==0");
      continue;
    }
    if (code != 0) {
      m_controller->showDuplicateError(code);
      continue;
    }
    // "Reselect" (and the title bar's close) asks again; "Confirm" goes on with the source cartridge.
    if (same && UtilityMessage::show(this, kSameCartridge, kDuplicateTitle,
                                     volumeCheck ? kReselectOnly : kReselectConfirm) != IDNO)
      continue;
    if (YqeUtilityLib::YQEUtility::checkReadonly(root, files) != 0) {
      UtilityMessage::show(this, kReadOnlyVolume, title(), kWarningClose);
      prompt = kInsertWritable;
      continue;
    }
    YQEDupMediaFormatSel choice(this, letter, rewritable);
    if (choice.DoModal() != IDYES) continue;
    std::u16string destination = root;
    if (choice.m_bFormat) {
      // The pane holds the drive's lock for the duplication: the format does not take it again.
      m_pane->m_format.driveLockHeld = m_pane->m_driveLockHeld;
      const bool formatted = m_pane->format(this, false, choice.m_bRestoreCapacity, choice.m_volumeType);
      m_pane->m_format.driveLockHeld = false;
      if (!formatted) continue;
    } else {
      destination = choice.m_destinationFolder;
    }
    if (YqeUtilityLib::YQEUtility::checkReadonly(destination, files) != 0) {
      prompt = kInsertWritable;
      continue;
    }
    bool unused = false;
    if (!m_controller->check(destination, false, false, unused)) continue;
    auto text = std::make_unique<std::u16string>(destination);
    if (::PostMessageW(m_pane->GetSafeHwnd(), YQEDupMedia::UM_DUPLICATE_CONTINUE, WPARAM(text.get()), 0))
      text.release();
    return true;
  }
}
