#include "YQESalvageDlg.h"

#include "DriveManager.h"
#include "OperationFrame.h"
#include "Util.h"
#include "UtilityLog.h"
#include "UtilityMessage.h"
#include "YQEMediaInfoView.h"
#include "YQEProcessingDlg.h"
#include "base/format.h"

namespace {
constexpr const WCHAR* kLogSource = u"YQESalvageDlg.cpp";
constexpr UINT kCaption = 649;
constexpr UINT kCancelLockText = 456, kQuitLockText = 460, kMountLockText = 458, kSearchLockText = 457,
               kRecoverLockText = 467;
constexpr UINT kDiscontinueQuestion = 464, kFilesFound = 447, kNothingFound = 477, kMountFailed = 971,
               kSearchFailed = 972;
constexpr UINT kRecoveringText = 462, kEndingText = 472;
constexpr UINT kNotStarted = 640;
constexpr UINT kYesNoSecondDefault = MB_YESNO | MB_DEFBUTTON2;

const YQEVolumeSearchDlg::Profile kProfile = {
    YQESalvageBDlg::IDD, kCaption, 10,
    YQESalvageBDlg::kTitle, YQESalvageBDlg::kNowAction, YQESalvageBDlg::kPercent, YQESalvageBDlg::kProgress,
    YQESalvageBDlg::kInterrupt, YQESalvageBDlg::kMessage, YQESalvageBDlg::kList, YQESalvageBDlg::kAnimation,
    451, 443, 444, 445, {471, 459}, 130, LVCFMT_LEFT,
    {kCancelLockText, kQuitLockText, kMountLockText, kSearchLockText, kRecoverLockText}, 970,
    u"[Volume Check]", u"Completed searching roll-back points.",
    YQESalvageBDlg::WM_SALVAGE_PROGRESS, YQESalvageBDlg::WM_SALVAGE_END, YQESalvageBDlg::WM_SALVAGE_FILE,
    YQESalvageBDlg::WM_SALVAGE_STATUS, YQESalvageBDlg::WM_SALVAGE_CLOSE_OTHER, YQESalvageBDlg::WM_SALVAGE_ERROR,
};
}  // namespace

BEGIN_MESSAGE_MAP(YQESalvageBDlg, CKxUIDialogEx)
  ON_BN_CLICKED(IDOK, OnBnClickedOk)
  ON_BN_CLICKED(IDCANCEL, OnBnClickedClose)
  ON_BN_CLICKED(kInterrupt, OnBnClickedInterrupt)
  ON_MESSAGE(WM_SALVAGE_PROGRESS, OnNotifyProgress)
  ON_MESSAGE(WM_SALVAGE_END, OnNotifyOperationEnd)
  ON_MESSAGE(WM_SALVAGE_FILE, OnNotifyItem)
  ON_MESSAGE(WM_SALVAGE_STATUS, OnNotifyStatus)
  ON_MESSAGE(WM_SALVAGE_CLOSE_OTHER, OnNotifyCloseOtherHandle)
  ON_MESSAGE(WM_SALVAGE_ERROR, OnNotifyError)
  ON_NOTIFY(LVN_COLUMNCLICK, kList, OnColumnClick)
END_MESSAGE_MAP()

YQESalvageBDlg::YQESalvageBDlg(WCHAR driveLetter, bool noRestoreOption, YQEMediaInfoView* mediaPane, CWnd* parent)
    : YQEVolumeSearchDlg(kProfile, driveLetter, noRestoreOption, mediaPane, parent) {}

// ---- run thread ----

void YQESalvageBDlg::notifyProgressSalvage(uint8_t percentage) { reportProgress(percentage); }

void YQESalvageBDlg::notifyEndSalvage(uint32_t result) { reportEnd(result); }

uint32_t YQESalvageBDlg::notifyStatus(uint32_t status, const std::vector<uint32_t>* values, uint32_t* index) {
  // The end of a search that failed comes with the search's result.
  auto failure = status == StatusSearchFinish && values && !values->empty()
                     ? std::make_unique<std::vector<uint32_t>>(*values)
                     : nullptr;
  return askStatus(status, std::move(failure), index);
}

void YQESalvageBDlg::notifySalvageCloseOther(uint32_t function) { askCloseOther(function); }

void YQESalvageBDlg::notifySalvageInfo(const std::u16string& folder, const std::u16string& fileName) {
  auto copy = std::make_unique<SalvageFileInfo>();
  copy->path = folder;
  copy->fileName = fileName;
  reportItem(std::move(copy));
}

void YQESalvageBDlg::notifySalvageError(uint32_t result) { askError(result); }

