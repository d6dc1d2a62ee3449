#include "YQERecoverDlg.h"

#include <algorithm>
#include <optional>
#include <set>
#include <thread>

#include "DriveManager.h"
#include "JOVUserModeDialog.h"
#include "UtilityLog.h"
#include "UtilityMessage.h"
#include "YQEMediaInfoView.h"
#include "YQEMessageBoxImpl.h"
#include "YQESalvageDlg.h"
#include "base/format.h"
#include "base/split_path.h"

namespace {
constexpr const WCHAR* kLogSource = u"YQERecoverDlg.cpp";
constexpr uint64_t kSizeUnit = 65536;
constexpr UINT kQuestionStyle = 0x124, kWarningStyle = 0x30;
// Texts: the instruction and its note, the running instruction, the buttons, the columns, the space,
// the questions and the messages.
constexpr UINT kInstructionText = 263, kInstructionNote = 392, kRunningInstruction = 262, kStop = 260, kPerform = 261,
               kClose = 276, kBack = 415, kSpaceLabelText = 335, kBytes = 266, kVolumeCheck = 648;
constexpr UINT kStopQuestion = 321, kCloseQuestion = 315, kOtherDrive = 332, kCartridgeDestination = 333,
               kNoRoom = 336, kNoWriteRight = 337, kHelperEnded = 624;
constexpr UINT kCheckTitle = 649, kCheckQuestion = 469, kCheckDone = 463, kCheckFailed = 466, kCheckFilesDone = 650,
               kCheckFilesFailed = 651;
constexpr uint32_t kVolumeCheckQuit = 0x0F00FFFF;

uint64_t roundUp(uint64_t size) { return (size + kSizeUnit - 1) / kSizeUnit * kSizeUnit; }
}  // namespace

struct YQERecoverDlg::Loaded {
  std::set<std::u16string> known;  // the dialog's paths when the loader started, then the loader's own
  std::vector<Target> added;
  std::optional<std::vector<RequiredFile>> required;  // the start's list, which the targets index
};

BEGIN_MESSAGE_MAP(YQERecoverDlg, CKxUIDialogEx)
  ON_BN_CLICKED(kSelectAll, OnBnClickedSelectAll)
  ON_BN_CLICKED(kDeselectAll, OnBnClickedDeselectAll)
  ON_BN_CLICKED(kAddFiles, OnBnClickedAddFile)
  ON_BN_CLICKED(kDeleteFiles, OnBnClickedDeleteFile)
  ON_BN_CLICKED(kSalvage, OnBnClickedSalvage)
  ON_BN_CLICKED(IDOK, OnBnClickedOk)
  ON_BN_CLICKED(IDCANCEL, OnBnClickedCancel)
  ON_MESSAGE(WM_LOAD_TARGETS_END, OnLoadTargetsEnd)
  ON_MESSAGE(WM_NOTIFY_PROGRESS, OnNotifyProgress)
  ON_MESSAGE(WM_OPERATION_END, OnOperationEnd)
  ON_MESSAGE(WM_PROCESS_START, OnProcessStart)
  ON_MESSAGE(WM_PROCESS_END, OnProcessEnd)
  ON_MESSAGE(WM_FILE_LIST_ERROR, OnFileListError)
  ON_NOTIFY(LVN_COLUMNCLICK, kList, OnLvnColumnclickList)
  ON_NOTIFY(LVN_GETDISPINFOW, kList, OnLvnGetdispinfoList)
  ON_NOTIFY(NM_CLICK, kList, OnNMClickList)
  ON_WM_DESTROY()
END_MESSAGE_MAP()

INT_PTR showRecoverDialog(CWnd* parent, WCHAR driveLetter, uint32_t mode, YQEMediaInfoView* mediaPane) {
  YQERecoverDlg dialog(driveLetter, mode, mediaPane, parent, mediaPane ? &mediaPane->m_format.manager() : nullptr);
  return dialog.DoModal();
}

