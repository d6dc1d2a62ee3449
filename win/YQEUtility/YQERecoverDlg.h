// The file recovery dialog: damaged files of one cartridge volume rebuilt from their parity streams into
// a folder outside the cartridge drives.
//
// The list's files come from loaders on a thread of their own (the files the driver records as needing
// recovery, or those a volume check found, at the start; dropped files; files picked in the user's file
// dialog). A loader builds a list of its own and hands it over with its end message, so only the
// user-interface thread touches the rows the list control reads. Perform recovery asks for the
// destination, checks its room, starts a file-operation session in the user's session and, once the
// helper connects, recovers the checked files one after the other, each by a run of the drive manager
// that ends with one end message. While a loader or a recovery runs the dialog cannot be closed, so every
// thread reports to a living dialog.
//
// Modes: 0 from the media pane (the driver's list at the start, Volume Check offered), 1 from the
// rollback's choices (nothing loaded), 2 from the volume check (its files loaded, no check boxes, Back
// closes at once, ends by itself with IDYES or IDNO after a recovery that left no file untried).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BmpAnimationCtrl.h"
#include "DropDownListCtrl.h"
#include "FileOperation.h"
#include "KxUIButton.h"
#include "KxUIDialog.h"
#include "KxUIStatic.h"
#include "OperationFrame.h"
#include "OperationListeners.h"
#include "YQEUtilityLib.h"

class DriveManager;
class YQEMediaInfoView;

