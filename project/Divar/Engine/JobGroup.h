// A job group is one copy request of the user: the files and folders taken from one source (a local
// or network folder, an FTP site or a cartridge) and written under one destination folder of a
// cartridge or of a local disk. Each file, folder or link to create is a job.
//
// Both are held through shared pointers; a job points back to its group with a plain pointer, valid
// while the group's job list holds the job.
//
// Locks, in the order they are taken: the group's recursive lock (every group field), then the one
// global job lock (every job's status and statistics, and the groups' status counters), then the
// progress records' lock. Reserved cartridge space is released under the group lock after the global
// job lock has been left.
#pragma once

#include <QCryptographicHash>
#include <QDateTime>
#include <QString>

#include <array>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "JOVEngineTypes.h"
#include "JOVObject.h"
#include "JobGroupProgress.h"

class JobExec;
class JobGroup;
class JobListThreadManager;

using jg_id_type = uint32_t;
constexpr jg_id_type kNoJobGroupId = 0xFFFFFFFF;

// The job statuses and group statuses by name, and the added-information codes the job side sets.
namespace JobCode {
enum : int32_t { Registered = 0, Processing = 1, Suspended = 2, Finished = 3, Failed = 4, Canceled = 5, NoStatus = 6 };
}
namespace GroupCode {
enum : int32_t {
  Waiting = 0,
  Finished = 1,
  PartiallyFinished = 2,
  Processing = 3,
  Failed = 4,
  Canceled = 5,
  Suspended = 6,
  NoStatus = 7
};
}
namespace AddedCode {
enum : int32_t {
  DestinationAccessDenied = 0,
  SourceAccessDenied = 1,
  LocalWriteProtected = 2,
  CartridgeWriteProtected = 3,
  FileExists = 4,
  FolderExists = 5,
  FileLimit = 6,
  SourceNotFound = 7,
  NoFreeSpace = 8,
  NameTooLong = 9,
  ReadError = 15,
  CartridgeReadError = 16,
  DestinationLost = 17,
  SourceLost = 18,
  InternalError = 19,
  WriteError = 20,
  DriveInUse = 21,
  Overwritten = 22,
  Renamed = 23,
  Merged = 24,
  None = 25
};
// False for the informational codes 22 to 25, true for every other.
inline bool isError(int32_t code) { return code < Overwritten || code > None; }
}  // namespace AddedCode

class Job : public JOVObject {
 public:
  // How the execution groups small files into packs and decides their verification.
  struct PackingRecord {
    bool firstOfPack = false;
    bool lastOfPack = false;
    bool written = false;        // all of the job's data reached the destination
    bool packComplete = false;   // the pack's data was completely written (set on its last job)
    uint32_t packCount = 0;
    uint64_t packTotal = 0;
    uint32_t verified = 0;       // 2 the size matched and the read-back is pending, 3 verified
    bool flushed = false;        // the volume's buffers were flushed for this job
    bool nodeSizeKnown = false;  // nodeSize was found in the pack's node list
    uint64_t nodeSize = 0;
    // The pack's average and total size reach the job's thresholds (set on a pack's first job).
    bool averageLarge = false;
    bool totalLarge = false;
  };

  Job(const std::u16string& sourcePath, const std::u16string& destinationPath, const std::u16string& fileName,
      bool isFolderJob);
  ~Job() override;

  // The one lock of every job's status and statistics and of the groups' status counters.
  static std::recursive_mutex& globalLock();

  JobGroup* getGroup() const { return group_; }
  void setGroup(JobGroup* group) { group_ = group; }
  const std::u16string& getSourcePath() const { return SourcePath_; }
  void setSourcePath(const std::u16string& value) { SourcePath_ = value; }
  const std::u16string& getDestinationPath() const { return DestinationPath_; }
  void setDestinationPath(const std::u16string& value) { DestinationPath_ = value; }
  const std::u16string& getSourceFileName() const { return SourceFileName_; }
  void setSourceFileName(const std::u16string& value) { SourceFileName_ = value; }
  std::u16string getDestinationFileName() const;
  void setDestinationFileName(const std::u16string& value);
  std::u16string getSourceFullPath() const;
  std::u16string getDestinationFullPath() const;