YQERecoverDlg::YQERecoverDlg(WCHAR driveLetter, unsigned mode, YQEMediaInfoView* mediaPane, CWnd* parent,
                             DriveManager* manager)
    : CKxUIDialogEx(IDD, parent),
      m_manager(manager ? *manager : *DriveManager::getInstance()),
      m_targetDriveLetter(driveLetter),
      m_mode(mode),
      m_mediaPane(mediaPane),
      m_beforeExecution(loadText(kBeforeExecution)) {
  m_chooseFolder = [this](std::u16string& folder, uint32_t& code, uint64_t& freeSpace) {
    JOVUserModeDialog::Request request;
    request.owner = GetSafeHwnd();
    if (!request.waitForDialogProcess(JOVUserModeDialog::optionName(JOVUserModeDialog::OptionBrowseForFolderDialog),
                                      jov::Format(u"%d*?*%lc", 0, m_targetDriveLetter)))
      return false;
    folder = request.result;
    code = request.values.empty() ? 0 : request.values.front();
    freeSpace = request.numbers.empty() ? 0 : request.numbers.front();
    return true;
  };
  m_chooseFiles = [this](std::vector<std::u16string>& files) {
    JOVUserModeDialog::Request request;
    request.owner = GetSafeHwnd();
    if (!request.waitForDialogProcess(JOVUserModeDialog::optionName(JOVUserModeDialog::OptionShowFileDialogMulti),
                                      jov::Format(u"%lc:\\", m_targetDriveLetter)))
      return false;
    files = request.results;
    return true;
  };
  m_startSession = [](const std::shared_ptr<FileOperation>& session) {
    return JOVUserModeDialog::doOperationFile(session);
  };
  m_startRun = [this](const CRecoverInfo& target) { return startRun(target); };
  m_volumeCheck = [this] {
    const VolumeCheckRun run = showVolumeCheck(this, m_targetDriveLetter, m_mediaPane, m_manager);
    return VolumeCheckOutcome{run.started, run.result, int(run.lastCommand), int(run.pointNumber)};
  };
}

YQERecoverDlg::~YQERecoverDlg() {
  if (m_fileOperation) m_fileOperation->requestEnd();
}

std::u16string YQERecoverDlg::loadText(UINT id) const { return UtilityMessage::text(id).str(); }

uint64_t YQERecoverDlg::requiredSpace(uint64_t checkedSize) {
  return roundUp(uint64_t(double(checkedSize) * 1.1));
}

void YQERecoverDlg::DoDataExchange(CDataExchange* dx) {
  CKxUIDialogEx::DoDataExchange(dx);
  DDX_Control(dx, kList, m_list);
  const UINT buttons[] = {kSelectAll, kDeselectAll, kAddFiles, kDeleteFiles, kSalvage, IDOK, IDCANCEL};
  for (size_t i = 0; i < std::size(buttons); ++i) DDX_Control(dx, int(buttons[i]), m_buttons[i]);
  DDX_Control(dx, kLine, m_line);
  DDX_Control(dx, kInstruction, m_instruction);
  DDX_Control(dx, kSpaceLabel, m_spaceLabel);
  DDX_Control(dx, kSpaceValue, m_spaceValue);
}

