// The Utility's drive manager: the one owner of what the Utility knows about the attached cartridge
// drives.
//
// - The drive table (letter -> DriveInfo) that the views show. The refresh thread (DriveCtrlThread.h)
//   fills it; the device pane's DriveInfoListener is given the whole table after every change, on the
//   thread that changed it and with the manager's lock held.
// - The operator table: one driveOperator per letter, through which every library call for the drive
//   is made. An operator lives on, after its drive is gone, while operation threads still hold it.
// - The processing marks: which operations the windows have running on which drive, and what must
//   happen to the drive (a refresh, or its removal) when the last of them ends. Device changes that
//   arrive while a drive is busy are deferred that way, never lost.
// - The operation threads: every maintenance operation runs on a detached thread of its own, started by
//   execOperation with the drive's operator bound to its body (OperationFrame.h). The start operations
//   (exec...) bind a body's arguments; the windows mark the drive busy around them.
// - The firmware table beside the executable, and the firmware updates that wait for their drive's
//   restart (DriveManagerFirmware.cpp).
//
// Locks, in the order they may be nested: the manager's lock (recursive; the table, the marks, the
// reboot waiters) before the operator set's lock; the firmware lock alone. Listeners must not call back
// into the manager.
#pragma once

#include <functional>
#include <list>
#include <map>
#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DriveInfo.h"
#include "DriveOperator.h"
#include "OperationListeners.h"
#include "UtilityLog.h"
#include "ui/mfc.h"
#include "ui/mfc_util.h"

class CDriveCtrlThread;

// Set by the media pane before it starts a write-protect change (it greys its buttons meanwhile);
// cleared by the change's body when it ends, on every path.
extern std::atomic<bool> g_cmWriteRunning;

class DriveManager {
 public:
  // Operation codes of the processing marks, as the windows use them (the manager never interprets one).
  enum Operation : unsigned {
    OperationFormat = 1,
    OperationFinalize = 2,
    OperationMaintenance = 3,  // firmware update, alarm clear
    OperationRollback = 4,
    OperationRecoveryFile = 5,
    OperationCMWrite = 6,
    OperationDuplicateMedia = 8,
    OperationSalvage = 10,
  };
  // Requests of checkProcessing against a busy drive.
  enum Request : unsigned {
    RequestRefresh = 1,          // does not override a pending removal
    RequestRemove = 2,
    RequestRefreshOverride = 3,  // a drive that is new or came back: its refresh replaces a pending removal
  };

  // The drives' operators, at most one per letter.
  class DriveOperatorManager {
   public:
    std::shared_ptr<driveOperator> find(WCHAR letter);
    void insertIfNotexist(WCHAR letter);
    // False when the letter has no operator.
    bool erase(WCHAR letter);

   private:
    CCriticalSection m_lock;
    std::set<std::shared_ptr<driveOperator>> m_operators;
  };

  // The program's manager, created (with its refresh thread) by the first call.
  static DriveManager* getInstance();

  // A manager of its own with its own refresh thread; the program has only getInstance's.
  DriveManager();
  // Waits for the operation threads it started to end, then ends the refresh thread.
  virtual ~DriveManager();
  // Waits until every operation thread started so far has returned (a body goes on with its closing
  // lines after its end notification) and has ended.
  void waitForOperationThreads();
  // Ends the refresh thread once it has finished the request it is on (later requests are dropped). A
  // program calls it for getInstance's manager before it exits, so that no drive query runs while the
  // process takes itself down.
  void stopRefreshThread();
  DriveManager(const DriveManager&) = delete;
  DriveManager& operator=(const DriveManager&) = delete;

  // The device pane; null: nobody is told.
  void setListener(DriveInfoListener* listener);

  void startProcessing(WCHAR letter, unsigned op);
  void endProcessing(WCHAR letter, unsigned op);
  // Records a request against a busy drive; true when the drive is busy and its removal is pending.
  bool checkProcessing(WCHAR letter, unsigned request);

  // Asks the library for a fresh record of the drive with the five selectors (identity, status block,
  // alarm, medium state, volume contents). False when the drive has no operator, its firmware is being
  // written, or an operation is inside a library call on it (a refresh then follows the operation's
  // end; `busy`, when given, tells these two apart from a missing operator); else true with the
  // library's code in `result`.
  bool getDriveInfoFromDrive(WCHAR letter, const bool selectors[5], DriveInformation& out, unsigned& result,
                             bool* busy = nullptr);
  std::vector<DriveInfo> getDriveInfoList();
  // 0 no record or waiting for its restart, 1 no mounted medium, 2 a mounted medium. emptyMedium (for
  // status 2): the volume holds only its root folder.
  unsigned getDriveStatus(WCHAR letter, bool* emptyMedium);
  // Makes sure the drive has an operator and asks the refresh thread to check it.
  void addDrive(WCHAR letter);
  // Forgets the drive, or (not forced, while busy or waiting for its firmware reboot) keeps it waiting
  // for its restart.
  void removeDrive(WCHAR letter, bool force);
  void eject(WCHAR letter);
  // The main frame's WM_DEVICECHANGE: volume arrivals add drives, removals remove them. Always TRUE.
  BOOL onDeviceChange(UINT eventType, DWORD_PTR data);

