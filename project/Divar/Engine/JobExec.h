// The execution of one job group. This part holds the copy of one file job by two threads (the
// group's execution thread reads the source, a writer thread writes the destination, both through
// `TransferControl`), the outcome codes of a job, the loss checks that tell a lost source or
// destination from an ordinary error, and the group's completion status.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "JOVObject.h"
#include "JobExecPeers.h"
#include "JobGroup.h"
#include "LibDriveIf.h"
#include "Reader.h"
#include "TransferControl.h"

class JobExec : public JOVObject, public std::enable_shared_from_this<JobExec> {
 public:
  // The settings the execution copies when it is made (master settings) and at each run (user
  // settings).
  struct Settings {
    uint32_t FileBufferSize = 4u << 20;
    bool EnableMD5 = false;
    bool EnableMD5ForRetrieving = false;
    int32_t WhenFileSameName = 0;  // 0 keep the existing file, 1 overwrite, 2 save under another name
    bool RestrictDiscSpanning = false;
  };

  enum Side : int { DestinationDrive = 0, SourceSide = 1, DestinationSide = 2 };
  // How a file transfer ended.
  enum class Transfer { Complete, Failed, Suspended, Stopped };

  // The highest number tried for "name n.ext" before a same-name file gives up.
  static constexpr uint32_t kMaxRenameNumber = 9999;

  JobExec(std::shared_ptr<JobExecNotify> manager, JobGroupPtr group, std::shared_ptr<JobDriveObject> sourceDrive,
          std::shared_ptr<JobDriveObject> destinationDrive, const Settings& settings);
  ~JobExec() override;

  // The drive interfaces of this run and the FTP site of the source.
  void setDriveInterfaces(std::shared_ptr<LibDriveIf> source, std::shared_ptr<LibDriveIf> destination);
  void setFtpProxy(std::shared_ptr<FtpFileSource> proxy) { ftp_ = std::move(proxy); }
  void setWriteClusterDataSize(uint64_t bytes) { writeClusterDataSize_ = bytes; }
  void setMarginForWriteBy1000(uint64_t margin) { margin_for_write_by_1000_ = margin; }
  // The pack's write mode (2: every write verified) for the control option and the digest.
  void setPackWriteMode(uint32_t mode) { packWriteMode_ = mode; }
  // Called by the reading side once both ends of a file are open: releases the destination drive's
  // job lock held for the job.
  void setJobLockRelease(std::function<void()> release) { releaseJobLock_ = std::move(release); }

  TransferControl& ctrl() { return ctrl_; }
  const JobGroupPtr& group() const { return jg_; }

  // ---- The transfer ----
  // Stops the running transfer at its next safe point (a multiple of the write-cluster data size).
  void stop();
  // Copies one file job: opens the source here, runs the writer thread, and decides the job's status.
  Transfer transferFile(const JobPtr& job, bool resumed);
  void writeRun(JobPtr job, bool resumed, int32_t whenFileSameName, std::shared_ptr<TransferControl::PauseLock> destinationReady,
                std::shared_ptr<TransferControl::PauseLock> startWriting);

  // ---- Outcomes ----
  static bool isError(int32_t code) { return AddedCode::isError(code); }
  static bool isCompleted(int32_t status);
  static bool isInProgress(int32_t status);
  void setJobAddedInfo(const JobPtr& job, int32_t code);
  void updateWriteStatus(const JobPtr& job, LibDriveIf::OpenStatus result);
  void lostCheck(const JobPtr& job, Side side, bool fileCountTest);
  void jobsFailedByLost(uint32_t index);
  void updateJobGroupCompletedStatus();
  bool isSourceLost() const { return sourceLost_; }
  bool isDestinationLost() const { return destinationLost_; }

  // The source path of a job: the group's source folder of the job and the source file name.
  std::u16string sourcePathOf(const Job& job) const;
  std::u16string destinationPathOf(const Job& job) const;

 private:
  bool destinationIsCartridge() const { return destinationDrive_ != nullptr; }
  bool sourceIsCartridge() const { return sourceDrive_ != nullptr; }
  bool digestApplies() const;
  std::optional<LibDriveIf::FileControlOption> controlOption(const Job& job) const;
  // The writer thread's open of the destination, with the same-name handling; the open result.
  LibDriveIf::OpenStatus openDestination(const JobPtr& job, bool resumed, int32_t whenFileSameName, bool& silent);
  LibDriveIf::OpenStatus saveUnderAnotherName(const JobPtr& job);
  void writeLoop(const JobPtr& job);
  void failJob(const JobPtr& job);

  std::shared_ptr<JobExecNotify> manager_;
  Settings settings_;
  uint64_t writeClusterDataSize_ = 0;
  uint32_t packWriteMode_ = 0;
  TransferControl ctrl_;
  JobGroupPtr jg_;
  std::shared_ptr<JobDriveObject> sourceDrive_;
  std::shared_ptr<JobDriveObject> destinationDrive_;
  std::shared_ptr<LibDriveIf> sourceInterface_;
  std::shared_ptr<LibDriveIf> destinationInterface_;
  std::unique_ptr<Reader> reader_;
  std::unique_ptr<Writer> pWriter_;
  std::shared_ptr<FtpFileSource> ftp_;
  std::function<void()> releaseJobLock_;
  std::atomic<bool> threadStarted_{false};
  uint64_t margin_for_write_by_1000_ = 0;
  std::atomic<bool> sourceLost_{false};
  std::atomic<bool> destinationLost_{false};
  // The writer opened (or created) the destination file during this transfer.
  std::atomic<bool> destinationOpenedThisRun_{false};
};