BOOL YQERecoverDlg::OnInitDialog() {
  CKxUIDialogEx::OnInitDialog();
  m_animation.SubclassDlgItem(kAnimation, this);
  SetWindowPos(nullptr, 0, 0, 936, 581, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  const bool full = m_mode != 2;
  const struct {
    CWnd* control;
    int x, y, width, height;
    bool shown;
  } layout[] = {
      {&m_instruction, 19, 50, 580, 50, full},  {&m_animation, 379, 45, 20, 20, false},
      {&m_buttons[0], 19, 100, 140, 25, full},  {&m_buttons[1], 164, 100, 140, 25, full},
      {&m_buttons[2], 321, 100, 140, 25, full}, {&m_buttons[3], 466, 100, 140, 25, full},
      {&m_buttons[4], 631, 100, 190, 25, m_mode == 0}, {&m_list, 19, 141, 881, 340, true},
      {&m_line, 9, 491, 902, 2, true},          {&m_spaceLabel, 19, 506, 276, 25, true},
      {&m_spaceValue, 315, 506, 110, 25, true}, {&m_buttons[5], 439, 500, 180, 25, true},
      {&m_buttons[6], 627, 500, 140, 25, true},
  };
  for (const auto& c : layout) {
    c.control->MoveWindow(c.x, c.y, c.width, c.height);
    c.control->ShowWindow(c.shown ? SW_SHOW : SW_HIDE);
  }
  m_line.Initialize();

  m_instruction.SetWindowText(CString(loadText(kInstructionText) + u"\n" + loadText(kInstructionNote)));
  const std::pair<CWnd*, UINT> texts[] = {{&m_buttons[0], 272}, {&m_buttons[1], 273}, {&m_buttons[2], 274},
                                          {&m_buttons[3], 275}, {&m_buttons[4], kVolumeCheck},
                                          {&m_buttons[5], kPerform}, {&m_buttons[6], m_mode == 2 ? kBack : kClose},
                                          {&m_spaceLabel, kSpaceLabelText}};
  for (const auto& [control, id] : texts) control->SetWindowText(UtilityMessage::text(id));
  const CString title = UtilityMessage::text(kTitle);
  CWnd::SetWindowText(title);
  SetWindowTextW(title);

  if (full) {
    m_list.SetExtendedStyle(m_list.GetExtendedStyle() | LVS_EX_CHECKBOXES);
    m_list.SetCallbackMask(LVIS_STATEIMAGEMASK);
  }
  m_list.SetSelectDraw(FALSE);
  const std::pair<UINT, int> columns[] = {{264, 160}, {265, 250}, {253, 250}, {254, 220}};
  for (int i = 0; i < 4; ++i) m_list.InsertColumn(i, UtilityMessage::text(columns[i].first), LVCFMT_LEFT, columns[i].second);
  m_list.m_pListener = this;
  m_placeholder = true;
  m_list.SetItemCountEx(1);

  if (const std::shared_ptr<driveOperator> op = m_manager.m_driveOperators.find(m_targetDriveLetter)) {
    uint32_t result;
    {
      OperatorCall call(*op);
      op->utility->initializeRecoveryFile();
      result = op->utility->createFileList();
    }
    if (result != 0) {
      // No loader then: the dialog closes on the error.
      m_fileListFailed = true;
      PostMessage(WM_FILE_LIST_ERROR, WPARAM(result), 0);
    }
  }
  if (m_mode != 1 && !m_fileListFailed) {
    startLoader([this](Loaded& loaded) { runGetRecoveryRequiredFile(loaded); });
  } else {
    m_idle = m_mainButtonEnabled = m_listEnabled = !m_fileListFailed;
    showFileSize();
  }
  return TRUE;
}

// ---- loaders ----

void YQERecoverDlg::startLoader(std::function<void(Loaded&)> load) {
  auto loaded = std::make_unique<Loaded>();
  for (const auto& entry : m_targetMap) loaded->known.insert(entry.first);
  m_animation.ShowWindow(SW_SHOW);
  m_mainButtonEnabled = m_idle = m_listEnabled = false;
  updateButtons();
  const HWND self = GetSafeHwnd();
  try {
    std::thread([self, load = std::move(load), list = loaded.release()] {
      load(*list);
      if (!::PostMessageW(self, WM_LOAD_TARGETS_END, 0, LPARAM(list))) {
        UTILITY_INFO(u"YQERecoverDlg::startLoader", u"PostMessage error: the loaded files are lost");
        delete list;
      }
    }).detach();
  } catch (const std::system_error& e) {
    UTILITY_INFO(u"YQERecoverDlg::startLoader", u"std::exception(what=%hs)", e.what());
    m_animation.ShowWindow(SW_HIDE);
    m_mainButtonEnabled = m_idle = m_listEnabled = true;
    updateButtons();
  }
}

void YQERecoverDlg::runGetRecoveryRequiredFile(Loaded& loaded) {
  std::vector<RequiredFile> files;
  if (m_manager.doGetRecoveryRequiredFile(m_targetDriveLetter, files, m_mode == 2 ? 1 : 0)) {
    for (size_t i = 0; i < files.size(); ++i) {
      UTILITY_DEBUG(u"YQERecoverDlg::runGetRecoveryRequiredFile",
                    u"doGetRecoveryRequiredFile result[fileIndex=%llu fileName=%ls]",
                    (unsigned long long)files[i].FileIndex, files[i].path);
      addTarget(loaded, jov::Format(u"%lc:%ls", m_targetDriveLetter, files[i].path), int32_t(i));
    }
  }
  loaded.required = std::move(files);
}

void YQERecoverDlg::runDropFiles(Loaded& loaded, HDROP drop) {
  constexpr const WCHAR* kFunction = u"YQERecoverDlg::runDropFiles";
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  UTILITY_DEBUG(kFunction, u"Dropped file count:(%u)", count);
  UINT threshold = 261;
  std::u16string buffer(262, u'\0');
  for (UINT i = 0; i < count; ++i) {
    UINT length = DragQueryFileW(drop, i, buffer.data(), UINT(buffer.size()));
    while (length >= threshold) {
      threshold *= 2;
      buffer.assign(threshold + 1, u'\0');
      length = DragQueryFileW(drop, i, buffer.data(), UINT(buffer.size()));
    }
    const std::u16string name(buffer.c_str());
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      UTILITY_DEBUG(kFunction, u"[%d]:%s (folder cannot add target)", int(i), name.c_str());
    } else if (addTarget(loaded, name, -1)) {
      UTILITY_DEBUG(kFunction, u"[%d]:%s (add)", int(i), name.c_str());
    } else {
      UTILITY_DEBUG(kFunction, u"[%d]:%s (cannot add)", int(i), name.c_str());
    }
  }
  DragFinish(drop);
}