  // The drive check of the refresh thread: stores a fresh record of a supported drive in the table.
  void notifyUpdate(WCHAR letter, const DriveInformation& info, bool notify);
  bool isYQEDrive(const DriveInformation& info);
  // The medium refresh of a listed drive.
  void updateMediaInfo(WCHAR letter, const DriveInformation& info);
  // Releases the firmware update that waits for the drive of this serial number (a stored number also
  // matches the end of a longer one).
  void waitRebootFire(const std::string& serialNumber);

  // Requests to the refresh thread; they never wait.
  void postDriveUpdate(WCHAR letter, unsigned kind);
  void postAllUpdate(bool clear);
  // Calls `f` with each drive letter of the table while the table lock is held.
  template <typename F>
  void forEachDrive(F f) {
    CSingleLock lock(&m_lock, TRUE);
    for (const auto& entry : m_driveInfos) f(entry.first);
  }

  // Starts `body` (callable with the drive's shared operator) on a detached thread of its own. False
  // (and nothing started, no listener called) when the drive has no operator or no thread can be made.
  template <typename F>
  bool execOperation(WCHAR targetDrive, F body);

  using YQEUtility = YqeUtilityLib::YQEUtility;

  // ---- medium operations, under the drive's named lock (DriveManagerMedium.cpp) ----
  // Each start operation binds its body's arguments and starts it (execOperation's result). A body ends
  // its listener once with the library's code, or 0x210007 when another program holds the drive.
  bool execFormat(WCHAR targetDrive, FormatListener* listener, bool bCapacityRecovery, uint8_t backtrackCode,
                  CEvent* startEvent, YQEUtility::FormatCallback* callback, bool skipDriveLock);
  bool execFinalize(WCHAR targetDrive, FinalizeListener* listener, CEvent* startEvent);
  bool execClearAlarm(WCHAR targetDrive, ClearAlarmListener* listener, CEvent* startEvent);
  bool execCMWrite(WCHAR targetDrive, CMWriteListener* listener, bool bEnableCMWrite);
  bool runFormat(std::shared_ptr<driveOperator> op, FormatListener* listener, bool bCapacityRecovery,
                 uint8_t backtrackCode, CEvent* startEvent, YQEUtility::FormatCallback* callback, bool skipDriveLock);
  bool runFinalize(std::shared_ptr<driveOperator> op, FinalizeListener* listener, CEvent* startEvent);
  bool runClearAlarm(std::shared_ptr<driveOperator> op, ClearAlarmListener* listener, CEvent* startEvent);
  bool runCMWrite(std::shared_ptr<driveOperator> op, CMWriteListener* listener, bool bEnableCMWrite);
  // Whether the "started" line of the drive's running format was written (its closing line follows
  // only then). The media pane sets it when the user approves a capacity recovery and it writes the
  // line itself.
  void setFormatStartLogged(WCHAR letter);
  bool formatStartLogged(WCHAR letter);

