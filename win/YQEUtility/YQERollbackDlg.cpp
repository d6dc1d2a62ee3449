#include "YQERollbackDlg.h"

#include "DriveInfo.h"
#include "OperationFrame.h"
#include "Util.h"
#include "UtilityLog.h"
#include "UtilityMessage.h"
#include "YQEProcessingDlg.h"
#include "base/format.h"

namespace {
constexpr const WCHAR* kLogSource = u"YQERollbackDlg.cpp";
constexpr UINT kCaption = 103;
// The hint under the list, without and with a selection.
constexpr UINT kSelectHint = 162, kMountHint = 163;
constexpr UINT kSearchLockText = 295, kMountLockText = 296, kCloseLockText = 303, kApplyLockText = 328,
               kCancelLockText = 294;
constexpr UINT kMountingText = 310, kApplyingRestoreText = 291, kApplyingText = 311, kEndingText = 152;
constexpr UINT kMountFailed = 329, kQuitQuestion = 316, kRestoreQuestion = 290;
constexpr UINT kYesNoSecondDefault = MB_YESNO | MB_DEFBUTTON2;

const YQEVolumeSearchDlg::Profile kProfile = {
    YQERollbackBDlg::IDD, kCaption, 4,
    YQERollbackBDlg::kTitle, YQERollbackBDlg::kNowAction, YQERollbackBDlg::kPercent, YQERollbackBDlg::kProgress,
    YQERollbackBDlg::kInterrupt, YQERollbackBDlg::kMessage, YQERollbackBDlg::kList, YQERollbackBDlg::kAnimation,
    171, 159, 160, 161, {134, 297}, 100, LVCFMT_RIGHT,
    {kCancelLockText, kCloseLockText, kMountLockText, kSearchLockText, kApplyLockText}, 970,
    u"", u"Completed applying read-only mount.",
    YQERollbackBDlg::WM_ROLLBACK_PROGRESS, YQERollbackBDlg::WM_ROLLBACK_END, YQERollbackBDlg::WM_ROLLBACK_POINT,
    YQERollbackBDlg::WM_ROLLBACK_STATUS, YQERollbackBDlg::WM_ROLLBACK_CLOSE_OTHER, YQERollbackBDlg::WM_ROLLBACK_ERROR,
};
}  // namespace

std::u16string YQERollbackBDlg::RollbackPointInfo::text(int column) const {
  if (column == 0) return dateText;
  return index == 0 ? u"-" : jov::Format(u"%u", index);
}

int YQERollbackBDlg::RollbackPointInfo::compare(const Item& other, int column) const {
  if (column != 1) return Item::compare(other, column);
  const uint32_t theirs = static_cast<const RollbackPointInfo&>(other).index;
  return index < theirs ? -1 : index > theirs ? 1 : 0;
}

BEGIN_MESSAGE_MAP(YQERollbackBDlg, CKxUIDialogEx)
  ON_BN_CLICKED(IDOK, OnBnClickedOk)
  ON_BN_CLICKED(IDCANCEL, OnBnClickedClose)
  ON_BN_CLICKED(kInterrupt, OnBnClickedInterrupt)
  ON_MESSAGE(WM_ROLLBACK_PROGRESS, OnNotifyProgress)
  ON_MESSAGE(WM_ROLLBACK_END, OnNotifyOperationEnd)
  ON_MESSAGE(WM_ROLLBACK_POINT, OnNotifyItem)
  ON_MESSAGE(WM_ROLLBACK_STATUS, OnNotifyStatus)
  ON_MESSAGE(WM_ROLLBACK_CLOSE_OTHER, OnNotifyCloseOtherHandle)
  ON_MESSAGE(WM_ROLLBACK_ERROR, OnNotifyError)
  ON_NOTIFY(LVN_ITEMCHANGED, kList, OnItemChanged)
  ON_NOTIFY(LVN_COLUMNCLICK, kList, OnColumnClick)
END_MESSAGE_MAP()