void YQERecoverDlg::runAddFiles(Loaded& loaded, const std::vector<std::u16string>& files) {
  for (const std::u16string& file : files) addTarget(loaded, file, -1);
}

bool YQERecoverDlg::addTarget(Loaded& loaded, const std::u16string& fullPath, int32_t vectorID) {
  constexpr const WCHAR* kFunction = u"YQERecoverDlg::addTarget";
  if (!fullPath.empty() && fullPath[0] != m_targetDriveLetter) {
    UTILITY_DEBUG(kFunction, u"Omit addTarget [fullpath=%s targetDriveLetter=%lc]", fullPath.c_str(),
                  m_targetDriveLetter);
    return false;
  }
  if (loaded.known.count(fullPath)) {
    UTILITY_DEBUG(kFunction, u"Omit addTarget [fullpath=%s vectorID=%d]", fullPath.c_str(), vectorID);
    return false;
  }
  UTILITY_DEBUG(kFunction, u"addTarget [fullpath=%s vectorID=%d]", fullPath.c_str(), vectorID);
  const size_t separator = fullPath.find_last_of(u"\\/");
  auto target = std::make_shared<CRecoverInfo>();
  if (separator != std::u16string::npos) {
    target->folder = fullPath.substr(0, separator + 1);
    target->fileName = fullPath.substr(separator + 1);
  }
  if (target->folder.empty() || target->fileName.empty()) {
    UTILITY_DEBUG(kFunction, u"fullpath perse error (fullpath=%s)", fullPath.c_str());
    return false;
  }
  target->status = m_beforeExecution;
  target->vectorID = vectorID;
  uint64_t size = 0;
  if (!fileSize(fullPath, size)) return false;
  target->size = roundUp(size);
  loaded.known.insert(fullPath);
  loaded.added.push_back(std::move(target));
  return true;
}

bool YQERecoverDlg::fileSize(const std::u16string& fullPath, uint64_t& size) {
  if (const std::shared_ptr<driveOperator> op = m_manager.m_driveOperators.find(m_targetDriveLetter)) {
    OperatorCall call(*op);
    if (op->utility->getFileSize(fullPath.substr(std::min<size_t>(2, fullPath.size())), size) == 0) return true;
  }
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(fullPath.c_str(), GetFileExInfoStandard, &data)) {
    size = uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    return true;
  }
  UTILITY_DEBUG(u"YQERecoverDlg::addTarget", u"std::exception(what=%hs)", "the file's size cannot be read");
  return false;
}

LRESULT YQERecoverDlg::OnLoadTargetsEnd(WPARAM, LPARAM list) {
  std::unique_ptr<Loaded> loaded(reinterpret_cast<Loaded*>(list));
  if (loaded->required) m_requiredFiles = std::move(*loaded->required);
  for (Target& target : loaded->added) {
    const auto [at, inserted] = m_targetMap.emplace(target->fullPath(), target);
    if (!inserted) continue;
    m_targets.push_back(target.get());
    m_totalSize += target->size;
    ++m_checkedCount;
    m_checkedSize += target->size;
  }
  m_mainButtonEnabled = m_idle = m_listEnabled = true;
  updateButtons();
  refreshList();
  m_animation.ShowWindow(SW_HIDE);
  return 0;
}

void YQERecoverDlg::notifyDropFiles(HDROP drop) {
  if (!m_idle || m_running) {
    // The list takes files only while nothing runs.
    DragFinish(drop);
    return;
  }
  startLoader([this, drop](Loaded& loaded) { runDropFiles(loaded, drop); });
}

void YQERecoverDlg::OnBnClickedAddFile() {
  std::vector<std::u16string> files;
  if (!m_chooseFiles(files) || files.empty()) return;
  if (files.front().empty() || files.front()[0] != m_targetDriveLetter) {
    showMessage(kOtherDrive, kWarningStyle);
    return;
  }
  startLoader([this, files](Loaded& loaded) { runAddFiles(loaded, files); });
}

// ---- the list ----