// ---- user-interface thread ----

LRESULT YQESalvageBDlg::OnNotifyStatus(WPARAM status, LPARAM values) {
  const std::unique_ptr<std::vector<uint32_t>> failure(reinterpret_cast<std::vector<uint32_t>*>(values));
  switch (uint32_t(status)) {
    case StatusStopCheck:
      onStopCheck();
      break;
    case StatusSearchFinish:
    case StatusMountReadOnly:
    case StatusMountWritable:
      m_mountSucceeded = true;
      m_writableImpossible = status != StatusMountWritable;
      m_searchFailed = failure != nullptr;
      if (status != StatusSearchFinish) closeProcessing();
      showSearchCompleted();
      break;
    case StatusMountError:
      m_mountSucceeded = false;
      closeProcessing();
      // The engine waits for a quit or a cancel: the user leaves through Close.
      showSearchCompleted();
      m_ok.EnableWindow(FALSE);
      m_message.SetWindowText(UtilityMessage::text(kMountFailed));
      UtilityMessage::show(this, kMountFailed, kCaption, MB_OK);
      break;
    default:
      break;
  }
  return 0;
}

void YQESalvageBDlg::updateOkButton() {
  const size_t rows = rowCount();
  m_ok.EnableWindow(rows > 0 && !m_searchFailed);
  const std::u16string message =
      m_searchFailed ? UtilityMessage::text(kSearchFailed).str()
      : rows > 0     ? jov::Format(UtilityMessage::text(kFilesFound).str().c_str(), int(rows))
                     : UtilityMessage::text(kNothingFound).str();
  m_message.SetWindowText(message.c_str());
  UTILITY_INFO(u"YQESalvageBDlg::showSearchCompleted", u"%ls", message);
}

void YQESalvageBDlg::onStopped() {
  if (UtilityMessage::show(this, kDiscontinueQuestion, kCaption, kYesNoSecondDefault) == IDYES) {
    quitVolumeCheck();
  } else {
    setSearchState(Searching);
  }
}

void YQESalvageBDlg::onClose() {
  if (rowCount() > 0 && UtilityMessage::show(this, kDiscontinueQuestion, kCaption, kYesNoSecondDefault) != IDYES) return;
  quitVolumeCheck();
}

void YQESalvageBDlg::quitVolumeCheck() {
  lockFiler(kQuitLockText);
  finishRun(kEndingText, YQEProcessingDlg::ModeSalvageCancel, CommandQuit);
}

void YQESalvageBDlg::cancelVolumeCheck() {
  if (m_cancelSent) return;
  m_cancelSent = 1;
  finishRun(kEndingText, YQEProcessingDlg::ModeSalvageEnd, CommandCancelMounted);
}

void YQESalvageBDlg::onOk() {
  // The engine has mounted the salvage point: other programs may read it while the user chooses.
  releaseDriveLock();
  YQESalvageCDlg choice(m_driveLetter, m_writableImpossible, m_noRestoreOption, m_mediaPane, this, this);
  setOpenChild(&choice);
  const INT_PTR answer = choice.DoModal();
  setOpenChild(nullptr);
  if (m_operationEnded) {
    EndDialog(IDCANCEL);
    return;
  }
  if (answer == IDOK) {
    lockFiler(kRecoverLockText);
    UTILITY_OPERATION(u"%ls Rollback started.  %ls", formatDriveName(m_driveLetter), processText());
    runProcessing(kRecoveringText, YQEProcessingDlg::ModeSalvage, CommandApply, 0);
  } else {
    lockFiler(kCancelLockText);
    UTILITY_INFO(u"YQESalvageBDlg::OnBnClickedOk", u"postscript Mount canceled");
    cancelVolumeCheck();
  }
}

// ---- the choice after the check ----