YQERollbackBDlg::YQERollbackBDlg(WCHAR driveLetter, bool noRestoreOption, YQEMediaInfoView* mediaPane, CWnd* parent)
    : YQEVolumeSearchDlg(kProfile, driveLetter, noRestoreOption, mediaPane, parent) {}

BOOL YQERollbackBDlg::OnInitDialog() { return YQEVolumeSearchDlg::OnInitDialog(); }

// ---- run thread ----

void YQERollbackBDlg::notifyProgressRollback(uint8_t percentage) { reportProgress(percentage); }

void YQERollbackBDlg::notifyEndRollback(uint32_t result) { reportEnd(result); }

uint32_t YQERollbackBDlg::notifyStatus(uint32_t status, const std::vector<uint32_t>* orderNumbers, uint32_t* index,
                                       bool* full) {
  m_forcedRestore = status == StatusMountWritable && full && *full;
  auto indexes = status == StatusSearchFinish && orderNumbers && !orderNumbers->empty()
                     ? std::make_unique<std::vector<uint32_t>>(*orderNumbers)
                     : nullptr;
  const uint32_t command = askStatus(status, std::move(indexes), index);
  if (full) *full = m_restoreCapacity;
  return command;
}

void YQERollbackBDlg::notifyCloseOther(uint32_t function) { askCloseOther(function); }

void YQERollbackBDlg::notifyRollbackPoint(const YqeUtilityLib::YQEUtility::RollbackPointInfo& point) {
  auto copy = std::make_unique<RollbackPointInfo>();
  copy->pointNumber = uint32_t(point.index);
  copy->dateText = point.dateTime;
  copy->index = point.number;
  copy->slotId = point.slot;
  copy->metadataEntryPosition = point.metadataFELsn;
  reportItem(std::move(copy));
}

void YQERollbackBDlg::notifyError(uint32_t result) { askError(result); }

// ---- user-interface thread ----

void YQERollbackBDlg::applyIndexes(const std::vector<uint32_t>& indexes) {
  if (m_items.empty() || static_cast<const RollbackPointInfo&>(*m_items.front()).index != 0) return;
  // Only the points both know: a list of another length is written as far as it goes.
  if (indexes.size() != m_items.size())
    UTILITY_INFO(u"YQERollbackBDlg::applyIndexes", u"index count %u differs from point count %u",
                 unsigned(indexes.size()), unsigned(m_items.size()));
  const size_t common = std::min(indexes.size(), m_items.size());
  for (size_t i = 0; i < common; ++i) static_cast<RollbackPointInfo&>(*m_items[i]).index = indexes[i];
  refreshRows();
}

LRESULT YQERollbackBDlg::OnNotifyStatus(WPARAM status, LPARAM indexes) {
  std::unique_ptr<std::vector<uint32_t>> owned(reinterpret_cast<std::vector<uint32_t>*>(indexes));
  switch (uint32_t(status)) {
    case StatusStopCheck:
      onStopCheck();
      break;
    case StatusSearchFinish:
      if (owned) applyIndexes(*owned);
      showSearchCompleted();
      break;
    case StatusMountError:
    case StatusMountReadOnly:
    case StatusMountWritable:
      m_mountSucceeded = status != StatusMountError;
      m_writableImpossible = status == StatusMountReadOnly;
      closeProcessing();
      break;
    default:
      break;
  }
  return 0;
}

void YQERollbackBDlg::updateOkButton() {
  const bool selected = selectedRow() >= 0;
  m_ok.EnableWindow(selected);
  m_message.SetWindowText(UtilityMessage::text(selected ? kMountHint : kSelectHint));
}

void YQERollbackBDlg::OnItemChanged(NMHDR*, LRESULT* result) {
  if (m_searchState == Stopped && m_processing == nullptr) updateOkButton();
  *result = 0;
}

void YQERollbackBDlg::onInterrupt() {
  lockFiler(kSearchLockText);
  setSearchState(m_searchState == Searching ? StopRequested : Searching);
}

void YQERollbackBDlg::onClose() {
  if (UtilityMessage::show(this, kQuitQuestion, kCaption, kYesNoSecondDefault) != IDYES) return;
  lockFiler(kCloseLockText);
  m_restoreCapacity = false;
  finishRun(kEndingText, YQEProcessingDlg::ModeRollbackCancel, CommandQuit);
}

