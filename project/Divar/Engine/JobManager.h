// The job manager: the single owner of the Divar's job groups. It keeps every group of the job store,
// the queue of waiting groups, the executions, the job-manager status and the used-path registry, and
// runs one thread that makes every change of that state from messages posted by the windows (through
// the job-manager proxy) and by the executions. A priority queue (suspend and cancel) is served before
// the normal queue.
//
// It also expands copy requests into transfer lists (JobManagerTransfer.cpp) on a worker thread of
// their own: one build at a time; a new request cancels the running build and waits for it.
//
// Locks, in the order they are taken: the manager lock (recursive), a drive's job lock, a group's
// lock, the counter and progress mutexes, the global job lock. The used-path lock is never taken inside
// the manager lock.
#pragma once

#include <QString>
#include <QList>
#include <QStringList>

#include <array>
#include <chrono>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "IJobManagerEvent.h"
#include "JOVExplorerSettings.h"
#include "JOVObject.h"
#include "JobExecPeers.h"
#include "JobGroup.h"
#include "ThreadUtil.h"
#include "TransferInfo.h"

class JOVDriveObject;
class FtpManager;
class FtpProxy;
class FtpFileInfo;
class JobExec;
class JobGroupDataBase;
class LibCallback;
class JobGroupProxy;
using JobGroupProxyPtr = std::shared_ptr<JobGroupProxy>;

class JobManager : public JOVObject, public JobExecNotify, public std::enable_shared_from_this<JobManager> {
 public:
  // Limits of job management.
  static constexpr uint32_t kMaxWaitingJobGroups = 1000;
  static constexpr uint32_t kMaxJobs = 1000000;
  static constexpr uint32_t kMaxDepth = 64;
  static constexpr uint32_t kMaxNameLength = 127;
  static constexpr size_t kMaxBusyDrives = 4;

  enum Status : int32_t { NoExecutableJob = 0, Processing = 1, Suspended = 2, TransitionToSuspended = 3,
                          TransitionToProcessing = 4 };
  // Results of checkFileName.
  enum NameCheck : int32_t { NameOK = 0, NameDot = 2, NameDotDot = 3, NameEndsWithDot = 4, NameEndsWithSpace = 5,
                             NameDollar = 6, NameDoubleDollar = 7, NameIllegalChar = 8, NameTooLong = 9 };

  // The outcome of a file operation: 0 done, 1 refused while groups run, 2 failed (detail: the
  // system's error), 3 name too long, 4 illegal character, 5 another naming rule.
  struct FileOperationResult {
    int32_t code = 0;
    uint32_t detail = 0;
    bool operator==(const FileOperationResult&) const = default;
  };
  enum FileOperationCode : int32_t { FileOpDone = 0, FileOpRefused = 1, FileOpFailed = 2, FileOpNameTooLong = 3,
                                     FileOpIllegalChar = 4, FileOpBadName = 5 };

  enum MessageKind : int32_t {
    MsgQueueing = 0, MsgExit = 1, MsgSuspendAll = 2, MsgRestartAll = 3, MsgCancel = 4, MsgRemove = 5, MsgReorder = 6,
    MsgRestartSpanning = 7, MsgCancelByID = 8, MsgCancelByError = 9, MsgCompleted = 16, MsgGroupStatus = 17,
    MsgJobStatus = 18, MsgJobsExecStatus = 19, MsgVerify = 20, MsgJobProgress = 21, MsgSpanning = 22,
    MsgSpanningDequeue = 23, MsgWakeUp = 24, MsgCreateFolder = 12, MsgOpenWithExplorer = 13, MsgRenameFile = 14,
    MsgRenameFolder = 15
  };