BEGIN_MESSAGE_MAP(YQESalvageCDlg, CKxUIDialogEx)
  ON_BN_CLICKED(IDOK, OnBnClickedOk)
  ON_BN_CLICKED(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

YQESalvageCDlg::YQESalvageCDlg(WCHAR driveLetter, bool writableImpossible, bool noRestoreOption,
                               YQEMediaInfoView* mediaPane, YQESalvageBDlg* search, CWnd* parent)
    : CKxUIDialogEx(IDD, parent),
      m_driveLetter(driveLetter),
      m_writableImpossible(writableImpossible),
      m_noRestoreOption(noRestoreOption),
      m_mediaPane(mediaPane),
      m_search(search) {}

void YQESalvageCDlg::DoDataExchange(CDataExchange* dx) {
  CKxUIDialogEx::DoDataExchange(dx);
  DDX_Control(dx, kText, m_text);
  DDX_Control(dx, kRecoverHere, m_recoverHere);
  DDX_Control(dx, kRecoverElsewhere, m_recoverElsewhere);
  DDX_Control(dx, kCopyFiles, m_copyFiles);
  DDX_Control(dx, IDOK, m_okButton);
  DDX_Control(dx, IDCANCEL, m_cancelButton);
  DDX_Control(dx, kLine, m_line);
}

BOOL YQESalvageCDlg::OnInitDialog() {
  CKxUIDialogEx::OnInitDialog();
  using UtilityMessage::text;
  SetWindowTextW(text(kCaption));
  m_text.SetWindowText(text(448));
  m_recoverHere.SetWindowText(text(450));
  m_recoverElsewhere.SetWindowText(text(473));
  m_copyFiles.SetWindowText(text(452));
  m_okButton.SetWindowText(text(271));
  m_cancelButton.SetWindowText(text(155));
  SetWindowPos(nullptr, 0, 0, 606, m_noRestoreOption ? 334 : 359, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  CRect client;
  GetClientRect(&client);
  const int w = client.Width(), h = client.Height();
  m_text.MoveWindow(25, 48, w - 50, 48);
  int y = 108;
  for (CKxUIRadioButton* radio : {&m_recoverHere, &m_recoverElsewhere, &m_copyFiles}) {
    radio->MoveWindow(40, y, w - 80, 25);
    y += 30;
  }
  m_line.Initialize();
  m_line.MoveWindow(9, h - 53, w - 18, 2);
  m_okButton.MoveWindow(w - 218, h - 44, 100, 25);
  m_cancelButton.MoveWindow(w - 110, h - 44, 100, 25);
  m_recoverHere.EnableWindow(!m_writableImpossible);
  (m_writableImpossible ? m_recoverElsewhere : m_recoverHere).SetCheck(TRUE);
  m_cancelButton.SetFocus();
  return FALSE;
}

void YQESalvageCDlg::enableControls(bool enable) {
  m_recoverHere.EnableWindow(enable && !m_writableImpossible);
  m_recoverElsewhere.EnableWindow(enable);
  m_copyFiles.EnableWindow(enable);
  m_okButton.EnableWindow(enable);
  m_cancelButton.EnableWindow(enable);
}

void YQESalvageCDlg::OnBnClickedOk() {
  if (!m_okButton.IsWindowEnabled()) return;
  if (m_copyFiles.GetCheck()) {
    // Every file copied: the check ends by the cancel path, which returns the volume as it was.
    if (recoverFromMountedVolume(this, m_driveLetter, 2, kCaption, m_mediaPane) == IDYES) EndDialog(IDCANCEL);
  } else if (m_recoverElsewhere.GetCheck()) {
    // The media pane ends this dialog, or enables it again, when the duplication ends.
    enableControls(false);
    if (!startVolumeDuplicate(m_mediaPane, 2, kCaption, this)) enableControls(true);
  } else if (m_recoverHere.GetCheck()) {
    EndDialog(IDOK);
  }
}

void YQESalvageCDlg::notifyDuplicateStarted() {
  if (m_search) m_search->cancelVolumeCheck();
  m_duplicationStarted = true;
}

void YQESalvageCDlg::OnCancel() {
  if (!m_cancelButton.IsWindowEnabled()) return;
  if (UtilityMessage::show(this, kDiscontinueQuestion, kCaption, kYesNoSecondDefault) == IDYES) EndDialog(IDCANCEL);
}

// ---- the Volume Check button of the file recovery dialog ----

VolumeCheckRun showVolumeCheck(CWnd* parent, WCHAR driveLetter, YQEMediaInfoView* pane, DriveManager& manager) {
  const unsigned group = pane ? pane->m_driveInfo.getMediaTypeGroup() : 0;
  YQESalvageBDlg dialog(driveLetter, group == 1 || group == 3 || group == 4, pane, parent);
  UTILITY_OPERATION(u"[Volume Check]Started searching roll-back points.");
  dialog.m_wakeEvent.ResetEvent();
  VolumeCheckRun run;
  if (!manager.execSalvage(driveLetter, &dialog, &dialog, &dialog.m_wakeEvent)) {
    UtilityMessage::show(parent, kNotStarted, kCaption, 0x3B);
    return run;
  }
  dialog.DoModal();
  run.started = true;
  run.result = dialog.m_result;
  run.lastCommand = dialog.m_command;
  run.pointNumber = dialog.m_pointNumber;
  return run;
}