void YQERecoverDlg::refreshList() {
  if (m_placeholder && m_targets.empty()) return;
  m_placeholder = false;
  m_list.SetItemCountEx(int(m_targets.size()), LVSICF_NOINVALIDATEALL);
  size_t longest = 0;
  for (const CRecoverInfo* t : m_targets)
    longest = std::max({longest, t->folder.size(), t->fileName.size(), t->outputName.size(), t->status.size()});
  m_list.SetMaxTextLength(unsigned(longest + 1));
  m_displayFileSize = requiredSpace(m_checkedSize);
  showFileSize();
  redrawList();
}

void YQERecoverDlg::redrawList() { m_list.Invalidate(FALSE); }

void YQERecoverDlg::OnLvnGetdispinfoList(NMHDR* header, LRESULT* result) {
  *result = 0;
  auto* info = reinterpret_cast<NMLVDISPINFOW*>(header);
  LVITEMW& item = info->item;
  if (m_placeholder || item.iItem < 0 || size_t(item.iItem) >= m_targets.size()) return;
  const CRecoverInfo& target = *m_targets[size_t(item.iItem)];
  if ((item.mask & LVIF_TEXT) && item.pszText && item.cchTextMax > 0) {
    const std::u16string* texts[] = {&target.folder, &target.fileName, &target.outputName, &target.status};
    const std::u16string& text = item.iSubItem >= 0 && item.iSubItem < 4 ? *texts[item.iSubItem] : std::u16string();
    const size_t n = std::min(text.size(), size_t(item.cchTextMax - 1));
    std::copy_n(text.data(), n, item.pszText);
    item.pszText[n] = 0;
  }
  if (item.iSubItem == 0) {
    if (item.mask & LVIF_IMAGE) item.iImage = 0;
    if ((item.mask & LVIF_STATE) && (item.stateMask & LVIS_STATEIMAGEMASK))
      item.state = (item.state & ~LVIS_STATEIMAGEMASK) | INDEXTOSTATEIMAGEMASK(target.checked ? 2 : 1);
  }
}

void YQERecoverDlg::setChecked(CRecoverInfo& target, bool checked) {
  if (target.checked == checked) return;
  target.checked = checked;
  m_checkedCount += checked ? 1 : -1;
  m_checkedSize = checked ? m_checkedSize + target.size : m_checkedSize - target.size;
  m_displayFileSize = requiredSpace(m_checkedSize);
}

void YQERecoverDlg::OnNMClickList(NMHDR* header, LRESULT* result) {
  *result = 0;
  const auto* click = reinterpret_cast<NMITEMACTIVATE*>(header);
  if (!m_listEnabled || m_placeholder || click->iSubItem != 0 || click->ptAction.x >= 18) return;
  if (click->iItem < 0 || size_t(click->iItem) >= m_targets.size()) return;
  CRecoverInfo& target = *m_targets[size_t(click->iItem)];
  setChecked(target, !target.checked);
  redrawList();
  showFileSize();
}

void YQERecoverDlg::OnLvnColumnclickList(NMHDR* header, LRESULT* result) {
  *result = 0;
  if (!m_listEnabled) return;
  const int column = reinterpret_cast<NMLISTVIEW*>(header)->iSubItem;
  if (column < 0 || column > 3) return;
  if (column == m_sortColumn) m_sortAscending = !m_sortAscending;
  else m_sortColumn = column;
  const auto text = [column](const CRecoverInfo* t) -> const std::u16string& {
    switch (column) {
      case 0: return t->folder;
      case 1: return t->fileName;
      case 2: return t->outputName;
      default: return t->status;
    }
  };
  const bool ascending = m_sortAscending;
  std::stable_sort(m_targets.begin(), m_targets.end(), [&](const CRecoverInfo* a, const CRecoverInfo* b) {
    return ascending ? text(a) < text(b) : text(b) < text(a);
  });
  m_list.SetSortMark(column, ascending ? CKxUIHeaderCtrl::SORT_UP : CKxUIHeaderCtrl::SORT_DOWN);
  redrawList();
}

void YQERecoverDlg::OnBnClickedSelectAll() {
  for (CRecoverInfo* t : m_targets) t->checked = true;
  m_checkedCount = int(m_targets.size());
  m_checkedSize = m_totalSize;
  refreshList();
}

void YQERecoverDlg::OnBnClickedDeselectAll() {
  for (CRecoverInfo* t : m_targets) t->checked = false;
  m_checkedCount = 0;
  m_checkedSize = 0;
  refreshList();
}

void YQERecoverDlg::OnBnClickedDeleteFile() {
  std::vector<CRecoverInfo*> kept;
  std::vector<std::u16string> removed;
  for (CRecoverInfo* t : m_targets) {
    if (!t->checked) {
      kept.push_back(t);
      continue;
    }
    m_totalSize -= t->size;
    removed.push_back(t->fullPath());
  }
  m_targets = std::move(kept);
  for (const std::u16string& path : removed) m_targetMap.erase(path);
  m_checkedCount = 0;
  m_checkedSize = 0;
  refreshList();
  m_list.UpdateWindow();
}

