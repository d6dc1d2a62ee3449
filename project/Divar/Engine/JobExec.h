// The execution of one job group: its run on a thread of its own (drive locks, cartridge checks,
// exclusive access, the job loop from the last job to the first, suspend, cartridge spanning and
// cancel; JobExecRun.cpp), the copy of one file job by two threads (the group's execution thread reads
// the source, a writer thread writes the destination, both through `TransferControl`), the packs of
// files verified by size and MD5 read-back with the MD5 log (JobExecPack.cpp), the outcome codes of a
// job, the loss checks that tell a lost source or destination from an ordinary error, and the group's
// completion status.
//
// The execution talks only to the job manager (JobExecNotify); the manager keeps it by a shared
// pointer and finds it again from the reference every notification carries.
#pragma once

#include <QFile>
#include <QString>
#include <QTextStream>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "JOVExplorerSettings.h"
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
    bool WhenFolderSameName = false;  // merge into an existing folder
    int32_t WhenFailTransferFiles = JOVExplorerUserSetting::ESkip;
    uint64_t MaxPackedGroupSize = 4ull << 30;
    uint32_t MaxPackedGroupNum = 8192;
    bool PrintMD5Log = false;
    bool UseSpeedPriorityMode = false;
    uint64_t MarginForWriteBy1000Gen1 = 10;
    uint64_t MarginForWriteBy1000Gen2 = 19;
    uint64_t MarginForWriteBy1000Gen3 = 19;
    // How long a group whose destination was lost waits for its volume to be mounted again before it
    // judges its finished jobs.
    std::chrono::milliseconds RemountWait = std::chrono::minutes(3);
    // The master values, and the user's choices a run copies at its start.
    static Settings of(const JOVExplorerMasterSetting& master, const JOVExplorerUserSetting& user);
    void applyUserSetting(const JOVExplorerUserSetting& user);
  };

  // Keeps the computer awake while the thread that made it runs a group. The execution state belongs
  // to the thread, so each run's thread sets and clears its own request; the machine stays awake
  // while any thread asks.
  class SleepDisable {
   public:
    SleepDisable();
    ~SleepDisable();
    SleepDisable(const SleepDisable&) = delete;
    SleepDisable& operator=(const SleepDisable&) = delete;
    static int running();

   private:
    bool set_ = false;
  };

  enum Side : int { DestinationDrive = 0, SourceSide = 1, DestinationSide = 2 };
  // How a file transfer ended.
  enum class Transfer { Complete, Failed, Suspended, Stopped };

  // The highest number tried for "name n.ext" before a same-name file gives up.
  static constexpr uint32_t kMaxRenameNumber = 9999;

  JobExec(std::shared_ptr<JobExecNotify> manager, JobGroupPtr group, std::shared_ptr<JobDriveObject> sourceDrive,
          std::shared_ptr<JobDriveObject> destinationDrive, const Settings& settings);
  ~JobExec() override;

  // ---- The run, for the job manager ----
  // Starts (or restarts) the run on a thread of its own, after the previous run's thread has ended.
  void execute();
  // A run that cancels the group (only a Suspended group); by error the jobs become Failed.
  void cancel();
  void cancelByError();
  // Waits for the current run to end.
  void join();
  // The user's choices, read at the start of every run (the settings given at construction without).
  void setUserSettingSource(std::function<JOVExplorerUserSetting()> source) { userSetting_ = std::move(source); }
  // Where the MD5 logs go (the user's MD5 folder by default).
  void setMd5LogFolder(const QString& folder) { md5LogFolder_ = folder; }
  QString md5LogPath() const;
  bool isCancelled() const { return bCancel_; }
  // The run carried out a cancel of the group.
  bool isCancelPerformed() const { return alreadyCancelled_; }
  // A file job failed for want of space while the group spans cartridges.
  bool isCartridgeSpanningOccured() const { return bCartridgeSpanningOccured_; }

  // ---- Packs ----
  // Marks the packs of the Registered file jobs in execution order (last index first).
  static void markPackedGroups(const JobList& jobs, uint64_t maxSize, uint32_t maxNum);
  // The folders' common leading components ("\a\b" of "\a\b\c" and "\a\b\d"; "\" when none).
  static std::u16string commonFolderOf(const std::u16string& a, const std::u16string& b);
  // The node-list analysis: the pack's jobs take their written sizes from a node list of the pack's
  // common folder; false when the list does not fit it.
  bool getFileSize(const LibDriveIf::NodeListBuffer& list);
  // The pack's start and membership, for a file job in the job loop.
  void startPack(const JobPtr& job);
  void addToPack(const JobPtr& job);

  // The drive interfaces of this run and the FTP site of the source.
  void setDriveInterfaces(std::shared_ptr<LibDriveIf> source, std::shared_ptr<LibDriveIf> destination);
  void setFtpProxy(std::shared_ptr<FtpFileSource> proxy) { ftp_ = std::move(proxy); }
  void setWriteClusterDataSize(uint64_t bytes) { writeClusterDataSize_ = bytes; }
  void setMarginForWriteBy1000(uint64_t margin) { margin_for_write_by_1000_ = margin; }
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
  struct Run;
  enum class JobEnd { Next, EndLoop };
  void startThread();
  void jgRun();
  void runBody(Run& run);
  void leaveRun(Run& run);
  bool checkCartridge(Side side);
  bool prepareExclusive(const std::shared_ptr<JobDriveObject>& drive, bool& heldElsewhere, bool& prepared);
  JobEnd runJob(Run& run, const JobList& jobs, int64_t index, JobList& failedInRow, JobList& finishedFolders);
  void failRegisteredBelow(const JobList& jobs, int64_t index, int32_t code, const std::function<bool(const Job&)>& which = {});
  void failedStart(const Run& run);
  void cancelPath();
  // Whether a destination file may be deleted outside a run's transfer: a cartridge only while this
  // thread holds its drive lock with the cartridge checked.
  bool mayDeleteOnDestination(const Run* run);
  enum CreateFailure { CreateDenied, CreateWriteProtected, CreateDiskFull };
  void setCreateFailure(const JobPtr& job, CreateFailure failure);
  // The end of a folder or link job: Finished at its write share, or failed after the loss check.
  bool endCreate(const JobPtr& job, bool made);
  void folderJob(const JobPtr& job);
  void symLinkJob(const JobPtr& job);
  // The link takes the source's times and attributes.
  void copyLinkTimes(Writer& writer);
  void jobFailedWithLossCheck(const JobPtr& job);
  // After a write error or a lost destination on a cartridge: once the volume is mounted again, every
  // job called Finished whose folder, link or file (with its size) the volume does not show fails with
  // the destination lost; all of them when the volume does not come back.
  void confirmFinishedOnDestination(const JobList& jobs);
  bool waitForDestinationMount();
  bool itemOnDestination(const Job& job);
  // ---- Packs and verification ----
  void endOfJob(const JobList& jobs, int64_t index, const JobList& failedInRow);
  void endOfPack(const JobList& jobs, int64_t index, const JobList& failedInRow);
  // Opens the file unbuffered and reads its digest; the handle stays open for the caller on success. A
  // failure sets no code: the caller's loss check tells a lost cartridge from a write error.
  bool readBackDigest(Reader& reader, QByteArray& digest);
  void readBackPack();
  void failVerification(const JobPtr& job, const std::u16string& path);
  void checkLocalDestination(const JobPtr& job);
  void openMd5Log();
  void closeMd5Log();
  void writeMd5Line(const JobPtr& job, const QByteArray& written, const QByteArray& readBack);
  std::u16string md5MismatchText(const JobPtr& job, const std::u16string& path, const QByteArray& written,
                                 const QByteArray& readBack) const;
  bool readBackApplies() const;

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

  // ---- The run ----
  std::function<JOVExplorerUserSetting()> userSetting_;
  std::mutex threadMutex_;
  std::thread thread_;
  std::atomic<bool> bCancel_{false};
  bool alreadyCancelled_ = false;
  std::atomic<bool> bCancelByError_{false};
  bool bCartridgeSpanningOccured_ = false;
  int32_t destinationMediaType_ = 0;
  QString md5LogFolder_;
  // The read-back's two pieces, kept from one file to the next and released at the end of a run.
  std::vector<char> readBackBuffers_[2];
  std::unique_ptr<QFile> md5File_;
  std::unique_ptr<QTextStream> md5Stream_;
};