  JobGroupProgress& progress() { return progress_; }
  const JobGroupProgress& progress() const { return progress_; }
  uint64_t getCartridgeSize() const;
  void setCartridgeSize(uint64_t size);
  uint64_t getFileSize() const { return FileSize_; }
  // Also the total of the job's progress record.
  void setFileSize(uint64_t size);
  uint32_t getJobID() const { return JobID_; }
  void setJobID(uint32_t id) { JobID_ = id; }
  int32_t getAddedInformation() const;
  void setAddedInformation(int32_t code);
  bool hasError() const { return AddedCode::isError(getAddedInformation()); }
  bool isFolderJob() const { return IsFolderJob_; }
  bool hasSymLink() const { return hasSymLink_; }
  bool isDirTarget() const { return IsDirTarget_; }
  const std::u16string& getSymLinkTarget() const { return SymLinkTarget_; }
  void setSymLinkTarget(const std::u16string& target, bool isFolder);
  // The file no longer fitted on the destination when its transfer list was built.
  bool isOverCapacity() const { return overCapacity_; }
  void setOverCapacity(bool overCapacity) { overCapacity_ = overCapacity; }

  uint64_t getReadSize() const;
  uint64_t getReadTime() const;
  uint64_t getWriteSize() const;
  uint64_t getWriteTime() const;
  void setStatistics(uint64_t readSize, uint64_t readTime, uint64_t writeSize, uint64_t writeTime);
  void addReadStatistics(uint64_t bytes, uint64_t milliseconds);
  void addWriteStatistics(uint64_t bytes, uint64_t milliseconds);

  QString getMd5() const;
  void setMd5(const QString& md5);
  void resetMd5Digest();
  void addToMd5Digest(const void* data, uint32_t size);
  // Md5 becomes the lower-case hexadecimal text of the digest.
  void finishMd5();
  // The running digest of the data written (made when absent).
  QCryptographicHash& md5Digest();

  int32_t getStatus() const;
  // Moves the job's count in its group's counters, then stores the status (global job lock).
  void setStatus(int32_t status);

  PackingRecord getPacking() const;
  void setPacking(const PackingRecord& packing);
  uint64_t getSmartVerifyAvgSize() const { return SmartVerifyAvgSize_; }
  uint64_t getSmartVerifyTotalSize() const { return SmartVerifyTotalSize_; }
  void setSmartVerifySizes(uint64_t average, uint64_t total);
  // The SmartVerify thresholds a job takes when it is made: the master settings, which the job
  // manager hands in when it is created (128 MiB and 2 GiB until then).
  static void setSmartVerifyDefaults(uint64_t average, uint64_t total);

 private:
  JobGroup* group_ = nullptr;
  std::u16string SourcePath_;
  std::u16string DestinationPath_;
  std::u16string SourceFileName_;
  std::u16string DestinationFileName_;
  JobGroupProgress progress_;
  uint64_t cartridgeSize_ = 0;
  uint64_t FileSize_ = 0;
  uint32_t JobID_ = 0xFFFFFFFF;
  int32_t AddedInformation_ = AddedCode::None;
  bool IsFolderJob_ = false;
  bool hasSymLink_ = false;
  bool IsDirTarget_ = false;
  bool overCapacity_ = false;
  std::u16string SymLinkTarget_;
  uint64_t ReadSize_ = 0, ReadTime_ = 0, WriteSize_ = 0, WriteTime_ = 0;
  QString Md5_;
  int32_t status_ = JobCode::NoStatus;
  PackingRecord packing_;
  uint64_t SmartVerifyAvgSize_;
  uint64_t SmartVerifyTotalSize_;
  // Made when the job's data is first written: a loaded list of a million jobs carries none.
  std::unique_ptr<QCryptographicHash> md5Digest_;
};