  struct ThreadMessage : ThreadUtil::Message {
    using ThreadUtil::Message::Message;
  };
  struct MsgGroup : ThreadMessage {
    MsgGroup(int32_t kind, JobGroupPtr group) : ThreadMessage(kind), group(std::move(group)) {}
    JobGroupPtr group;
  };
  struct MsgId : ThreadMessage {
    MsgId(int32_t kind, jg_id_type id) : ThreadMessage(kind), id(id) {}
    jg_id_type id;
  };
  struct MsgReoderJobGroup : ThreadMessage {
    MsgReoderJobGroup(std::vector<jg_id_type> ids, jg_id_type target)
        : ThreadMessage(MsgReorder), ids(std::move(ids)), target(target) {}
    std::vector<jg_id_type> ids;
    jg_id_type target;
  };
  // Kinds 16 to 22: the execution, its group, and a job when the notice concerns one; kinds 19 and
  // 20 carry job lists.
  struct MsgJobExecNotify : ThreadMessage {
    MsgJobExecNotify(int32_t kind, std::shared_ptr<JobExec> exec, JobGroupPtr group, JobPtr job = {})
        : ThreadMessage(kind), exec(std::move(exec)), group(std::move(group)), job(std::move(job)) {}
    std::shared_ptr<JobExec> exec;
    JobGroupPtr group;
    JobPtr job;
    JobList jobs, checked;
  };

  // A file operation of the lists, built on the caller's stack; the manager's thread fills in the
  // result and sets the done event.
  struct MsgReqFileOperation : ThreadMessage {
    MsgReqFileOperation(int32_t kind, std::u16string path, std::u16string newPath, std::u16string name)
        : ThreadMessage(kind, false), path(std::move(path)), newPath(std::move(newPath)), name(std::move(name)) {}
    void setResult(FileOperationResult value) {
      result = value;
      done.set();
    }
    std::u16string path, newPath, name;
    ThreadUtil::Event done;
    FileOperationResult result;
  };

  // Holds a recursive mutex without owning it at first; released on destruction when held.
  class ScopedLock {
   public:
    explicit ScopedLock(std::recursive_mutex& mutex) : lock_(mutex, std::defer_lock) {}
    virtual ~ScopedLock() = default;
    void lock() { lock_.lock(); }

   private:
    std::unique_lock<std::recursive_mutex> lock_;
  };

  // callback: the engine's drive look-up; userSetting: the user's current settings.
  JobManager(LibCallback* callback, const JOVExplorerMasterSetting& master,
             std::function<JOVExplorerUserSetting()> userSetting);
  ~JobManager() override;
  JobManager(const JobManager&) = delete;
  JobManager& operator=(const JobManager&) = delete;

  // ---- Life cycle ----
  // Starts the thread, deletes the waiting groups of the store, fails their jobs, reads every group and
  // trims the store to its limits.
  bool initialize();
  void threadEnd() { exitRequestToMainThread(); }
  void exitRequestToMainThread();
  void setEventHandler(IJobManagerEvent* handler) { pIJobManagerEvent_ = handler; }
  // The registered FTP sites, for copies from "ftp://" sources; set once at start-up.
  void setFtpManager(std::shared_ptr<FtpManager> manager) { ftpManager_ = std::move(manager); }
  // The pause between two tries of an FTP request of a transfer-list build.
  void setFtpRetryPause(std::chrono::milliseconds pause) { ftpRetryPause_ = pause; }

  // ---- Requests (any thread; each posts one message) ----
  void queueingJobGroup(const JobGroupPtr& group);
  void suspendAllJobGroup();
  void restartAllJobGroup();
  void cancelJobGroup(const JobGroupPtr& group);
  void cancelJobGroupByID(jg_id_type id);
  void cancelJobGroupByError(jg_id_type id);
  void cancelJobGroupByError(const JobGroupPtr& group);
  void removeJobGroup(const JobGroupPtr& group);
  void reorderJobGroup(const std::vector<jg_id_type>& groups, jg_id_type target);
  // Another cartridge was put in for the group that stopped on a full one.
  void restartJGCartridgeSpanning(jg_id_type id);

