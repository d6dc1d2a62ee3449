// What the execution of a job group asks of its neighbours, as three small interfaces: the cartridge
// drive object of a side, the FTP site a group reads from, and the job manager that receives the
// execution's notifications. The drive object, the FTP proxy and the job manager implement them.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "JobGroup.h"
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
};
