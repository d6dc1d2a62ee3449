// One cartridge drive as the Divar sees it: the drive object follows the drive's medium, its alarms
// and the drive lock it shares with the Utility, keeps the drive's medium and mount information cheap
// to ask for, lists the cartridge's folders, and keeps the job groups registered on the drive.
//
// The engine thread creates it when the drive comes, polls it when idle and drops it when the drive
// goes; windows reach it through its proxy; the job manager and the job executions write through it.
// It is held by shared pointers (the engine's drive list, a running worker, a proxy call), and holds
// the engine weakly.
//
// Locks: driveMutex guards the state and the shared volume handle; mountMutex the mount cache;
// jobGroupListMutex the registered job groups; threadMapMutex the listing threads. driveMutex is
// taken before mountMutex and before a lock object's own mutex, never inside them. The windows read
// the medium's figures (mediaCacheMutex), the medium and lock flags (atomics), the mount record and
// the label cache under locks that no call into the kernel host is made under; what is not cached
// yet is read on the drive's threads and reported through the engine.
#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "JOVDriveListing.h"
#include "YQEUtilityLib.h"
#include "JOVDriveModels.h"
#include "JOVLock.h"
#include "JOVObject.h"
#include "LibDriveIf.h"

class JobGroup;
class IDriveObjectEvent;
class JOVFilerFileListModel;
class JOVTreeView;
class JOVDriveObject;
namespace JOVUtil {
struct WatchStop;
}

// What a drive object tells and asks the engine: the drive's icon (its alarm state) changed, the
// drive became unusable (once, until it is usable again) or is usable again after a format; stop the
// drive's file-system watchers (the wait object is opened when done, at once without a watcher);
// close the media browser the Divar started (true when it did); a mount record read from the driver
// differs from the one cached before it (what the menus offer may change); the label the windows
// asked for was read in the background.
class JOVDriveEngineIf {
 public:
  virtual ~JOVDriveEngineIf() = default;
  virtual void driveIconStatusChange(const std::u16string& driveRoot) = 0;
  virtual void postDriveError(const std::u16string& driveRoot) = 0;
  virtual void watchStop(const std::u16string& driveRoot, JOVUtil::WatchStop* wait) = 0;
  virtual bool closePendrix() = 0;
  virtual void driveOK(const std::u16string& driveRoot) = 0;
  virtual void mountInformationChanged(const std::u16string& driveRoot) = 0;
  virtual void volumeLabelRead(const std::u16string& driveRoot) = 0;
};

// The background refresh of a drive object's mount record.
class Thread_getMountInformation : public QThread {
 public:
  JOVDriveObject* owner = nullptr;

 protected:
  void run() override;
};

// The background read of a drive object's volume label for the windows.
class Thread_getVolumeLabel : public QThread {
 public:
  JOVDriveObject* owner = nullptr;

 protected:
  void run() override;
};

