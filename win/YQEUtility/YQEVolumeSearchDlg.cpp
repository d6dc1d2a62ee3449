#include "YQEVolumeSearchDlg.h"

#include <algorithm>
#include <optional>

#include "DriveManager.h"
#include "JOVLock.h"
#include "OperationFrame.h"
#include "UtilityLog.h"
#include "Util.h"
#include "UtilityMessage.h"
#include "YQEMediaInfoView.h"
#include "YQEProcessingDlg.h"
#include "base/format.h"

namespace {
constexpr const WCHAR* kLogSource = u"YQEVolumeSearchDlg.cpp";
constexpr UINT kSearchingText = 117, kStoppedText = 169, kCompletedText = 170, kCloseText = 270;
constexpr UINT kRestartStyle = 7;
}  // namespace

int YQEVolumeSearchDlg::Item::compare(const Item& other, int column) const {
  const int order = text(column).compare(other.text(column));
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

YQEVolumeSearchDlg::YQEVolumeSearchDlg(const Profile& profile, WCHAR driveLetter, bool noRestoreOption,
                                       YQEMediaInfoView* mediaPane, CWnd* parent)
    : CKxUIDialogEx(profile.templateId, parent),
      m_profile(profile),
      m_driveLetter(driveLetter),
      m_noRestoreOption(noRestoreOption),
      m_mediaPane(mediaPane) {}

YQEVolumeSearchDlg::~YQEVolumeSearchDlg() = default;

void YQEVolumeSearchDlg::DoDataExchange(CDataExchange* dx) {
  CKxUIDialogEx::DoDataExchange(dx);
  DDX_Control(dx, m_profile.title, m_title);
  DDX_Control(dx, m_profile.nowAction, m_nowAction);
  DDX_Control(dx, m_profile.percent, m_percent);
  DDX_Control(dx, m_profile.message, m_message);
  DDX_Control(dx, m_profile.progress, m_progress);
  DDX_Control(dx, m_profile.interrupt, m_interrupt);
  DDX_Control(dx, IDOK, m_ok);
  DDX_Control(dx, IDCANCEL, m_close);
  DDX_Control(dx, m_profile.list, m_list);
  DDX_Control(dx, 1143, m_line);
}

BOOL YQEVolumeSearchDlg::OnInitDialog() {
  CKxUIDialogEx::OnInitDialog();
  m_animation.SubclassDlgItem(m_profile.animation, this);
  SetWindowPos(nullptr, 0, 0, 404, 634, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  m_title.MoveWindow(19, 50, 339, 25);
  m_nowAction.MoveWindow(19, 77, 200, 25);
  m_animation.MoveWindow(246, 80, 20, 20);
  m_interrupt.MoveWindow(291, 83, 75, 25);
  m_progress.MoveWindow(19, 105, 250, 6);
  m_message.MoveWindow(19, 118, 339, 43);
  m_list.MoveWindow(19, 170, 348, 344);
  m_line.Initialize();
  m_line.MoveWindow(9, 544, 370, 2);
  m_ok.MoveWindow(271 - 8 - m_profile.okWidth, 553, m_profile.okWidth, 25);
  m_close.MoveWindow(271, 553, 100, 25);
  m_percent.ShowWindow(SW_HIDE);

  using UtilityMessage::text;
  m_list.SetExtendedStyle(m_list.GetExtendedStyle() | LVS_EX_FULLROWSELECT);
  CRect list;
  m_list.GetClientRect(&list);
  m_list.InsertColumn(0, text(m_profile.columns[0]), LVCFMT_LEFT, list.Width() / 2);
  m_list.InsertColumn(1, text(m_profile.columns[1]), m_profile.column1Format, list.Width() / 2 - 16);
  m_progress.SetRange(0, 100);
  SetWindowTextW(text(m_profile.caption));
  m_title.SetWindowText(text(m_profile.titleText));
  m_ok.SetWindowText(text(m_profile.okText));
  m_close.SetWindowText(text(kCloseText));
  m_interrupt.SetWindowText(text(m_profile.stopText));
  m_nowAction.SetWindowText(text(kSearchingText));
  m_message.SetWindowText(u"");
  // State 0 answers the run's first wait: the engine starts.
  setSearchState(Searching);
  m_close.SetFocus();
  return FALSE;
}

bool YQEVolumeSearchDlg::post(UINT message, WPARAM wParam, LPARAM lParam, const WCHAR* function) {
  if (::PostMessageW(GetSafeHwnd(), message, wParam, lParam)) return true;
  UTILITY_INFO(function, u"PostMessage(%u) error: the dialog is gone", message);
  return false;
}

bool YQEVolumeSearchDlg::askAndWait(UINT message, WPARAM wParam, LPARAM lParam, const WCHAR* function) {
  m_wakeEvent.ResetEvent();
  if (!post(message, wParam, lParam, function)) return false;
  m_wakeEvent.Lock(INFINITE);
  return true;
}

void YQEVolumeSearchDlg::reportProgress(uint8_t percent) {
  post(m_profile.progressMessage, percent, 0, u"YQEVolumeSearchDlg::reportProgress");
}

void YQEVolumeSearchDlg::reportEnd(uint32_t result) {
  post(m_profile.endMessage, result, 0, u"YQEVolumeSearchDlg::reportEnd");
}

void YQEVolumeSearchDlg::reportItem(std::unique_ptr<Item> item) {
  if (post(m_profile.itemMessage, 0, LPARAM(item.get()), u"YQEVolumeSearchDlg::reportItem")) item.release();
}

uint32_t YQEVolumeSearchDlg::askStatus(uint32_t status, std::unique_ptr<std::vector<uint32_t>> indexes,
                                       uint32_t* index) {
  constexpr const WCHAR* kFunction = u"YQEVolumeSearchDlg::notifyStatus";
  const WCHAR* prefix = m_profile.logPrefix;
  UTILITY_DEBUG(kFunction, u"notifyStatus[status=%u]", status);
  switch (status) {
    case StatusSearchFinish: UTILITY_OPERATION(u"%lsCompleted searching roll-back points.", prefix); break;
    case StatusMountReadOnly:
    case StatusMountWritable: UTILITY_OPERATION(u"%ls%ls", prefix, m_profile.mountedLine); break;
    case StatusMountError: UTILITY_OPERATION_ERROR(u"%lsFailed to apply read-only mount.", prefix); break;
    default: break;
  }
  if (!askAndWait(m_profile.statusMessage, status, LPARAM(indexes.get()), kFunction)) return CommandQuit;
  indexes.release();  // the handler has freed it
  if (index) *index = m_pointNumber;
  const uint32_t command = m_command;
  if (command == CommandMount) UTILITY_OPERATION(u"%lsStarted performing read-only mount.", prefix);
  return command;
}

void YQEVolumeSearchDlg::askCloseOther(uint32_t function) {
  constexpr const WCHAR* kFunction = u"YQEVolumeSearchDlg::notifyCloseOther";
  UTILITY_DEBUG(kFunction, u"notifyCloseOther[function=%d]", int(function));
  askAndWait(m_profile.closeOtherMessage, function, 0, kFunction);
}

void YQEVolumeSearchDlg::askError(uint32_t code) {
  constexpr const WCHAR* kFunction = u"YQEVolumeSearchDlg::notifyError";
  UTILITY_DEBUG(kFunction, u"notifyError[errCode=%d]", int(code));
  askAndWait(m_profile.errorMessage, code, 0, kFunction);
}

void YQEVolumeSearchDlg::answer(uint32_t command, uint32_t pointNumber) {
  m_command = command;
  m_pointNumber = pointNumber;
  m_wakeEvent.SetEvent();
}

void YQEVolumeSearchDlg::lockFiler(UINT messageId) {
  constexpr const WCHAR* kFunction = u"YQEVolumeSearchDlg::lockFiler";
  bool takenNow = false;
  for (;;) {
    bool held = false;
    {
      const std::shared_ptr<JOVLock> locks = JOVLock::getInstance();
      const std::shared_ptr<JOVLockObject> steps = locks->getLockObject(u'@');
      JOVScopedLock guard(steps.get(), steps);
      bool ownedHere = false;
      if (locks->isLocked(m_driveLetter, ownedHere)) {
        held = ownedHere;
      } else {
        held = takenNow = locks->getLockObject(m_driveLetter)->lock();
      }
    }
    if (held) break;
    UTILITY_INFO(kFunction, u"JOVLock locked (%lc) by Divar", m_driveLetter);
    UtilityMessage::show(this, messageId, m_profile.caption, kRestartStyle);
  }
  if (takenNow) Sleep(m_lockSettleMs);
}

void YQEVolumeSearchDlg::releaseDriveLock() { ::releaseDriveLock(m_driveLetter, u"YQEVolumeSearchDlg::releaseDriveLock"); }

void YQEVolumeSearchDlg::enableButtons(bool interrupt, bool ok, bool close) {
  m_interrupt.EnableWindow(interrupt);
  m_ok.EnableWindow(ok);
  m_close.EnableWindow(close);
}

void YQEVolumeSearchDlg::onStopCheck() {
  if (m_searchState == Searching) {
    answer(CommandGoOn, 0);
  } else if (m_searchState == StopRequested) {
    setSearchState(Stopped);
  }
}

void YQEVolumeSearchDlg::setSearchState(uint32_t state) {
  using UtilityMessage::text;
  m_searchState = state;
  m_interrupt.SetWindowText(text(state == Searching ? m_profile.stopText : m_profile.restartText));
  m_nowAction.SetWindowText(text(state == Stopped ? kStoppedText : kSearchingText));
  switch (state) {
    case Searching:
      m_message.SetWindowText(u"");
      answer(CommandGoOn, 0);
      m_message.ShowWindow(SW_SHOW);
      enableButtons(true, false, false);
      m_animation.ShowWindow(SW_SHOW);
      break;
    case StopRequested:
      m_message.ShowWindow(SW_HIDE);
      enableButtons(false, false, false);
      break;
    default:
      m_animation.ShowWindow(SW_HIDE);
      m_message.ShowWindow(SW_SHOW);
      m_interrupt.EnableWindow(TRUE);
      m_close.EnableWindow(TRUE);
      onStopped();
      break;
  }
}

void YQEVolumeSearchDlg::showSearchCompleted() {
  using UtilityMessage::text;
  m_searchState = Stopped;
  m_interrupt.SetWindowText(text(m_profile.stopText));
  m_interrupt.EnableWindow(FALSE);
  m_nowAction.SetWindowText(text(kCompletedText));
  m_animation.ShowWindow(SW_HIDE);
  m_message.ShowWindow(SW_SHOW);
  updateOkButton();
  m_close.EnableWindow(TRUE);
  m_close.SetFocus();
}

void YQEVolumeSearchDlg::OnBnClickedOk() {
  if (m_ok.IsWindowEnabled()) onOk();
}

void YQEVolumeSearchDlg::OnBnClickedClose() {
  // Escape and the title bar's close too: only while the Close button could be pressed.
  if (m_close.IsWindowEnabled()) onClose();
}

void YQEVolumeSearchDlg::OnBnClickedInterrupt() {
  if (m_interrupt.IsWindowEnabled()) onInterrupt();
}

void YQEVolumeSearchDlg::runProcessing(UINT textId, uint32_t mode, uint32_t command, uint32_t pointNumber) {
  if (m_operationEnded) return;
  YQEProcessingDlg processing(m_profile.caption, textId, mode, this);
  m_processing = &processing;
  answer(command, pointNumber);
  processing.DoModal();
  m_processing = nullptr;
}

void YQEVolumeSearchDlg::finishRun(UINT textId, uint32_t mode, uint32_t command) {
  m_message.ShowWindow(SW_HIDE);
  enableButtons(false, false, false);
  runProcessing(textId, mode, command, 0);
}

void YQEVolumeSearchDlg::closeProcessing() {
  if (m_processing) ::PostMessageW(m_processing->GetSafeHwnd(), WM_PROCESSING_END, 0, 0);
}

LRESULT YQEVolumeSearchDlg::OnNotifyProgress(WPARAM percent, LPARAM) {
  const unsigned position = std::min<unsigned>(unsigned(percent), 100);
  m_progress.SetPos(int(position));
  m_percent.SetWindowText(jov::Format(u"%u%%", position).c_str());
  return 0;
}

LRESULT YQEVolumeSearchDlg::OnNotifyOperationEnd(WPARAM result, LPARAM lParam) {
  UTILITY_DEBUG(u"YQEVolumeSearchDlg::OnNotifyOperationEnd", u"OnNotifyOperationEnd[wParam=%d lParam=%d]", int(result),
                int(lParam));
  m_operationEnded = true;
  closeProcessing();
  // A second dialog still open gives no answer any more.
  if (m_openChild) m_openChild->EndDialog(IDCANCEL);
  m_wakeEvent.SetEvent();
  m_result = uint32_t(result);
  EndDialog(IDCANCEL);
  return 0;
}

LRESULT YQEVolumeSearchDlg::OnNotifyCloseOtherHandle(WPARAM function, LPARAM lParam) {
  UTILITY_DEBUG(u"YQEVolumeSearchDlg::OnNotifyCloseOtherHandle", u"OnNotifyCloseOtherHandle[wParam=%d lParam=%d]",
                int(function), int(lParam));
  // An unknown step still gets a text, and the engine its release.
  const UINT textId = function < std::size(m_profile.closeOther) ? m_profile.closeOther[function] : m_profile.closeOtherOther;
  UtilityMessage::show(this, textId, m_profile.caption, kRestartStyle);
  m_wakeEvent.SetEvent();
  return 0;
}

LRESULT YQEVolumeSearchDlg::OnNotifyError(WPARAM code, LPARAM) {
  UtilityMessage::showError(this, m_profile.errorKind, uint32_t(code), m_profile.caption);
  m_wakeEvent.SetEvent();
  return 0;
}

LRESULT YQEVolumeSearchDlg::OnNotifyItem(WPARAM, LPARAM item) {
  addItem(std::unique_ptr<Item>(reinterpret_cast<Item*>(item)));
  return 0;
}

void YQEVolumeSearchDlg::addItem(std::unique_ptr<Item> item) {
  const int row = m_list.GetItemCount();
  m_list.InsertItem(row, item->text(0).c_str());
  m_list.SetItemText(row, 1, item->text(1).c_str());
  m_list.SetItemData(row, DWORD_PTR(item.get()));
  m_items.push_back(std::move(item));
}

YQEVolumeSearchDlg::Item* YQEVolumeSearchDlg::itemAt(int row) const {
  return row < 0 ? nullptr : reinterpret_cast<Item*>(m_list.GetItemData(row));
}

int YQEVolumeSearchDlg::selectedRow() const { return m_list.GetNextItem(-1, LVNI_SELECTED); }

void YQEVolumeSearchDlg::refreshRows() {
  for (int row = 0; row < m_list.GetItemCount(); ++row) {
    if (const Item* item = itemAt(row)) {
      m_list.SetItemText(row, 0, item->text(0).c_str());
      m_list.SetItemText(row, 1, item->text(1).c_str());
    }
  }
}

void YQEVolumeSearchDlg::sortRows() {
  struct Row {
    Item* item;
    UINT state;
  };
  std::vector<Row> rows;
  for (int row = 0; row < m_list.GetItemCount(); ++row)
    rows.push_back({itemAt(row), m_list.GetItemState(row, LVIS_SELECTED | LVIS_FOCUSED)});
  const int column = m_sortColumn;
  const bool descending = m_sortDescending != 0;
  std::stable_sort(rows.begin(), rows.end(), [column, descending](const Row& a, const Row& b) {
    const int order = a.item->compare(*b.item, column);
    return descending ? order > 0 : order < 0;
  });
  for (size_t i = 0; i < rows.size(); ++i) {
    const int row = int(i);
    m_list.SetItemData(row, DWORD_PTR(rows[i].item));
    m_list.SetItemState(row, rows[i].state, LVIS_SELECTED | LVIS_FOCUSED);
  }
  refreshRows();
  m_list.SetSortMark(column, descending ? CKxUIHeaderCtrl::SORT_DOWN : CKxUIHeaderCtrl::SORT_UP);
}

void YQEVolumeSearchDlg::OnColumnClick(NMHDR* header, LRESULT* result) {
  const int column = reinterpret_cast<const NMLISTVIEW*>(header)->iSubItem;
  if (column == m_sortColumn) {
    m_sortDescending ^= 1;
  } else {
    m_sortColumn = column;
  }
  sortRows();
  *result = 0;
}

DriveManager& managerOf(YQEMediaInfoView* pane) {
  return pane ? pane->m_format.manager() : *DriveManager::getInstance();
}

INT_PTR recoverFromMountedVolume(CWnd* parent, WCHAR driveLetter, uint32_t mode, UINT caption, YQEMediaInfoView* pane) {
  constexpr const WCHAR* kFunction = u"recoverFromMountedVolume";
  constexpr uint32_t kVolumeInUse = 0x00121601;
  if (!takeDriveLock(driveLetter, kFunction)) {
    UtilityMessage::showError(parent, Util::KindRecoveryFile, kVolumeInUse, caption);
    return IDCANCEL;
  }
  Sleep(1000);
  INT_PTR result = IDCANCEL;
  {
    // The run of the rollback or the volume check holds the operator lock meanwhile.
    std::optional<driveOperator::DisableExclusiveMode> shared;
    if (std::shared_ptr<driveOperator> op = managerOf(pane).m_driveOperators.find(driveLetter)) shared.emplace(op);
    result = showRecoverDialog(parent, driveLetter, mode, pane);
  }
  ::releaseDriveLock(driveLetter, kFunction);
  return result;
}

void logRunEnd(const std::u16string& prefix, WCHAR driveLetter, uint32_t result, uint32_t quitResult,
               uint32_t lastCommand, const std::u16string& capacityText, uint32_t pointNumber) {
  const std::u16string name = formatDriveName(driveLetter);
  const std::u16string point = jov::Format(u"Rollback point: %d", int(pointNumber));
  if (result == quitResult) {
    if (prefix.empty()) {
      UTILITY_DEBUG(u"logRunEnd", u"Rollback Canceld %lc", driveLetter);
    } else {
      UTILITY_DEBUG(u"logRunEnd", u"%lsroll-back Canceld %lc", prefix, driveLetter);
    }
    UTILITY_OPERATION(u"%lsQuitted the roll-back.", prefix);
    return;
  }
  if (result == 0) {
    UTILITY_OPERATION(u"%ls%ls Rollback finished.  %ls %ls %ls", prefix, name, processText(), capacityText, point);
    return;
  }
  const std::u16string logText = Util::getResultLogText(result);
  switch (lastCommand) {
    case YQEVolumeSearchDlg::CommandMount:
      if (result == 0x00210001) {
        UTILITY_OPERATION_ERROR(u"%lsFailed to apply read-only mount. %ls", prefix, logText);
      } else {
        UTILITY_OPERATION_WARNING(u"%lsUnable to perform read-only mount. %ls", prefix, logText);
      }
      break;
    case YQEVolumeSearchDlg::CommandGoOn:
      UTILITY_OPERATION_ERROR(u"%lsFailed to search roll-back points. %ls", prefix, logText);
      break;
    case YQEVolumeSearchDlg::CommandApply:
      UTILITY_OPERATION_ERROR(u"%ls%ls Rollback failed. %ls  %ls %ls %ls:%ls", prefix, name, processText(), capacityText,
                              point, jov::Format(u"Error: 0x%08X", result), logText);
      break;
    default:
      break;
  }
}