  // ---- File operations (JobManagerFileOperation.cpp): any thread but the manager's; each waits for
  // the manager's thread, which refuses them unless no group runs ----
  FileOperationResult createFolder(const std::u16string& path, const std::u16string& name);
  // The media browser when it takes the path, else the desktop's file manager, started without waiting.
  FileOperationResult openWithExplorer(const std::u16string& path);
  // `name` empty: no naming check (a move).
  FileOperationResult renameFile(const std::u16string& path, const std::u16string& newPath, const std::u16string& name);
  FileOperationResult renameFolder(const std::u16string& path, const std::u16string& newPath, const std::u16string& name);
  // Answers whether the media browser took the path (and sets `failed` when it could not open it).
  void setMediaBrowserOpener(std::function<bool(const std::u16string&, bool&)> opener) { mediaBrowser_ = std::move(opener); }
  // The naming rule of a new name at `path`, as a file operation's result code.
  static int32_t checkFileOperationName(const std::u16string& path, const std::u16string& name);

  // ---- Reads (any thread) ----
  int32_t getStatus();
  std::vector<JobGroupPtr> getJobGroupList();
  std::vector<JobGroupPtr> getWaitingQueue();
  JobGroupPtr getJobGroupByID(jg_id_type id);
  size_t getExecutionCount();
  // Groups queued in the batch, and those of it that completed.
  std::pair<int32_t, int32_t> getJobGroupCounter();
  JobGroupProgress getTotalProgress();
  void setTotalProgress(const JobGroupProgress& progress);
  void setJobGroupCounter(std::pair<int32_t, int32_t> counter);
  bool isExiting() const { return exit_; }

  // ---- The batch's remaining time (JobManagerBatch.cpp) ----
  // One cartridge drive's lane of a recomputation: the groups that run on the drive in order, each
  // group after the entry it waits for on another lane (a wait link has no group).
  struct LaneEntry {
    JobGroupPtr group;
    uint32_t lane = 0, index = 0;
  };
  struct DriveLane {
    uint64_t busy = 0;
    std::u16string root;
    std::vector<LaneEntry> entries;
  };
  using DriveLanes = std::array<DriveLane, kMaxBusyDrives>;
  // The lane of the drive, else the least busy lane other than `excluded` (-1: none); the lowest number
  // wins on equal times.
  static int chooseDriveLane(const std::u16string& root, const DriveLanes& lanes, int excluded);
  // Places the batch's unfinished groups on the drive lanes and makes the longest chain of groups that
  // wait for one another (the critical path) the batch's remaining time and progress queue.
  void resetRemainingTime() override;
  // The total progress from the batch totals and the front group of the progress queue, when that is
  // the group `id`. The caller holds the manager lock.
  void updateTotalProgress(jg_id_type id);
  // The progress queue (the critical path, front first) and the batch totals in milliseconds.
  std::vector<jg_id_type> getProgressQueue();
  std::pair<uint64_t, uint64_t> getBatchTimes();

  // ---- Cartridge spanning (JobManagerSpanning.cpp), on the manager's thread ----
  // Whether the cartridge in `root` can take the rest of the group `id`.
  CartridgeSpanningStatus::STATUS checkCartridgeSpanning(const std::u16string& root, jg_id_type id);
  // The medium in the group's destination drive is one the group has written to.
  bool isAlreadyUsed(jg_id_type id);
  // The group's destination cartridge data read again from its drive; false without a drive object.
  bool refreshCartridgeData_Destination(const JobGroupPtr& group);
  // Prepares the group for the new cartridge (folders made again, the stopped job set back, progress,
  // used cartridges, label) and resumes its execution.
  void continueCartridgeSpanning(const JobGroupPtr& group, const JobPtr& job, const std::shared_ptr<JobExec>& exec);

  // ---- Reports (JobManagerReport.cpp) ----
  // Writes the groups as text, or as CSV for format 1; with makeName, `path` is the folder of an
  // automatic name "Report_yyyyMMdd", " 2", " 3" ... False when the file could not be written whole (a
  // file this call created is then removed).
  bool reportOutput(bool makeName, const QString& path, int32_t format, const QList<JobGroupProxyPtr>& groups);
  // The automatic report of these groups, when the user setting asks for one.
  void autoReportOutput(const std::vector<JobGroupPtr>& groups);