class JOVDriveObject : public JOVObject,
                       public YqeUtilityLib::ProcessCallback,
                       public YqeUtilityLib::YQEUtility::FormatCallback,
                       public std::enable_shared_from_this<JOVDriveObject> {
 public:
  // The result of a format or finalize when another program holds the drive lock.
  static constexpr uint32_t kDriveLockedResult = 0x210007;
  using ScopedLock = std::unique_lock<std::mutex>;
  // The drive object's summary of the driver's mount record; the empty record stands for one that
  // was not read.
  struct MountInformation {
    bool mounted = false;
    bool fileSystemAccess = false;
    bool writable = false;
    int32_t mediaType = 0;
    uint32_t maxFileCount = 0;
    bool formattable = false;
    bool restoreCapacityRequired = false;
    bool finalizable = false;
    bool operator==(const MountInformation&) const = default;
  };
  static MountInformation mountInformationOf(const LibDriveIf::RWKFS_MOUNT_INFORMATION& record);

  // Figures of the drive-information area.
  struct MediaCache {
    bool capacityValid = false;
    uint64_t capacity = 0;
    uint64_t remaining = 0;
    std::u16string volumeLabel;
    int32_t mediaType = 0;
    bool discUsageValid = false;
    uint8_t lastWrittenDisc = 0;
    uint8_t currentDisc = 0;
    uint8_t totalDiscs = 0;
  };

  using TransferRate = JOVDriveModels::TransferRate;
  // Unique ID of a file -> lower-case hexadecimal MD5.
  using HashMap = std::unordered_map<uint64_t, QString>;

  // Receives the entries of one listed folder. reserve is told the number of entries first.
  class ChildCollector {
   public:
    virtual ~ChildCollector() = default;
    virtual void reserve(size_t /*count*/) {}
    virtual void add(JOVPath path, JOVFileAttribute attribute) = 0;
  };

  enum UnavailableReason : int32_t { ReasonNone = 0, ReasonAlarm = 1, ReasonMount = 2, ReasonUtility = 3,
                                     ReasonRemote = 4 };

  // driveRoot: "E:". drive: the drive access to use (a LibDrive when none is given).
  JOVDriveObject(const std::u16string& driveRoot, std::shared_ptr<JOVDriveEngineIf> engine,
                 std::unique_ptr<LibDriveIf> drive = nullptr);
  ~JOVDriveObject() override;
  JOVDriveObject(const JOVDriveObject&) = delete;
  JOVDriveObject& operator=(const JOVDriveObject&) = delete;

  void setEventHandler(const std::shared_ptr<IDriveObjectEvent>& handler);

  // ---- Checks of the engine thread ----
  bool checkDrive(bool& driveError);
  bool lockCheck();
  // A medium that came or went without an insertion or removal message (none comes where no desktop
  // shell runs) marks the status changed: the engine's idle work tells the windows, which then read
  // the label anew.
  bool mediaCheck();
  bool setMediaIn(bool insertion);
  bool update();
  bool isStatusChanged();
  bool isLockedByUtility();
  int32_t getUnavailableReason() const;
  bool isUnavailable() const { return unavailable; }
  bool isMediaIn() const { return mediaIn; }
  bool isAlarmShown() const { return alarmShown; }
  std::u16string getDrivePath() const { return driveRoot; }

  // ---- The drive lock shared with the Utility ----
  bool lockDrive();
  bool unlockDrive();

  // ---- The shared volume handle ----
  bool openVolume();
  bool closeVolume();

  // ---- Job groups and the cartridge's identity ----
  // Job groups queued for a cartridge in this drive. A job group gives its identifier
  // (getJobGroupID) and its reserved size, read under its own lock (getReservedJOVSize). These are
  // templates so that the drive object builds without the job-group type.
  template <typename Group = JobGroup>
  void addJG(const std::shared_ptr<Group>& group) {
    std::lock_guard lock(jobGroupListMutex);
    registeredJobGroups.push_back(group);
  }
  template <typename Group = JobGroup>
  void delJG(const std::shared_ptr<Group>& group) {
    std::lock_guard lock(jobGroupListMutex);
    for (auto it = registeredJobGroups.begin(); it != registeredJobGroups.end(); ++it) {
      if (*it == group) {
        registeredJobGroups.erase(it);
        return;
      }
    }
    logJobGroupNotFound(group ? group->getJobGroupID() : 0u);
  }
  template <typename Group = JobGroup>
  uint64_t getReservedJOVSize() {
    std::lock_guard lock(jobGroupListMutex);
    uint64_t sum = 0;
    for (const std::shared_ptr<Group>& group : registeredJobGroups) sum += group->getReservedJOVSize();
    return sum;
  }
  bool checkCartridge(const QString& expected, bool& same);

  // ---- Threads ----
  // Lists `folder` (with its drive root) on a thread of its own and hands the one listing to the event
  // handler once per list and once per tree requester. A folder already being listed, or a drive
  // object being torn down, refuses the request (a log line). A folder that cannot be listed gives the
  // requesters an empty listing only when it is known to be gone.
  void emitDirectoryUpdate(const std::u16string& folder, const std::vector<const JOVFilerFileListModel*>& lists,
                           const std::vector<const JOVTreeView*>& trees);
  void waitThreads();
  void endThread(const QThread* thread);
  // Enters the directory-update thread of `folder`; false once waitThreads has begun or when the
  // folder has one.
  bool addListingThread(const std::u16string& folder, const std::shared_ptr<QThread>& thread);
  size_t listingThreadCount();

  // ---- Medium and mount information ----
  MountInformation getMountInformation();
  MountInformation getMountInformation_impl();
  MountInformation refreshMountInformation();
  void clearMountInformationCache();
  // Waits until a background refresh that runs has ended.
  void waitMountInformation();
  bool isWritable();
  bool isFormattable();
  bool isFinalizable();
  bool isRestoreCapacityRequired();
  int32_t getMediaType();
  bool getNominalCapacity(uint64_t& capacity);
  uint64_t getAllocationUnit() const { return allocationUnit; }
  uint64_t getBlockSize() const { return blockSize; }

  bool getCapacityBytes(uint64_t& capacity, uint64_t& remaining, bool fresh, bool skipMountCheck);
  bool getDiscUsageInformation(LibDriveIf::RWKFS_DISC_USAGE_INFORMATION& usage);
  bool getFileCount(uint32_t& count);
  bool getPolicy(LibDriveIf::RWKFS_WRITE_POLICY_INFORMATION& policy);
  void updateMediaCache();
  std::optional<MediaCache> getMediaCache();

  bool getModelName(std::string& name);
  QString modelName() const;
  bool isSupportedModel() const;
  bool isFibreChannelDrive() const;
  int32_t getJOVGeneration() const;
  TransferRate getTransferRate(bool forWrite);
  std::string getSerialNumber();
  bool getMediaSerialNumber(std::string& serial);
  bool getMediaProductName(std::string& name);

  std::u16string getVolumeLabel();
  // The label as cached, for the windows: never waits for the drive. Not cached yet, it is empty, and
  // a thread of the drive reads it; the engine tells the windows when it is read (volumeLabelRead).
  std::u16string getCachedVolumeLabel();
  // The label is read again at the next getVolumeLabel.
  void clearLabelCache() {
    std::lock_guard lock(mountMutex);
    labelCached = false;
    ++labelGeneration;
  }
  bool setVolumeLabel(const std::u16string& label);

  // ---- Exclusive access, writing aids, eject, format and finalize ----
  bool prepareExclusiveAccess(bool& exclusiveFailed);
  bool releaseExclusiveAccess();
  bool enterExclusiveMode();
  bool isExclusive() const { return exclusive; }
  int32_t getExclusiveCount();
  // Gives the holder a new lock on the drive's job mutex, not yet locked.
  void createScopedLock(std::unique_ptr<ScopedLock>& holder);
  bool commitNewTrackIfRequired(uint64_t writeSize);
  bool isCommitNewTrackRequired(HANDLE* handle, uint64_t writeSize, bool checkWriteSize);
  void flushVolumeBuffers();
  bool eject();
  // False (and logged) while a format or finalize of the drive runs.
  bool startFormat(bool restoreCapacity, uint8_t volumeType);
  bool startFinalize();
  void answerReconfirmFormat(bool answer);
  bool isFormatting() const { return formatting; }
  bool isFinalizing() const { return finalizing; }
  void progress(uint8_t percentage, uint32_t kind);
  void notifyProgress(uint32_t percent, uint32_t context) override { progress(static_cast<uint8_t>(percent), context); }
  bool notifyDiscNum(uint32_t discs) override;
  // The minutes a restoring format of `discs` discs takes, about ten for twelve.
  static uint8_t formatMinutes(uint32_t discs);
  // The pauses between attempts to enter exclusive mode (tests record them).
  void setSleeper(std::function<void(uint32_t milliseconds)> sleeper);

  // ---- The cartridge's file list (JOVDriveObjectFileList.cpp) ----
  // Writes every folder and file of the cartridge as one comma-separated row each into `target`
  // (UTF-16 LE with byte-order mark, CR LF), under a temporary name in the target's folder renamed at
  // the end; true when the whole file was written. A second export of this drive while one runs is
  // refused.
  bool fileList(const QString& target);

  // ---- Folder listing and look-up (paths below the drive root begin with a backslash) ----
  bool getChildListNode(const std::u16string& folder, LibDriveIf::NodeListBuffer& list, HashMap* hashes);
  bool getChildListNodeTest(const std::u16string& folder);
  bool getFileListNode(const std::u16string& start, LibDriveIf::NodeListBuffer& list);
  bool getChild(const std::u16string& path, ChildCollector& collector, bool withHash, bool pathIsVolumeRelative,
                bool includeRoot);
  bool getFiles(const std::u16string& path, std::shared_ptr<JOVInfo>& info, bool withHash, bool pathIsVolumeRelative);
  bool getFilesImpl(const std::u16string& path, JOVInfo& info, bool withHash, bool pathIsVolumeRelative);
  std::shared_ptr<FindHandle> findFirst(const std::u16string& path);
  std::optional<JOVPath> findNext(const std::shared_ptr<FindHandle>& handle, std::optional<JOVFileAttribute>& attribute);
  // 0 missing, 1 a folder, 2 a file or a link; through the child-list cache.
  int findFile(const std::u16string& path, std::shared_ptr<JOVFileInfo>& info, bool withHash);
  std::optional<JOVPath> findFile(const std::u16string& path, std::optional<JOVFileAttribute>& attribute,
                                  bool withHash);
  bool findPath(const std::u16string& folder, std::shared_ptr<JOVDirInfo>& info, bool withHash);
  void clearChildListCache();
  // The absolute, cleaned target of a shortcut, with "/" separators.
  static QString getSymLinkTargetPath(const QString& shortcutPath, const QString& target);

  // Parses a hash-list reply into `hashes` (entries of MD5 type only; the first ID wins).
  static void parseHashList(const LibDriveIf::HashListData& reply, HashMap& hashes);
  // The attribute of one 304-byte child entry.
  static JOVFileAttribute attributeOfEntry(const uint8_t* entry);
  // The name of one 304-byte child entry: its units up to the first NUL, at most 128.
  static std::u16string nameOfEntry(const uint8_t* entry);
  // Whether a name is one the one-level expansion leaves out (exact, case-sensitive).
  static bool isHiddenFolderName(const std::u16string& name);
  static bool isHiddenFileName(const std::u16string& name);

 private:
  friend class Thread_getMountInformation;
  friend class Thread_getVolumeLabel;

  void logJobGroupNotFound(uint32_t id);
  void formatRun(bool restoreCapacity, uint8_t volumeType);
  void finalizeRun();
  // One format or finalize run at a time: claimed by its start (false, logged under `function`, while
  // another runs), marked ending as it sends its last event, and over once the drive is released.
  bool claimMaintenance(const char16_t* function);
  void sendLastEvent(const std::function<void(IDriveObjectEvent&)>& event);
  void finishMaintenance();
  // Steps shared by the format and the finalize: the drive lock and the watchers; false when the
  // drive lock cannot be taken. Their end: the lock released, the caches cleared, the engine told.
  bool beginMaintenance(bool& engineAlive);
  void endMaintenance(bool engineAlive);
  void stopTicker();
  void joinThread(std::unique_ptr<std::thread>& thread);
  void sendEvent(const std::function<void(IDriveObjectEvent&)>& call);
  void reportDriveError();
  void setUnavailable(int32_t reason);
  void rereadLabelAfterLoss(bool cameBack);
  void setLockedByUtility();
  int32_t unreachableReason() const;
  // Folder and path joined with one backslash between them.
  static std::u16string joinRoot(const std::u16string& root, const std::u16string& path);
  std::shared_ptr<JOVFileInfo> fileInfoOfEntry(const uint8_t* entry, const std::u16string& folder,
                                               const HashMap* hashes);
  // Under mountMutex: caches a record read from the driver; true when it differs from the one before.
  bool storeMountRecord(const MountInformation& record);
  // Tells the engine that storeMountRecord changed the record (with no lock of the record held).
  void reportMountRecordChange();

  std::recursive_mutex driveMutex;
  std::recursive_mutex jobGroupListMutex;
  std::recursive_mutex mountMutex;
  std::weak_ptr<IDriveObjectEvent> eventHandler;
  std::weak_ptr<JOVDriveEngineIf> engine;
  std::atomic<bool> mediaIn{false};
  std::string modelName_;
  std::mutex mediaCacheMutex;
  std::optional<MediaCache> mediaCache;
  int32_t mountCacheState = 0;
  MountInformation mountRecord;
  bool refreshRunning = false;  // a background refresh has not stored its result yet
  bool refreshAgain = false;    // it is to read the record once more before storing
  const std::u16string driveRoot;
  bool labelCached = false;
  uint64_t labelGeneration = 0;  // counts the label's drops, so that a late read is not kept
  bool labelReadRunning = false;  // a background read of the label has not ended
  bool labelUnread = false;       // the cached label is empty because the read failed (the host was away)
  std::u16string volumeLabel;
  std::unique_ptr<LibDriveIf> libDrive;
  int32_t openCount = 0;
  HANDLE volumeHandle = INVALID_HANDLE_VALUE;
  bool removalPrevented = false;
  std::atomic<bool> exclusive{false};
  int32_t exclusiveCount = 0;
  std::atomic<bool> unavailable{false};
  std::atomic<int32_t> unavailableReason{0};
  std::atomic<bool> alarmShown{false};
  std::atomic<bool> lockedByUtility{false};
  bool driveLockHeld = false;
  bool statusChanged = false;
  std::atomic<bool> formatting{false};
  std::atomic<bool> finalizing{false};
  // A format or finalize thread: none, running, or past its last event (releasing the drive).
  enum MaintenanceState { kMaintenanceIdle, kMaintenanceRunning, kMaintenanceEnding };
  std::atomic<int> maintenanceState{kMaintenanceIdle};
  std::mutex reconfirmMutex;
  std::mutex fileListMutex;  // one file-list export at a time
  bool reconfirmAnswer = false;
  bool reconfirmDeclined = false;
  std::unique_ptr<JOVUtil::Lock> reconfirmLock;
  std::timed_mutex tickerStop;
  std::unique_ptr<std::thread> tickerThread, formatThread, finalizeThread;
  std::mutex jobMutex;
  std::function<void(uint32_t)> sleeper;
  bool capacityCached = false;
  uint64_t cachedCapacity = 0;
  uint64_t cachedRemaining = 0;
  bool mediaTypeCached = false;
  int32_t cachedMediaType = 0;
  std::vector<std::shared_ptr<JobGroup>> registeredJobGroups;
  std::mutex threadMapMutex;
  bool stopping = false;
  std::map<std::u16string, std::shared_ptr<QThread>> listingThreads;
  std::map<std::u16string, std::map<std::u16string, std::shared_ptr<JOVFileInfo>>> childListCache;
  Thread_getMountInformation mountInfoThread;
  Thread_getVolumeLabel labelThread;
  uint64_t blockSize = 2048;
  std::atomic<uint64_t> allocationUnit{65536};
};