using JobPtr = std::shared_ptr<Job>;
using JobList = std::vector<JobPtr>;

// The few answers of a cartridge drive that the job group needs for the space its jobs take.
struct CartridgeGeometry {
  uint64_t blockSize = 2048;
  uint64_t paritySymbolSize = 0;
};

// The write policy of a cartridge volume: bit 1 of the mode flags means parity is written; N symbols
// per stripe of which M are parity.
struct WritePolicy {
  uint32_t modeFlags = 0;
  uint32_t writeClusterBlocks = 0;
  uint32_t parityInClusterBlocks = 0;
  uint32_t symbolCount = 0;  // N
  uint32_t parityCount = 0;  // M
  bool writesParity() const { return (modeFlags & 0x2) != 0; }
};

class JobGroup : public JOVObject {
 public:
  // Volume label, media serial number, drive model, drive serial number, media product name.
  struct CartridgeInfo {
    std::u16string volumeLabel;
    std::u16string mediaSerialNumber;
    std::u16string modelName;
    std::u16string serialNumber;
    std::u16string mediaProductName;
  };
  using UsedCartridge = std::pair<std::string, std::string>;  // media serial number, media product name

  JobGroup(const std::u16string& sourceVolume, const std::u16string& destinationVolume, const std::u16string& sourcePath,
           const std::u16string& destinationPath);
  ~JobGroup() override;

  std::recursive_mutex& mutex() const { return mutex_; }

  // ---- Stored fields ----
  std::u16string getSourceVolume() const;
  std::u16string getDestinationVolume() const;
  std::u16string getSourcePath() const;
  std::u16string getDestinationPath() const;
  jg_id_type getJobGroupID() const;
  void setJobGroupID(jg_id_type id);
  QDateTime getRegistrationDateTime() const;
  void setRegistrationDateTime(const QDateTime& value);
  QDateTime getStartDateTime() const;
  void setStartDateTime(const QDateTime& value);
  QDateTime getEndDateTime() const;
  void setEndDateTime(const QDateTime& value);
  std::u16string getRepresentSourcePath() const;
  void setRepresentSourcePath(const std::u16string& value);
  std::u16string getRepresentFileName() const;
  void setRepresentFileName(const std::u16string& value);
  std::u16string getRepresentDestinationPath() const;
  // A non-empty text gets a leading backslash when it has none.
  void setRepresentDestinationPath(const std::u16string& value);
  std::u16string getSourceVolumeLabel() const;
  void setSourceVolumeLabel(const std::u16string& value);
  std::u16string getDestinationVolumeLabel() const;
  void setDestinationVolumeLabel(const std::u16string& value);
  uint32_t getJobNumber() const;
  void setJobNumber(uint32_t number);
  uint64_t getReadSize() const;
  uint64_t getReadTime() const;
  uint64_t getWriteSize() const;
  uint64_t getWriteTime() const;
  void setReadWriteStatistics(uint64_t readSize, uint64_t readTime, uint64_t writeSize, uint64_t writeTime);
  uint32_t getStatusVolumeCopy() const;
  void setStatusVolumeCopy(uint32_t flags);
  bool isVolumeCopy() const { return (getStatusVolumeCopy() & 0x1) != 0; }
  int32_t getStatus() const;
  void setStatus(int32_t status);

  // ---- Paths of a job ----
  std::u16string getSourcePathOfJob(const Job* job) const;
  std::u16string getDestinationPathOfJob(const Job* job) const;
  // The destination folder of the job below the destination volume.
  std::u16string getDestinationPathOfJobWithoutVolume(const Job* job) const;