  // ---- Registration (JobManagerRegister.cpp) ----
  // Builds the group of a transfer list the last build delivered, announces it and queues it; false
  // with the reason in the status otherwise. extraFolder: new folders to create below the destination.
  bool addJobGroup(const TransferInfo& info, TransferStatus& status, const std::u16string& extraFolder);

  // ---- Transfer lists (JobManagerTransfer.cpp) ----
  void getTransferInfo(const std::shared_ptr<std::vector<std::u16string>>& sources, const std::u16string& destination,
                       TransferInfo& info);
  void getTransferInfo_search(const std::shared_ptr<std::vector<std::u16string>>& sources, const std::u16string& baseFolder,
                              const std::u16string& destination, TransferInfo& info);
  void getTransferInfoToReRegist(const std::u16string& destination, TransferInfo& info);
  void cancelGetTransferInfo();
  bool isTransferInfoCanceled();
  // Waits for the running build (tests and the exit).
  void waitTransferInfoThread();
  // The naming rule of a file or folder name on a cartridge; the offending character goes to `chars`.
  static int32_t checkFileName(const std::u16string& name, bool underRoot, std::vector<char16_t>& chars,
                               bool sourceIsCartridge);
  // The space a file of `size` bytes takes on a cartridge of this allocation unit, block size and policy.
  static uint64_t sizeOnDestination(uint64_t size, uint64_t allocationUnit, uint64_t blockSize,
                                    const LibDriveIf::RWKFS_WRITE_POLICY_INFORMATION& policy);
  // Folder levels of a path: its backslashes plus one.
  static uint32_t countPathDepth(const std::u16string& path);
  uint64_t getMarginForWriteBy1000Gen1() const { return marginGen1_; }
  uint64_t getMarginForWriteBy1000Gen2() const { return marginGen2_; }
  uint64_t getMarginForWriteBy1000Gen3() const { return marginGen3_; }
  // The budgets the last build left, which the registration reads, with the list that build delivered.
  struct Budgets {
    uint32_t remainingJobs = 0;
    bool destinationIsCartridge = false;
    uint32_t remainingFiles = 0;
    uint32_t remainingDepth = 0;
  };
  Budgets getBudgets();
  // The state of one build, shared by its walks.
  struct Walk;

  // ---- Questions of the windows ----
  // False unless suspended, every group given is waiting, and none would pass a started group that
  // uses one of their cartridge drives.
  bool isEnableToReorderJobGroup(const std::vector<jg_id_type>& groups, jg_id_type target);
  // 1: the destination is on the source cartridge; 2: neither side is a cartridge; 0 otherwise.
  int32_t checkDestinationVolume(const std::u16string& destination, const TransferInfo& info);
  bool isExistTransferDestination(const std::u16string& path);
  // A file job of the group ended Failed or Canceled.
  bool isErrorJobExists(const JobGroupPtr& group);
  std::u16string getDestinationVolume(jg_id_type id);
  // Fills `info` with the group's jobs (only the failed and canceled files with the folders above them,
  // when onlyFailed) for a new build; false when a source is gone.
  bool isEnableToReRegistJobGroup(const JobGroupPtr& group, bool onlyFailed, TransferInfo& info);

  // ---- The used-path registry ----
  // 1: `a` equals `b` or is a folder above it; 0: `b` is a folder above `a`; -1 otherwise.
  static int comparePathInclusion(const QString& a, const QString& b);
  void addUsedPath(const QString& folder);
  void removeUsedPath(const QString& folder);
  void addUsedFile(const std::u16string& path);
  void removeUsedFile(const std::u16string& path);
  // The completed file jobs of the list leave the registry.
  void removeUsedFiles(const JobGroupPtr& group, const JobList& jobs);
  // True when one of the paths is a destination folder being written, above one, or a file being written.
  bool isPathUsedByJobGroup(const QStringList& paths);

