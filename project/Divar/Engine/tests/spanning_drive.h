// Job runs on the machine booted in the test process that a test steers: a drive access that names the
// loaded cartridge's medium (the emulated cartridges all report one medium serial number), a job
// manager whose executions see little room on the first cartridge (the smallest disc that mounts holds
// gigabytes), and one that suspends every group at its first progress report.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "JOVDriveObject.h"
#include "JOVJobDrive.h"
#include "JobManager.h"
#include "LibDriveImpl.h"

namespace divar_testing {

// The drive access of E:; a test that swaps cartridges names the one it loaded in `setMedium`.
class NamedMediumDrive : public LibDriveImpl {
 public:
  bool getVolumeIdentityInformation(HANDLE* handle, RWKFS_VOLUME_IDENTITY_INFORMATION& information) override {
    if (!LibDriveImpl::getVolumeIdentityInformation(handle, information)) return false;
    std::lock_guard lock(mutex_);
    if (!medium_.empty()) {
      std::memset(information.Bytes, ' ', 32);
      std::memcpy(information.Bytes, medium_.data(), std::min<size_t>(medium_.size(), 32));
    }
    return true;
  }
  void setMedium(const std::string& medium) {
    std::lock_guard lock(mutex_);
    medium_ = medium;
  }

 private:
  std::mutex mutex_;
  std::string medium_;
};

// The executions see only kRoom bytes free on the cartridge that was in E: when they started; any
// other cartridge shows its real space.
class SmallFirstCartridge : public JOVJobDrive {
 public:
  static constexpr uint64_t kRoom = 2u << 20;
  explicit SmallFirstCartridge(std::shared_ptr<JOVDriveObject> drive) : JOVJobDrive(std::move(drive)) {
    driveObject()->getMediaSerialNumber(first_);
  }
  bool getCapacityBytes(uint64_t& total, uint64_t& free) override {
    if (!JOVJobDrive::getCapacityBytes(total, free)) return false;
    std::string serial;
    if (driveObject()->getMediaSerialNumber(serial) && serial == first_) free = std::min<uint64_t>(free, kRoom);
    return true;
  }

 private:
  std::string first_;
};

class SpanningManager : public JobManager {
 public:
  using JobManager::JobManager;
  std::shared_ptr<JobDriveObject> makeJobDrive(const std::shared_ptr<JOVDriveObject>& drive) override {
    return std::make_shared<SmallFirstCartridge>(drive);
  }
};

// Suspends every group at its first progress report (its first folder); the run goes on once the
// suspend has reached it.
class SuspendingManager : public JobManager {
 public:
  using JobManager::JobManager;
  void notifyJobProgress(JobExec& exec, const JobGroupPtr& group, const JobPtr& job) override {
    if (!suspended_.exchange(true)) {
      suspendAllJobGroup();
      while (getStatus() != TransitionToSuspended && getStatus() != Suspended) std::this_thread::yield();
    }
    JobManager::notifyJobProgress(exec, group, job);
  }

 private:
  std::atomic<bool> suspended_{false};
};

}  // namespace divar_testing
