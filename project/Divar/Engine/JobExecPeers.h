// What the execution of a job group asks of its neighbours, as three small interfaces: the cartridge
// drive object of a side, the FTP site a group reads from, and the job manager that receives the
// execution's notifications. JOVJobDrive (JOVJobDrive.h) answers the first from a JOVDriveObject; the
// FTP proxy and the job manager implement the others.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "JOVLock.h"
#include "JobGroup.h"
#include "JobGroupProgress.h"
#include "LibDriveIf.h"
#include "ftpimpl/ftpinfo.h"

class JobExec;

// A cartridge drive as the execution sees it.
class JobDriveObject {
 public:
  // The drive's mount record: mounted flag, media type (1 to 8), maximum number of files.
  struct MountInformation {
    bool mounted = false;
    uint32_t mediaType = 0;
    uint32_t maxFiles = 0;
  };

  virtual ~JobDriveObject() = default;
  // The drive's name in log lines ("E:").
  virtual std::u16string getDriveName() const = 0;
  virtual bool getMountInformation(MountInformation& information) = 0;
  virtual bool getFileCount(uint32_t& count) = 0;
  virtual bool getCapacityBytes(uint64_t& total, uint64_t& free) = 0;
  // Flushes the volume and commits a new track when a file of `size` bytes would span discs.
  virtual bool commitNewTrackIfRequired(uint64_t size) = 0;
  virtual bool getPolicy(WritePolicy& policy) = 0;
  virtual CartridgeGeometry getGeometry() const = 0;

  // What a whole run of a group needs. The defaults answer as a free drive holding the expected
  // cartridge that asks for nothing more.
  using JobLock = std::unique_lock<std::mutex>;
  // The drive lock shared with the Utility (false when another program holds it).
  virtual bool lockDrive() { return true; }
  virtual bool unlockDrive() { return true; }
  // Whether the medium in the drive has this media serial number; false when it cannot be read.
  virtual bool checkCartridge(const QString& /*mediaSerialNumber*/, bool& same) {
    same = true;
    return true;
  }
  // exclusiveFailed: the drive refused the exclusive mode (another program uses it).
  virtual bool prepareExclusiveAccess(bool& exclusiveFailed) {
    exclusiveFailed = false;
    return true;
  }
  virtual bool releaseExclusiveAccess() { return true; }
  virtual bool isExclusive() { return false; }
  virtual bool getNominalCapacity(uint64_t& capacity) {
    capacity = 0;
    return true;
  }
  virtual JobGroupProgress::Rate getTransferRate(bool /*forWrite*/) { return {}; }
  virtual int32_t getJOVGeneration() const { return 0; }
  // A holder of the drive's job lock, not yet taken: one job's folder, link or file is created and
  // opened under it.
  virtual void createScopedLock(std::unique_ptr<JobLock>& holder) { holder = std::make_unique<JobLock>(jobMutex_, std::defer_lock); }
  virtual void flushVolumeBuffers() {}
  // The node list of a folder of the volume ("\dir") and everything below it.
  virtual bool getFileListNode(const std::u16string& /*folder*/, LibDriveIf::NodeListBuffer& /*list*/) { return false; }
  virtual bool getDiscUsageInformation(LibDriveIf::RWKFS_DISC_USAGE_INFORMATION& /*usage*/) { return false; }

 private:
  std::mutex jobMutex_;
};

// The question to the user when a drive holds another cartridge than the group's: the expected
// cartridge's five texts; the user interface sets cancelled or not and unlocks `wait`.
struct CartridgeConfirm {
  QString volumeLabel;
  QString mediaSerialNumber;
  QString modelName;
  QString serialNumber;
  QString mediaProductName;
  JOVUtil::Lock wait;
  bool cancelled = false;
};

// An FTP site a job group reads from: one open server file at a time.
class FtpFileSource {
 public:
  virtual ~FtpFileSource() = default;
  virtual bool isLoggedIn() = 0;
  // The server-side path of an "ftp://" path.
  virtual QString toServerPath(const QString& path) = 0;
  virtual bool openfile(const QString& serverPath) = 0;
  virtual bool readfile(uint32_t count, char* buffer, uint32_t& read) = 0;
  virtual bool seekfile(uint64_t position) = 0;
  virtual bool closefile() = 0;
  virtual bool getFileInfo(const QString& serverPath, FtpFileInfo& info) = 0;
  // Drops the site's cached folder listing, so that a run sees the files as they are now.
  virtual void clearFileInfoCache() {}
};

class FtpProxy;

// The FTP site of a group as the program has it: the registered host's proxy. Without a proxy (a
// site no longer registered) the site is logged out and every request fails.
class FtpProxySource : public FtpFileSource {
 public:
  explicit FtpProxySource(std::shared_ptr<FtpProxy> proxy);
  bool isLoggedIn() override;
  QString toServerPath(const QString& path) override;
  bool openfile(const QString& serverPath) override;
  bool readfile(uint32_t count, char* buffer, uint32_t& read) override;
  bool seekfile(uint64_t position) override;
  bool closefile() override;
  bool getFileInfo(const QString& serverPath, FtpFileInfo& info) override;
  void clearFileInfoCache() override;

 private:
  const std::shared_ptr<FtpProxy> proxy_;
};

// The job manager's side of the execution: every call posts a message to the manager's thread.
class JobExecNotify {
 public:
  virtual ~JobExecNotify() = default;
  virtual void notifyJobGroupStatusChange(JobExec& exec, const JobGroupPtr& group) = 0;
  virtual void notifyJobStatusChange(JobExec& exec, const JobGroupPtr& group, const JobPtr& job) = 0;
  virtual void notifyJobProgress(JobExec& exec, const JobGroupPtr& group, const JobPtr& job) = 0;
  virtual void notifyJobsExecStatusChange(JobExec& exec, const JobGroupPtr& group, const JobList& jobs) = 0;
  virtual void addCreatedFile(const std::u16string& path) = 0;
  // The jobs whose size matched, and the jobs whose check is over, of a pack's verification.
  virtual void notifyJobExecVerify(JobExec& /*exec*/, const JobGroupPtr& /*group*/, const JobList& /*sizeMatched*/,
                                   const JobList& /*checked*/) {}
  // The group ended (not when it ends Suspended); the manager releases the drives' exclusive access.
  virtual void notifyJobGroupCompleted(JobExec& /*exec*/) {}
  // The destination cartridge is full: the group waits for another cartridge.
  virtual void notifyJGCartridgeSpanning(JobExec& /*exec*/, const JobGroupPtr& /*group*/) {}
  // Asks the user interface; without one nobody can answer and the request is cancelled.
  virtual void requestCartridgeConfirm(CartridgeConfirm& request) {
    request.cancelled = true;
    request.wait.unlock();
  }
  virtual void requestLockErrorDialog() {}
  virtual void requestUpdateForJob() {}
  virtual void setJobGroupStartTime(const JobGroupPtr& group) { group->setStartDateTime(QDateTime::currentDateTime()); }
  // The FTP site of an "ftp://" source, looked up anew for every run (the host list may have changed);
  // empty when the caller set the source itself.
  virtual std::shared_ptr<FtpFileSource> findFtpSource(const std::u16string& /*sourceVolume*/) { return nullptr; }
  virtual void resetRemainingTime() {}
};