  // ---- JobExecNotify: the executions' notices, posted to the manager's thread ----
  void notifyJobGroupStatusChange(JobExec& exec, const JobGroupPtr& group) override;
  void notifyJobStatusChange(JobExec& exec, const JobGroupPtr& group, const JobPtr& job) override;
  void notifyJobProgress(JobExec& exec, const JobGroupPtr& group, const JobPtr& job) override;
  void notifyJobsExecStatusChange(JobExec& exec, const JobGroupPtr& group, const JobList& jobs) override;
  void notifyJobExecVerify(JobExec& exec, const JobGroupPtr& group, const JobList& sizeMatched,
                           const JobList& checked) override;
  void addCreatedFile(const std::u16string& path) override { addUsedFile(path); }
  void setJobGroupStartTime(const JobGroupPtr& group) override;
  void notifyJobGroupCompleted(JobExec& exec) override;
  void notifyJGCartridgeSpanning(JobExec& exec, const JobGroupPtr& group) override;
  // Called directly on the execution's thread.
  void requestCartridgeConfirm(CartridgeConfirm& request) override;
  void requestLockErrorDialog() override;
  void requestUpdateForJob() override;
  std::shared_ptr<FtpFileSource> findFtpSource(const std::u16string& sourceVolume) override;

 protected:
  // ---- The thread ----
  void thread_main();
  void mainLoop();
  void post(ThreadMessage* message);
  void postPriority(ThreadMessage* message);
  // One message; the group of a queueing message is handed back to be released after the pass.
  void handleMessage(ThreadMessage& message, JobGroupPtr& queued, bool& running);
  void doQueueingJobGroup(const JobGroupPtr& group);
  void doExit(bool& running);
  void doCompleted(const std::shared_ptr<JobExec>& exec, bool& running);
  void doCartridgeSpanningDequeue();
  void doRestartJGCartridgeSpanning(jg_id_type id);
  FileOperationResult requestFileOperation(int32_t kind, const std::u16string& path, const std::u16string& newPath,
                                           const std::u16string& name);
  void doFileOperation(MsgReqFileOperation& request);
  void doSuspendAllJobGroup();
  void doRestartAllJobGroup();
  void doCancelJobGroup(const JobGroupPtr& group, bool byError);
  void doRemoveJobGroup(const JobGroupPtr& group);
  void doReorderJobGroup(const MsgReoderJobGroup& message);
  void doExecNotify(MsgJobExecNotify& message);
  // The executions' end: the execution leaves the map.
  void eraseExecution(const std::shared_ptr<JobExec>& exec);
  // Starts the groups that may start now (at most four busy cartridge drives).
  virtual void checkOfExecutableJobGroup(JobGroupPtr& held);
  // Starts the execution of a group taken from the waiting queue.
  virtual void startExecution(const JobGroupPtr& group);
  // The execution's view of a drive.
  virtual std::shared_ptr<JobDriveObject> makeJobDrive(const std::shared_ptr<JOVDriveObject>& drive);
  bool notifyJobManagerStatus(int32_t status, bool force);
  void updateJobManagerStatus();
  void resetBatch(bool keepCounts);
  void removeFromBatch(const JobGroupPtr& group, bool decrement);
  void checkDatabaseLimit(bool notify);
  std::shared_ptr<JOVDriveObject> getJOV(const std::u16string& root);

  // ---- The FTP walk of a transfer-list build (JobManagerTransfer.cpp) ----
  bool makeSrcTransferInfoFTP(FtpProxy& proxy, Walk& walk, uint32_t depth, const std::u16string& walkBase,
                              const std::u16string& relativePath, const FtpFileInfo* item);
  std::shared_ptr<FtpManager> ftpManager_;
  std::chrono::milliseconds ftpRetryPause_{1000};
  IJobManagerEvent& events();
  QString usedPathKey(const JobGroup& group) const;