// ---- buttons and texts ----

void YQERecoverDlg::updateButtons() {
  const bool checked = m_checkedCount > 0;
  bool volumeCheck = false;
  if (m_mode == 0 && m_mediaPane && m_mediaPane->m_driveInfo.hasMediumInformation())
    volumeCheck = m_mediaPane->m_driveInfo.information.mediaStatus->MountStatus == 0;
  const std::pair<int, bool> states[] = {
      {IDOK, m_running ? m_mainButtonEnabled : m_mainButtonEnabled && checked},
      {kDeleteFiles, m_idle && checked},
      {kDeselectAll, m_idle && checked},
      {kSelectAll, m_idle && size_t(m_checkedCount) != m_targets.size()},
      {kAddFiles, m_idle},
      {IDCANCEL, m_idle},
      {kSalvage, m_idle && volumeCheck},
  };
  for (const auto& [id, enabled] : states) GetDlgItem(id)->EnableWindow(enabled);
}

void YQERecoverDlg::showFileSize() {
  updateButtons();
  m_spaceValue.SetWindowText(
      CString(jov::Format(u"%llu ", (unsigned long long)m_displayFileSize) + loadText(kBytes)));
}

void YQERecoverDlg::setRecoveringState(bool running) {
  m_buttons[5].SetWindowText(UtilityMessage::text(running ? kStop : kPerform));
  m_instruction.SetWindowText(CString(running ? loadText(kRunningInstruction)
                                              : loadText(kInstructionText) + u"\n" + loadText(kInstructionNote)));
  m_running = running;
  m_mainButtonEnabled = true;
  m_idle = m_listEnabled = !running;
  updateButtons();
}

int YQERecoverDlg::showMessage(UINT textId, UINT style, UINT captionId, const CString& note) {
  return int(UtilityMessage::show(this, UtilityMessage::text(textId), captionId, style, note));
}

// ---- the recovery ----

bool YQERecoverDlg::isEnoughSpaceToRecovery() {
  for (;;) {
    std::u16string folder;
    uint32_t code = 0;
    uint64_t freeSpace = 0;
    if (!m_chooseFolder(folder, code, freeSpace) || folder.empty()) return false;
    if (folder.size() >= 2 && folder[1] == u':') {
      bool cartridge = false;
      m_manager.forEachDrive([&](WCHAR letter) { cartridge |= letter == folder[0]; });
      if (cartridge) {
        showMessage(kCartridgeDestination, kWarningStyle);
        return false;
      }
    }
    if (code == 1) {
      showMessage(kNoWriteRight, kWarningStyle);
      continue;
    }
    UTILITY_DEBUG(u"YQERecoverDlg::isEnoughSpaceToRecovery", u"m_displayFileSize=(%llu Bytes) freeSpace=(%llu Bytes)",
                  (unsigned long long)m_displayFileSize, (unsigned long long)freeSpace);
    if (m_displayFileSize > freeSpace) {
      showMessage(kNoRoom, kWarningStyle);
      return false;
    }
    m_outputFolder = folder;
    return true;
  }
}

bool YQERecoverDlg::prepareRecoverTargets() {
  m_runOrder.clear();
  for (size_t i = 0; i < m_targets.size(); ++i) {
    if (!m_targets[i]->checked) continue;
    m_targets[i]->status = m_beforeExecution;
    m_runOrder.push_back(int(i));
  }
  m_position = 0;
  redrawList();
  return !m_runOrder.empty();
}

void YQERecoverDlg::OnBnClickedOk() {
  if (m_running) {
    if (showMessage(kStopQuestion, kQuestionStyle) != IDYES || !m_running || m_position >= m_runOrder.size()) return;
    if (!m_sessionConnected) {
      // No run yet (the helper has not connected, and may never): the recovery ends here.
      finishRecovery();
      return;
    }
    m_cancelRequested = true;
    m_mainButtonEnabled = m_idle = m_listEnabled = false;
    updateButtons();
    return;
  }
  if (!isEnoughSpaceToRecovery() || !prepareRecoverTargets()) return;
  m_keepAwake = std::make_unique<KeepAwake>();
  setRecoveringState(true);
  if (m_fileOperation) m_fileOperation->requestEnd();
  m_fileOperation = FileOperation::create(this);
  m_sessionConnected = false;
  // A helper that cannot start tells the listener (1136), which ends the recovery.
  m_startSession(m_fileOperation);
}