  // ---- Job list and numbering ----
  void setNextJobId(int32_t count);
  int32_t getNextJobId() const;
  // Appends a job numbered with the next job number (counting down). Refuses (EngineException,
  // nothing added) when no job number is left.
  void addJob(const JobPtr& job);
  // The job at `index`, loading the list first; EngineException when the index lies outside it.
  void getJob(JobPtr& out, uint32_t index);
  // The job list, loaded from the job store when the group has none: waiting for the loader, or (on
  // the user-interface thread, `wait` false) behind the wait dialog the application installed.
  void getJobList(std::shared_ptr<JobList>& out, bool wait = true);
  void setJobList(const std::shared_ptr<JobList>& list);
  void startJobListThread(bool wait);
  void waitJobListThread();
  void stopJobListThread();
  bool isJobListLoadStopped() const;
  // Stores one loaded job; true when the views were told (every 2048 jobs and at the last).
  bool setJob(uint32_t index, const JobPtr& job);
  void addFreeJobListGuard();
  void releaseFreeJobListGuard();
  int32_t getFreeJobListGuardCount() const;
  void freeJobList();
  // The loader's steps: counters cleared before the jobs are counted again, a stopped load dropped.
  void resetStatusCounts();
  void discardJobList();

  // Told while a list loads (the job-manager proxy's on_jobStatusChanged).
  static void setJobListNotifier(std::function<void()> notifier);
  // Runs the loader behind a modal wait dialog that can cancel it; without one the caller waits.
  static void setWaitDialogRunner(std::function<void(JobListThreadManager&)> runner);

  // ---- Counters, sizes and times ----
  void countJobStatus();
  // Moves a job's count; releases its reserved space when it leaves the waiting statuses. Call it
  // without holding the global job lock when `cartridgeSize` is not 0.
  void updateJobStatusCount(int32_t oldStatus, int32_t newStatus, uint64_t cartridgeSize);
  // EngineException (nothing changed) when more is released than is reserved.
  void releaseReserved(uint64_t size);
  // The space of a failed job set back to Registered, taken again.
  void reserveAgain(uint64_t size);
  std::array<int32_t, 6> getStatusCounts() const;
  int32_t getStatusCount(int32_t status) const;
  // Recomputes every job's cartridge size for the drive's geometry and the volume's write policy. False
  // (nothing changed) when the policy asks for parity it cannot describe (N <= M, or no symbol size).
  bool calcCartridgeSize(const CartridgeGeometry& drive, const WritePolicy& policy);
  static uint64_t cartridgeSizeOf(uint64_t fileSize, const CartridgeGeometry& drive, const WritePolicy& policy);
  uint64_t getTotalCartridgeSize() const;
  uint64_t getReservedJOVSize() const;
  void setEstimatedTime(const JobGroupProgress::Rate& rate, std::optional<uint64_t> sourceCapacity,
                        std::optional<uint64_t> destinationCapacity, const JobGroupProgress::VerifyRate& verify);
  void addProcessedBytes(Job& job, uint64_t bytes);
  void addJobElapsedTime(Job& job, int64_t (JobGroupProgress::*advance)());
  void addElapsed(uint64_t milliseconds);
  uint64_t getElapsed() const;
  JobGroupProgress& progress() { return progress_; }
  JobGroupProgress getProgress() const;
  // A group that ended Finished or Partially finished counts as wholly done.
  void setProgressPercent(int32_t percent);
  void updateReadWriteSize();
  uint64_t getFinishedFileSize();

  // ---- Added information ----
  int32_t getAddedInformation() const;
  uint32_t getAddedInformationJob() const;
  bool isAddedInformationError() const;
  // Errors win over informational results; among equals the lower job number. A code of the whole
  // group (kGroupWide) replaces no job's code of its kind.
  static constexpr uint32_t kGroupWide = 0xFFFFFFFF;
  void setAddedInformation(int32_t code, uint32_t jobNumber);
  void clearNoSpaceAddedInformation();