  // ---- Transfer lists (JobManagerTransfer.cpp) ----
  struct BuildArguments;
  void startGetTransferInfo(const std::shared_ptr<std::vector<std::u16string>>& sources, const std::u16string& baseFolder,
                            const std::u16string& destination, const TransferInfo& info);
  void getTransferInfoThread(std::shared_ptr<BuildArguments> arguments);
  void getTransferInfoComImpl(const std::vector<std::u16string>& sources, const std::u16string& baseFolder,
                              const std::u16string& destination, TransferInfo& info, TransferStatus& status);
  void setTransferCancelled();
  void cancelCheck(Walk& walk);
  void keepBudgets(const Budgets& budgets);
  bool addJobGroupImpl(const TransferInfo& info, TransferStatus& status, const std::u16string& extraFolder);
  // What identifies a delivered list: its source side and its size (the windows may change its
  // destination).
  struct DeliveredList {
    std::u16string srcRoot, srcBaseDir;
    size_t files = 0, folders = 0;
    uint64_t totalBytes = 0;
    bool reRegist = false;
    static DeliveredList of(const TransferInfo& info);
    bool operator==(const DeliveredList&) const = default;
  };
  // The cartridge walk of one source (false when it is not found) and of one folder below it.
  bool makeChildren(Walk& walk, uint32_t depth, const std::shared_ptr<JOVDriveObject>& drive,
                    const std::u16string& walkBase, const std::u16string& relativePath);
  void makeChildrenSub(Walk& walk, uint32_t depth, const std::shared_ptr<JOVDriveObject>& drive,
                       const std::u16string& walkBase, const std::u16string& parent, const std::u16string& name);
  // The naming and capacity checks of the finished list; throws T_UNCHECKED when cancelled.
  void checkTransferList(TransferInfo& info, TransferStatus& status, const std::shared_ptr<JOVDriveObject>& destination,
                         const std::shared_ptr<JOVDriveObject>& source);

  // ---- Guarded by the manager lock ----
  std::recursive_mutex managerMutex_;
  int32_t status_ = NoExecutableJob;
  std::vector<JobGroupPtr> waitingQueue_;
  std::shared_ptr<std::vector<JobGroupPtr>> jobGroupList_ = std::make_shared<std::vector<JobGroupPtr>>();
  std::map<JobExec*, std::shared_ptr<JobExec>> executions_;
  std::vector<JobGroupPtr> batchList_;
  std::vector<JobGroupPtr> queuedSinceIdle_;
  int32_t numOK_ = 0, numNG_ = 0;
  std::vector<JobGroupPtr> progressQueue_;
  uint64_t batchEstimated_ = 0, batchFinished_ = 0;

  // ---- Guarded by their own mutexes ----
  std::mutex counterMutex_;
  int32_t queuedCount_ = 0, completedCount_ = 0;
  std::mutex progressMutex_;
  JobGroupProgress totalProgress_;
  std::recursive_mutex usedPathMutex_;
  std::map<QString, std::shared_ptr<QStringList>> usedPaths_;

  // ---- Transfer-list state ----
  std::mutex transferMutex_;
  bool transferCancelRequested_ = false;
  bool transferCancelled_ = false;
  std::mutex transferThreadMutex_;
  std::unique_ptr<std::thread> transferThread_;
  std::u16string relativeBase_;
  std::mutex budgetsMutex_;
  Budgets budgets_;
  std::optional<DeliveredList> delivered_;

  // ---- Set once, or the manager thread's ----
  LibCallback* pCallback_ = nullptr;
  IJobManagerEvent* pIJobManagerEvent_ = nullptr;
  JobGroupDataBase* store_ = nullptr;
  std::function<JOVExplorerUserSetting()> userSetting_;
  JOVExplorerMasterSetting master_;
  std::deque<jg_id_type> queueCartridgeSpanning_;
  std::function<bool(const std::u16string&, bool&)> mediaBrowser_;
  bool sortByNumerical_ = true;
  uint64_t marginGen1_ = 0, marginGen2_ = 0, marginGen3_ = 0;
  ThreadUtil::MessageQueue normalQueue_;
  ThreadUtil::MessageQueue priorityQueue_;
  std::unique_ptr<std::thread> pMainThread_;
  std::atomic<bool> exit_{false};
  std::vector<std::shared_ptr<JOVDriveObject>> drivesToRelease_;
  // Groups of the automatic report, written after the thread's pass outside the manager lock.
  std::vector<JobGroupPtr> reportPending_;
  void writePendingReport();
};