void YQERollbackBDlg::onOk() {
  const RollbackPointInfo* chosen = point(selectedRow());
  if (!chosen) return;
  const uint32_t pointNumber = chosen->pointNumber;
  lockFiler(kMountLockText);
  m_restoreCapacity = false;
  runProcessing(kMountingText, YQEProcessingDlg::ModeRollbackReadOnly, CommandMount, pointNumber);
  if (m_operationEnded) {
    EndDialog(IDCANCEL);
    return;
  }
  if (!m_mountSucceeded) {
    UTILITY_INFO(u"YQERollbackBDlg::OnBnClickedOk", u"Read-only Mount Failed");
    // The engine waits for the next command: another point, or Close.
    UtilityMessage::show(this, kMountFailed, kCaption, MB_OK);
    return;
  }
  afterMount(pointNumber);
}

void YQERollbackBDlg::afterMount(uint32_t pointNumber) {
  // Other programs, the Divar above all, may read the mounted point meanwhile.
  releaseDriveLock();
  YQERollbackCDlg choice(m_driveLetter, m_writableImpossible, m_noRestoreOption, m_forcedRestore, m_mediaPane, this);
  setOpenChild(&choice);
  const INT_PTR answer = choice.DoModal();
  setOpenChild(nullptr);
  if (m_operationEnded) {
    EndDialog(IDCANCEL);
    return;
  }
  if (answer == IDOK && choice.m_choice == YQERollbackCDlg::ChoiceApplyWritable) {
    lockFiler(kApplyLockText);
    m_restoreCapacity = choice.m_restore;
    UTILITY_OPERATION(u"%ls Rollback started.  %ls", formatDriveName(m_driveLetter), processText());
    runProcessing(m_restoreCapacity ? kApplyingRestoreText : kApplyingText, YQEProcessingDlg::ModeRollbackWritable,
                  CommandApply, pointNumber);
  } else if (answer != IDOK) {
    lockFiler(kCancelLockText);
    UTILITY_INFO(u"YQERollbackBDlg::OnBnClickedOk", u"postscript Mount canceled");
    m_restoreCapacity = false;
    finishRun(kEndingText, YQEProcessingDlg::ModeRollbackEnd, CommandCancelMounted);
  }
  // Another point: the user picks one and mounts again; the engine waits meanwhile.
}

// ---- the choice after the mount ----

BEGIN_MESSAGE_MAP(YQERollbackCDlg, CKxUIDialogEx)
  ON_BN_CLICKED(IDOK, OnBnClickedOk)
  ON_BN_CLICKED(IDCANCEL, OnCancel)
  ON_BN_CLICKED(kApplyWritable, OnClickedApplyWritable)
  ON_BN_CLICKED(kSelectAnother, OnClickedOtherChoice)
  ON_BN_CLICKED(kRecoverFiles, OnClickedOtherChoice)
  ON_BN_CLICKED(kDuplicate, OnClickedOtherChoice)
END_MESSAGE_MAP()

YQERollbackCDlg::YQERollbackCDlg(WCHAR driveLetter, bool writableImpossible, bool noRestoreOption, bool forcedRestore,
                                 YQEMediaInfoView* mediaPane, CWnd* parent)
    : CKxUIDialogEx(IDD, parent),
      m_driveLetter(driveLetter),
      m_writableImpossible(writableImpossible),
      m_noRestoreOption(noRestoreOption),
      m_forcedRestore(forcedRestore),
      m_mediaPane(mediaPane) {}

void YQERollbackCDlg::DoDataExchange(CDataExchange* dx) {
  CKxUIDialogEx::DoDataExchange(dx);
  DDX_Control(dx, kText, m_text);
  for (UINT i = 0; i < 4; ++i) DDX_Control(dx, kSelectAnother + i, m_radios[i]);
  DDX_Control(dx, IDOK, m_okButton);
  DDX_Control(dx, IDCANCEL, m_cancelButton);
  DDX_Control(dx, kLine, m_line);
}