LRESULT YQERecoverDlg::OnProcessStart(WPARAM, LPARAM) {
  // A session that connects after its recovery was stopped has nothing to do.
  if (!m_running) return 0;
  m_sessionConnected = true;
  excecuteRecover();
  return 0;
}

void YQERecoverDlg::excecuteRecover() {
  if (m_position >= m_runOrder.size()) return;
  CRecoverInfo& target = *m_targets[size_t(m_runOrder[m_position])];
  m_cancelRequested = false;
  UTILITY_DEBUG(u"YQERecoverDlg::excecuteRecover",
                u"execRecoveryFile[vectorID=%d m_targetDriveLetter=%lc wFullpath=%s wOutPath=%ls]", target.vectorID,
                m_targetDriveLetter, target.fullPath().c_str(), m_outputFolder);
  if (!m_startRun(target)) PostMessage(WM_OPERATION_END, WPARAM(0xFFFFFFFF), LPARAM(new std::u16string()));
}

bool YQERecoverDlg::startRun(const CRecoverInfo& target) {
  DriveManager* manager = &m_manager;
  const std::shared_ptr<FileOperation> session = m_fileOperation;
  const std::u16string output = m_outputFolder;
  if (target.vectorID == -1) {
    WCHAR drive[3], directory[256], name[256], extension[260];
    if (_wsplitpath_s(target.fullPath().c_str(), drive, 3, directory, 256, name, 256, extension, 260) != 0)
      return false;
    const std::u16string path = std::u16string(directory) + name + extension;
    return m_manager.execOperation(m_targetDriveLetter, [=](std::shared_ptr<driveOperator> op) {
      manager->runRecoveryFile(op, this, path, output, this, session.get());
    });
  }
  if (size_t(target.vectorID) >= m_requiredFiles.size()) return false;
  const RequiredFile file = m_requiredFiles[size_t(target.vectorID)];
  return m_manager.execOperation(m_targetDriveLetter, [=](std::shared_ptr<driveOperator> op) {
    manager->runRecoveryFile(op, this, file, output, this, session.get());
  });
}

void YQERecoverDlg::notifyProgressRecoveryFile(uint8_t percentage) {
  ::PostMessageW(GetSafeHwnd(), WM_NOTIFY_PROGRESS, WPARAM(percentage), 0);
}

void YQERecoverDlg::notifyEndRecoveryFile(uint32_t result, const std::u16string& recoveredFilePath) {
  auto* text = new std::u16string(recoveredFilePath);
  if (!::PostMessageW(GetSafeHwnd(), WM_OPERATION_END, WPARAM(result), LPARAM(text))) {
    UTILITY_INFO(u"YQERecoverDlg::notifyEndRecoveryFile", u"PostMessage error: the end of a recovery is lost");
    delete text;
  }
}

void YQERecoverDlg::notifyProcessStart() { ::PostMessageW(GetSafeHwnd(), WM_PROCESS_START, 0, 0); }

void YQERecoverDlg::notifyProcessEnd(bool processGone) {
  ::PostMessageW(GetSafeHwnd(), WM_PROCESS_END, WPARAM(processGone ? 1 : 0), 0);
}

LRESULT YQERecoverDlg::OnNotifyProgress(WPARAM percent, LPARAM) {
  if (!m_running || m_position >= m_runOrder.size()) return 0;
  CRecoverInfo& target = *m_targets[size_t(m_runOrder[m_position])];
  target.status = loadText(kRecovering) + jov::Format(u" : %u%%", unsigned(std::min<WPARAM>(percent, 100)));
  redrawList();
  return 0;
}

LRESULT YQERecoverDlg::OnOperationEnd(WPARAM wParam, LPARAM lParam) {
  const std::unique_ptr<std::u16string> text(reinterpret_cast<std::u16string*>(lParam));
  const uint32_t result = uint32_t(wParam);
  UTILITY_DEBUG(u"YQERecoverDlg::OnOperationEnd", u"OnOperationEnd[wParam=0x%08X lParam=%ls]", result,
                text ? *text : std::u16string());
  if (!m_running || m_position >= m_runOrder.size()) return 0;
  CRecoverInfo& target = *m_targets[size_t(m_runOrder[m_position])];
  if (result == 0) {
    target.outputName = text ? *text : std::u16string();
    target.status = loadText(kCompleted);
    setChecked(target, false);
  } else {
    target.status = loadText(result == kCancelled ? kStopped : kIncompleted);
  }
  redrawList();
  if (m_cancelRequested) {
    m_cancelRequested = false;
    finishRecovery();
  } else if (++m_position >= m_runOrder.size()) {
    finishRecovery();
  } else {
    excecuteRecover();
  }
  return 0;
}