class YQERecoverDlg : public CKxUIDialogEx,
                      public RecoveryFileListener,
                      public YqeUtilityLib::YQEUtility::RecoveryFileCallback,
                      public FileOperationListner,
                      public DropFilesListner {
 public:
  using RequiredFile = YqeUtilityLib::YQEUtility::RequiredFileInformation;
  static constexpr UINT IDD = 146;
  enum : UINT {
    kSelectAll = 1037, kDeselectAll = 1038, kAddFiles = 1039, kDeleteFiles = 1040, kSalvage = 1237,
    kList = 1093, kLine = 1143, kInstruction = 1095, kSpaceLabel = 1146, kSpaceValue = 1147, kAnimation = 1133,
  };
  // The messages of the loaders, the runs, the helper session and the start.
  static constexpr UINT WM_LOAD_TARGETS_END = WM_USER + 108, WM_NOTIFY_PROGRESS = WM_USER + 109,
                        WM_OPERATION_END = WM_USER + 110, WM_PROCESS_START = WM_USER + 111,
                        WM_PROCESS_END = WM_USER + 112, WM_FILE_LIST_ERROR = WM_USER + 113;
  // The run's result of a file the user stopped.
  static constexpr uint32_t kCancelled = 0x0400FFFF;
  // Status and caption strings.
  static constexpr UINT kTitle = 143, kBeforeExecution = 255, kRecovering = 256, kCompleted = 257,
                        kIncompleted = 258, kStopped = 259;

  // One file of the list.
  struct CRecoverInfo {
    std::u16string folder;      // up to and including the last backslash
    std::u16string fileName;
    std::u16string outputName;  // the recovered file's name, once recovered
    std::u16string status;
    int32_t vectorID = -1;      // index into the recovery-required list; -1 for a file the user added
    uint64_t size = 0;          // rounded up to a multiple of 64 KiB
    bool checked = true;
    std::u16string fullPath() const { return folder + fileName; }
  };
  using Target = std::shared_ptr<CRecoverInfo>;

  // Null manager: the program's.
  YQERecoverDlg(WCHAR driveLetter, unsigned mode, YQEMediaInfoView* mediaPane, CWnd* parent = nullptr,
                DriveManager* manager = nullptr);
  ~YQERecoverDlg() override;

  // The user's choices in the user's session, replaceable by tests. The folder for the recovered files:
  // false when cancelled; `code` 1 means no write permission, `freeSpace` the folder's free bytes.
  std::function<bool(std::u16string& folder, uint32_t& code, uint64_t& freeSpace)> m_chooseFolder;
  // Files of the volume to add: false when cancelled.
  std::function<bool(std::vector<std::u16string>& files)> m_chooseFiles;
  // Starts the helper session of a recovery (FileOperation through JOVUserModeDialog by default).
  std::function<bool(const std::shared_ptr<FileOperation>&)> m_startSession;
  // Starts one file's run, which reports to the dialog (the drive manager's recovery run by default).
  std::function<bool(const CRecoverInfo&)> m_startRun;
  // The volume check as its dialogs report its end: whether it ran, its result code, the last command
  // it gave the engine and the rollback point it applied.
  struct VolumeCheckOutcome {
    bool started = false;
    uint32_t result = 0;
    int lastCommand = 0;
    int point = 0;
  };
  // The Volume Check button's flow after its question and the file list's release: the volume check's
  // dialogs (their question, start message, run and end).
  std::function<VolumeCheckOutcome()> m_volumeCheck;

  // Report interfaces: only post to the dialog (or read the stop request).
  void notifyProgressRecoveryFile(uint8_t percentage) override;
  void notifyEndRecoveryFile(uint32_t result, const std::u16string& recoveredFilePath) override;
  bool isCancel() override { return m_cancelRequested; }
  void notifyProcessStart() override;
  void notifyProcessEnd(bool processGone) override;
  void notifyDropFiles(HDROP drop) override;

  // State for the callers and the tests.
  const std::vector<CRecoverInfo*>& targets() const { return m_targets; }
  uint64_t displayFileSize() const { return m_displayFileSize; }
  bool running() const { return m_running; }
  bool idle() const { return m_idle; }
  bool fileListReleased() const { return m_fileListReleased; }
  const std::u16string& outputFolder() const { return m_outputFolder; }
  // The required space of a checked size: 1.1 times, truncated, rounded up to 64 KiB.
  static uint64_t requiredSpace(uint64_t checkedSize);

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override {}
  // Escape and the title bar's close: refused while a loader or a recovery runs.
  void OnCancel() override;
  afx_msg void OnBnClickedSelectAll();
  afx_msg void OnBnClickedDeselectAll();
  afx_msg void OnBnClickedAddFile();
  afx_msg void OnBnClickedDeleteFile();
  afx_msg void OnBnClickedSalvage();
  afx_msg void OnBnClickedOk();
  afx_msg void OnBnClickedCancel();
  afx_msg LRESULT OnLoadTargetsEnd(WPARAM, LPARAM list);
  afx_msg LRESULT OnNotifyProgress(WPARAM percent, LPARAM);
  afx_msg LRESULT OnOperationEnd(WPARAM result, LPARAM text);
  afx_msg LRESULT OnProcessStart(WPARAM, LPARAM);
  afx_msg LRESULT OnProcessEnd(WPARAM gone, LPARAM);
  afx_msg LRESULT OnFileListError(WPARAM result, LPARAM);
  afx_msg void OnLvnColumnclickList(NMHDR* header, LRESULT* result);
  afx_msg void OnLvnGetdispinfoList(NMHDR* header, LRESULT* result);
  afx_msg void OnNMClickList(NMHDR* header, LRESULT* result);
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  // A loader's own list, handed to the dialog with its end message.
  struct Loaded;
  // Starts `load` on a detached thread; it fills the list it is given, which comes back with 1132.
  void startLoader(std::function<void(Loaded&)> load);
  void runGetRecoveryRequiredFile(Loaded& loaded);
  void runDropFiles(Loaded& loaded, HDROP drop);
  void runAddFiles(Loaded& loaded, const std::vector<std::u16string>& files);
  // Checks a path and finds its size (on the loader's thread); false (logged) when it is left out.
  bool addTarget(Loaded& loaded, const std::u16string& fullPath, int32_t vectorID);
  bool fileSize(const std::u16string& fullPath, uint64_t& size);

  void refreshList();
  void redrawList();
  void updateButtons();
  void showFileSize();
  void setChecked(CRecoverInfo& target, bool checked);
  void setRecoveringState(bool running);
  bool isEnoughSpaceToRecovery();
  bool prepareRecoverTargets();
  void excecuteRecover();
  bool startRun(const CRecoverInfo& target);
  void finishRecovery();
  void releaseFileList();
  int showMessage(UINT textId, UINT style, UINT captionId = kTitle, const CString& note = CString());
  std::u16string loadText(UINT id) const;
  bool closable() const { return m_idle && !m_running; }

  DriveManager& m_manager;
  const WCHAR m_targetDriveLetter;
  const unsigned m_mode;
  YQEMediaInfoView* const m_mediaPane;

  bool m_sortAscending = false;
  int m_sortColumn = 1;
  std::atomic<bool> m_cancelRequested{false};
  bool m_running = false;
  bool m_mainButtonEnabled = false;
  bool m_idle = false;
  bool m_listEnabled = false;
  bool m_placeholder = false;
  bool m_fileListReleased = false;
  bool m_fileListFailed = false;
  bool m_sessionConnected = false;
  uint64_t m_displayFileSize = 0;
  int m_checkedCount = 0;
  uint64_t m_checkedSize = 0;
  uint64_t m_totalSize = 0;
  std::u16string m_outputFolder;
  std::vector<int> m_runOrder;
  size_t m_position = 0;
  std::vector<RequiredFile> m_requiredFiles;
  std::vector<CRecoverInfo*> m_targets;
  std::map<std::u16string, Target> m_targetMap;
  std::u16string m_beforeExecution;
  std::unique_ptr<KeepAwake> m_keepAwake;
  std::shared_ptr<FileOperation> m_fileOperation;

  DropDownListCtrl m_list;
  CKxUIButton m_buttons[7];
  CKxUIHorizLine m_line;
  CKxUIMultilineTextStatic m_instruction;
  CKxUITextStatic m_spaceLabel, m_spaceValue;
  BmpAnimationCtrl m_animation{true};
};

// Opens the file recovery dialog of the drive modally in `mode` and returns its result (IDYES or IDNO
// after a volume check's recovery in mode 2, else IDCANCEL). The caller holds the drive lock. The
// drive manager is the pane's (the program's without a pane).
INT_PTR showRecoverDialog(CWnd* parent, WCHAR driveLetter, uint32_t mode, YQEMediaInfoView* mediaPane = nullptr);