BOOL YQERollbackCDlg::OnInitDialog() {
  CKxUIDialogEx::OnInitDialog();
  using UtilityMessage::text;
  SetWindowTextW(text(kCaption));
  m_text.SetWindowText(text(164));
  const UINT radioTexts[4] = {165, 166, 187, 391};
  for (int i = 0; i < 4; ++i) m_radios[i].SetWindowText(text(radioTexts[i]));
  SetDlgItemText(kRestore, text(285));
  m_okButton.SetWindowText(text(271));
  m_cancelButton.SetWindowText(text(155));
  Util::replaceCheckBox(this, kRestore, m_restoreBox);

  const int height = m_noRestoreOption ? 334 : 359;
  SetWindowPos(nullptr, 0, 0, 606, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  CRect client;
  GetClientRect(&client);
  const int w = client.Width(), h = client.Height();
  m_text.MoveWindow(25, 48, w - 50, 66);
  int y = 122;
  for (int i = 0; i < 4; ++i) {
    m_radios[i].MoveWindow(40, y, w - 80, 25);
    y += 30;
    // The capacity restore belongs to the writable apply.
    if (i == 1 && !m_noRestoreOption) {
      m_restoreBox.MoveWindow(66, y, w - 106, 25);
      y += 25;
    }
  }
  m_line.Initialize();
  m_line.MoveWindow(9, h - 53, w - 18, 2);
  m_okButton.MoveWindow(w - 218, h - 44, 100, 25);
  m_cancelButton.MoveWindow(w - 110, h - 44, 100, 25);

  m_radios[ChoiceSelectAnother].SetCheck(TRUE);
  m_radios[ChoiceApplyWritable].EnableWindow(!m_writableImpossible);
  m_restoreBox.ShowWindow(m_noRestoreOption ? SW_HIDE : SW_SHOW);
  m_restoreBox.EnableWindow(FALSE);
  if (m_forcedRestore) m_restoreBox.SetCheck(TRUE);
  m_cancelButton.SetFocus();
  return FALSE;
}

void YQERollbackCDlg::OnClickedApplyWritable() { m_restoreBox.EnableWindow(!m_forcedRestore); }

void YQERollbackCDlg::OnClickedOtherChoice() { m_restoreBox.EnableWindow(FALSE); }

void YQERollbackCDlg::enableControls(bool enable) {
  for (int i = 0; i < 4; ++i) m_radios[i].EnableWindow(enable && (i != ChoiceApplyWritable || !m_writableImpossible));
  m_okButton.EnableWindow(enable);
  m_cancelButton.EnableWindow(enable);
  m_restoreBox.EnableWindow(enable && m_radios[ChoiceApplyWritable].GetCheck() && !m_forcedRestore);
}

void YQERollbackCDlg::OnBnClickedOk() {
  if (!m_okButton.IsWindowEnabled()) return;
  m_choice = ChoiceSelectAnother;
  for (uint32_t i = 0; i < 4; ++i)
    if (m_radios[i].GetCheck()) m_choice = i;
  if (m_choice == ChoiceRecoverFiles) {
    recoverFiles();
    return;
  }
  if (m_choice == ChoiceDuplicate) {
    duplicate();
    return;
  }
  m_restore = !m_noRestoreOption && m_restoreBox.GetCheck() && m_choice == ChoiceApplyWritable;
  if (m_restore && UtilityMessage::show(this, kRestoreQuestion, kCaption, MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
    return;
  EndDialog(IDOK);
}

void YQERollbackCDlg::recoverFiles() { recoverFromMountedVolume(this, m_driveLetter, 1, kCaption, m_mediaPane); }

void YQERollbackCDlg::duplicate() {
  enableControls(false);
  startVolumeDuplicate(m_mediaPane, 1, kCaption, this);
  enableControls(true);
}

void YQERollbackCDlg::OnCancel() {
  if (!m_cancelButton.IsWindowEnabled()) return;
  if (UtilityMessage::show(this, kQuitQuestion, kCaption, kYesNoSecondDefault) == IDYES) EndDialog(IDCANCEL);
}