  // ---- rollback, salvage, media check, duplication (DriveManagerVolume.cpp) ----
  // The arguments of one duplication, passed to the library unchanged and in order. The pointers are
  // the window's; they stay valid until its end notification.
  struct DuplicateMediaParam {
    uint32_t mode = 0;  // the library's write-error policy
    uint32_t option1 = 0;  // its mode
    uint32_t option2 = 0;  // its destination kind
    std::u16string path;
    std::array<uint32_t, 8>* pCounts = nullptr;
    std::vector<YQEUtility::DuplicateFileResult>* pResults = nullptr;
    uint32_t* pResult = nullptr;  // the library's code, stored before the end notification
    bool bSupDiscSpanning = false;
    YQEUtility::DuplicateMediaCallback* pCallback = nullptr;
    YQEUtility::FileOperationCallback* pFileOperation = nullptr;  // null: the library's own file access
  };
  bool execRollback(WCHAR targetDrive, RollbackListener* listener, YQEUtility::RollbackCallback* callback,
                    CEvent* startEvent);
  bool execSalvage(WCHAR targetDrive, SalvageListener* listener, YQEUtility::SalvageCallback* callback,
                   CEvent* startEvent);
  bool execMediaCheck(WCHAR targetDrive, MediaCheckListener* listener, YQEUtility::MediaCheckCallback* callback,
                      CEvent* startEvent, bool bResume);
  bool execDuplicateMedia(WCHAR targetDrive, DuplicateMediaListener* listener, CEvent* startEvent, uint32_t mode,
                          uint32_t option1, uint32_t option2, const std::u16string& path,
                          std::array<uint32_t, 8>* pCounts, std::vector<YQEUtility::DuplicateFileResult>* pResults,
                          uint32_t* pResult, bool bSupDiscSpanning, YQEUtility::DuplicateMediaCallback* pCallback,
                          YQEUtility::FileOperationCallback* pFileOperation);
  // Ends the drive's duplication: committing on a thread of its own, abandoning on the calling thread
  // (true, and nobody told, when the drive's operator is gone).
  bool closeDuplicateMedia(WCHAR targetDrive, DuplicateMediaCloseListener* listener, bool bCommit,
                           YQEUtility::FileOperationCallback* pFileOperation);
  bool runRollback(std::shared_ptr<driveOperator> op, RollbackListener* listener, YQEUtility::RollbackCallback* callback,
                   CEvent* startEvent);
  bool runSalvage(std::shared_ptr<driveOperator> op, SalvageListener* listener, YQEUtility::SalvageCallback* callback,
                  CEvent* startEvent);
  bool runMediaCheck(std::shared_ptr<driveOperator> op, MediaCheckListener* listener,
                     YQEUtility::MediaCheckCallback* callback, CEvent* startEvent, bool bResume);
  bool runDuplicateMedia(std::shared_ptr<driveOperator> op, DuplicateMediaListener* listener, CEvent* startEvent,
                         DuplicateMediaParam& param);
  bool runCloseDuplicateMedia(std::shared_ptr<driveOperator> op, DuplicateMediaCloseListener* listener,
                              CEvent* startEvent, bool bCommit, YQEUtility::FileOperationCallback* pFileOperation);
  // The recovery of one file from its parity stream into `outputFolder`, written through `files`; by its
  // path on the volume (beginning with a backslash) or by the driver's entry of a file that needs
  // recovery. The listener's end comes once, with the library's code and the written file's name. Bound
  // with all but the operator and started by execOperation.
  bool runRecoveryFile(std::shared_ptr<driveOperator> op, RecoveryFileListener* listener, const std::u16string& path,
                       const std::u16string& outputFolder, YQEUtility::RecoveryFileCallback* callback,
                       YQEUtility::FileOperationCallback* files);
  bool runRecoveryFile(std::shared_ptr<driveOperator> op, RecoveryFileListener* listener,
                       const YQEUtility::RequiredFileInformation& file, const std::u16string& outputFolder,
                       YQEUtility::RecoveryFileCallback* callback, YQEUtility::FileOperationCallback* files);
  // Queries on the calling thread under the operator lock. False without an operator (nothing asked) or
  // when the library's code is not 0. kind 1: the files a running salvage will bring back; else the
  // files that need recovery.
  bool doGetRecoveryRequiredFile(WCHAR targetDrive, std::vector<YQEUtility::RequiredFileInformation>& files, int kind);
  // The library's code in `result`; false only when the drive has no operator.
  bool doGetFilesDuplicateMedia(WCHAR targetDrive, const std::u16string& sourceFolder, bool copyCM,
                                YQEUtility::DuplicateFileSummary& summary, bool protect, uint32_t& result);
  bool doCheckDuplicateMedia(WCHAR targetDrive, uint32_t destinationKind, const std::u16string& destination,
                             bool formatDestination, bool& rewritable, uint32_t& check,
                             YQEUtility::FileOperationCallback* files, uint32_t& result);
  // Whether the cartridge now in the drive is the open duplication's source.
  bool doIsSameMedia(WCHAR targetDrive, bool& same, uint32_t& result);

  // ---- firmware update (DriveManagerFirmware.cpp) ----
  struct FirmwareEntry {
    CString version;      // for display: "1.23" for the table's 123
    CString packageFile;  // below the program's folder
    int32_t numericVersion = 0;  // 123; 0 when the table gives no number
  };
  // Reads the table beside the executable (its path with ".dat" for its extension), or the given one;
  // false when the file cannot be opened (the table is then empty).
  bool loadFirmwareTable();
  bool loadFirmwareTable(const std::u16string& tablePath);
  std::optional<FirmwareEntry> findFirmwareEntry(const std::string& model);
  // The update's body with its arguments bound, the operator left for execOperation.
  std::function<bool(std::shared_ptr<driveOperator>)> bindFirmUpdate(std::string model, FirmUpdateListener* listener,
                                                                     CEvent* startEvent);
  // Writes the model's package to the drive and waits (without limit) for the drive to come back; true
  // only then.
  bool runFirmUpdate(std::shared_ptr<driveOperator> op, const std::string& model, FirmUpdateListener* listener,
                     CEvent* startEvent);