  // ---- Cartridges ----
  void setSourceCartridgeInfo(const CartridgeInfo& info);
  void setDestinationCartridgeInfo(const CartridgeInfo& info);
  std::optional<CartridgeInfo> getSourceCartridgeInfo() const;
  std::optional<CartridgeInfo> getDestinationCartridgeInfo() const;
  void clearUsedCartridges();
  bool addUsedCartridge(const UsedCartridge& cartridge);
  bool isUsedCartridge(const std::string& mediaSerialNumber, const std::string& mediaProductName) const;
  std::vector<UsedCartridge> getUsedCartridges() const;
  std::u16string getCartridgeLogText() const;
  bool getCheckedCartridgeSpanning() const;
  void setCheckedCartridgeSpanning(bool value);
  // The job at which the group stopped for another cartridge, and the execution that waits for it
  // (cleared when the group continues or its execution ends).
  void setSpanningJob(const JobPtr& job);
  JobPtr getSpanningJob() const;
  void setSpanningExec(const std::shared_ptr<JobExec>& exec);
  std::shared_ptr<JobExec> getSpanningExec() const;
  void setSpanningRestartIndex(uint32_t jobNumber);
  uint32_t getSpanningRestartIndex() const;
  void setSpanningResumePoint(uint64_t bytes, uint64_t milliseconds);
  std::pair<uint64_t, uint64_t> getSpanningResumePoint() const;
  void setSpanningResumeSaved(bool saved);
  bool isSpanningResumeSaved() const;

  // ---- The execution's pack state ----
  struct PackState {
    bool discontinue = false;
    JobList jobs;
    std::vector<std::pair<std::u16string, JobPtr>> paths;
    std::set<std::u16string> folders;
    std::u16string commonFolder;
    uint32_t writeMode = 0;
    bool useSpeedPriorityMode = false;
  };
  PackState& packState() { return pack_; }

 private:
  mutable std::recursive_mutex mutex_;
  const std::u16string SourceVolume_;
  const std::u16string DestinationVolume_;
  std::shared_ptr<JobList> jobList_;
  bool jobListLoadStop_ = false;
  std::shared_ptr<JobListThreadManager> jobListLoader_;
  int32_t countOfFreeJobListGuard_ = 0;
  const std::u16string SourcePath_;
  const std::u16string DestinationPath_;
  JobGroupProgress progress_;
  jg_id_type JobGroupID_ = kNoJobGroupId;
  QDateTime RegistrationDateTime_, StartDateTime_, EndDateTime_;
  std::u16string RepresentSourcePath_, RepresentFileName_, RepresentDestinationPath_;
  uint32_t JobNumber_ = 0;
  uint64_t totalCartridgeSize_ = 0;
  uint64_t reservedJOVSize_ = 0;
  std::u16string SourceVolumeLabel_, DestinationVolumeLabel_;
  int32_t nextJobId_ = -1;
  uint64_t ReadSize_ = 0, ReadTime_ = 0, WriteSize_ = 0, WriteTime_ = 0;
  std::array<int32_t, 6> statusCounts_{};
  int32_t AddedInformation_ = AddedCode::None;
  uint32_t addedInformationJob_ = 0xFFFFFFFF;
  bool addedInformationIsError_ = false;
  std::optional<CartridgeInfo> sourceCartridge_, destinationCartridge_;
  uint64_t elapsedMilliseconds_ = 0;
  bool checkedCartridgeSpanning_ = false;
  JobPtr spanningJob_;
  std::shared_ptr<JobExec> spanningExec_;
  uint32_t spanningRestartIndex_ = 0;
  std::vector<UsedCartridge> usedCartridges_;
  uint64_t resumeBytes_ = 0, resumeMilliseconds_ = 0;
  bool resumeSaved_ = false;
  uint32_t StatusVolumeCopy_ = 0;
  int32_t status_ = GroupCode::NoStatus;
  PackState pack_;
};

using JobGroupPtr = std::shared_ptr<JobGroup>;