void YQERecoverDlg::finishRecovery() {
  m_keepAwake.reset();
  setRecoveringState(false);
  refreshList();
  if (m_fileOperation) m_fileOperation->requestEnd();
  if (m_mode != 2) return;
  const std::u16string completed = loadText(kCompleted), incompleted = loadText(kIncompleted);
  bool allCompleted = true;
  for (const CRecoverInfo* t : m_targets) {
    if (t->status != completed && t->status != incompleted) return;  // a stopped or untried file
    allCompleted &= t->status == completed;
  }
  showMessage(allCompleted ? kCheckFilesDone : kCheckFilesFailed, 0, kCheckTitle);
  EndDialog(allCompleted ? IDYES : IDNO);
}

LRESULT YQERecoverDlg::OnProcessEnd(WPARAM gone, LPARAM) {
  if (m_running && !m_sessionConnected) {
    // The helper never connected: no run started and no end will come.
    UTILITY_INFO(u"YQERecoverDlg::OnProcessEnd", u"process end before start");
    const std::u16string incompleted = loadText(kIncompleted);
    for (size_t i = m_position; i < m_runOrder.size(); ++i) m_targets[size_t(m_runOrder[i])]->status = incompleted;
    m_position = m_runOrder.size();
    m_cancelRequested = false;
    finishRecovery();
    showMessage(kHelperEnded, MB_ICONEXCLAMATION);
    return 0;
  }
  if (!gone) {
    if (m_fileOperation) m_fileOperation->requestEnd();
  } else if (m_fileOperation && !m_fileOperation->endRequested()) {
    UTILITY_INFO(u"YQERecoverDlg::OnProcessEnd", u"abnormal process end");
  } else {
    m_fileOperation.reset();
  }
  return 0;
}

LRESULT YQERecoverDlg::OnFileListError(WPARAM result, LPARAM) {
  UtilityMessage::showError(this, Util::KindRecoveryFile, uint32_t(result), kTitle);
  EndDialog(IDCANCEL);
  return 0;
}

// Close, and Escape and the title bar's close, which come as its command: refused while a loader or a
// recovery runs, whose threads still report to the dialog.
void YQERecoverDlg::OnBnClickedCancel() {
  if (!closable()) return;
  if (m_mode != 2 && showMessage(kCloseQuestion, kQuestionStyle) != IDYES) return;
  CKxUIDialogEx::OnCancel();
}

void YQERecoverDlg::OnCancel() {
  if (!closable()) return;
  CKxUIDialogEx::OnCancel();
}

void YQERecoverDlg::releaseFileList() {
  if (std::exchange(m_fileListReleased, true)) return;
  if (const std::shared_ptr<driveOperator> op = m_manager.m_driveOperators.find(m_targetDriveLetter)) {
    OperatorCall call(*op);
    op->utility->deleteFileList();
  }
}

void YQERecoverDlg::OnDestroy() {
  releaseFileList();
  m_list.m_pListener = nullptr;
  CKxUIDialogEx::OnDestroy();
}

// ---- the volume check ----

void YQERecoverDlg::OnBnClickedSalvage() {
  m_manager.startProcessing(m_targetDriveLetter, DriveManager::OperationSalvage);
  if (showMessage(kCheckQuestion, 0x134, kCheckTitle, UtilityMessage::text(kInstructionNote)) == IDYES) {
    releaseFileList();
    Sleep(2000);
    const VolumeCheckOutcome outcome = m_volumeCheck();
    if (outcome.started)
      logRunEnd(u"[Volume Check]", m_targetDriveLetter, outcome.result, kVolumeCheckQuit, uint32_t(outcome.lastCommand),
                u"", uint32_t(outcome.point));
    // Nothing ran: the check's own start told the user. A quit shows nothing.
    if (outcome.started && outcome.result == 0) {
      showMessage(kCheckDone, 0, kCheckTitle);
    } else if (outcome.started && outcome.result != kVolumeCheckQuit) {
      showMessage(kCheckFailed, 0x0B, kCheckTitle);
    }
  }
  // The recovery dialog ends whatever the answer: the check replaced the volume's file list.
  EndDialog(IDCANCEL);
  m_manager.endProcessing(m_targetDriveLetter, DriveManager::OperationSalvage);
}