  // ---- cache-folder change and host system check (DriveManagerSystemCheck.cpp) ----
  // Each starts its body on a detached thread of its own; false when no thread can be made.
  bool execChangeCache(ChangeCacheListener* listener, const std::u16string& folder,
                       YQEUtility::ChangeCacheCallback* callback);
  bool execSystemCheck(SystemCheckListener* listener);
  bool runChangeCache(ChangeCacheListener* listener, std::u16string folder, YQEUtility::ChangeCacheCallback* callback);
  bool runSystemCheck(SystemCheckListener* listener);
  // The host check by the helper instance in the user's session, with the attached drives: the result
  // bits, whether a newer firmware than a drive's is in the table, and the devices the check named.
  void doSystemCheck(uint32_t& resultBits, bool& firmwareOlder, std::u16string& causedDevices);
  // The helper's argument for the drives of the table (its first part, the process's later parts).
  struct SystemCheckDrives {
    std::u16string letters, codes;
    uint32_t highest = 0;
    bool k12u = false;
    bool firmwareOlder = false;
  };
  SystemCheckDrives systemCheckDrives();
  // The drive code of a model: its generation (0 to 3), plus 8 for a Fibre Channel model.
  static uint32_t driveCode(const std::string& model);
  // Whether a system check ran in this process, and the result bits of the first one.
  static bool systemCheckDone;
  static uint32_t savedSystemCheckResult;

  DriveOperatorManager m_driveOperators;

 private:
  friend class CDriveCtrlThread;

  struct Processing {
    std::vector<unsigned> operations;  // one element per start not yet ended
    unsigned pendingAction = 0;        // 0 nothing, 1 refresh, 2 remove, when the last one ends
  };

  // Debug line and operator, without asking the refresh thread.
  void addOperator(WCHAR letter);
  void notifyListener();
  // Empties the drive table; the records it held.
  DriveInfoMap takeDriveTable();
  // Stores a record kept through a clear scan (a busy drive's), unless the drive has a fresh one.
  void keepDriveRecord(const DriveInfo& record);
  bool startThread(WCHAR targetDrive, std::function<void()> run);

  // Operation threads started and not yet ended: their bodies use the manager to the end. Each thread
  // is joined once its body returned: by the next start, or by waitForOperationThreads.
  struct OperationThread {
    std::thread thread;
    bool returned = false;
  };
  std::mutex m_runningLock;
  std::condition_variable m_runningEnded;
  size_t m_running = 0;
  std::list<OperationThread> m_threads;

  DriveInfoListener* m_listener = nullptr;
  std::mutex m_ctrlThreadLock;  // guards m_ctrlThread alone: a post never waits for the drive check
  std::unique_ptr<CDriveCtrlThread> m_ctrlThread;
  CCriticalSection m_lock;
  DriveInfoMap m_driveInfos;
  std::map<std::string, std::shared_ptr<driveOperator>> m_rebootWaiters;
  std::map<WCHAR, Processing> m_processing;
  CCriticalSection m_firmwareLock;
  std::atomic<WCHAR> m_firmwareUpdatingDrive{0};
  std::mutex m_firmwareTableLock;  // the table and the folder
  std::map<CString, FirmwareEntry> m_firmwareTable;  // by model name
  CString m_programFolder;                           // with its final separator
  std::mutex m_formatLock;
  std::set<WCHAR> m_formatStartLogged;  // drives whose running format wrote its "started" line
};

template <typename F>
bool DriveManager::execOperation(WCHAR targetDrive, F body) {
  constexpr const WCHAR* kLogSource = u"DriveManager.h";
  std::shared_ptr<driveOperator> op = m_driveOperators.find(targetDrive);
  if (!op) {
    UTILITY_DEBUG(u"DriveManager::execOperation", u"pDriveOperator is null *****");
    return false;
  }
  UTILITY_DEBUG(u"DriveManager::execOperation", u"DriveManager::execOperation [targetDrive=%lc] *****\n", targetDrive);
  CSingleLock lock(&m_lock, TRUE);
  return startThread(targetDrive, [op = std::move(op), body = std::move(body)]() mutable { body(op); });
}
