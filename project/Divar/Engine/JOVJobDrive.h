// The cartridge drive of a job group's side, answered by the engine's drive object.
#pragma once

#include <memory>

#include "JOVDriveObject.h"
#include "JobExecPeers.h"

class JOVJobDrive : public JobDriveObject {
 public:
  explicit JOVJobDrive(std::shared_ptr<JOVDriveObject> drive) : drive_(std::move(drive)) {}

  const std::shared_ptr<JOVDriveObject>& driveObject() const { return drive_; }

  std::u16string getDriveName() const override { return drive_->getDrivePath(); }
  bool getMountInformation(MountInformation& information) override;
  bool getFileCount(uint32_t& count) override { return drive_->getFileCount(count); }
  bool getCapacityBytes(uint64_t& total, uint64_t& free) override { return drive_->getCapacityBytes(total, free, true, false); }
  bool commitNewTrackIfRequired(uint64_t size) override { return drive_->commitNewTrackIfRequired(size); }
  bool getPolicy(WritePolicy& policy) override;
  CartridgeGeometry getGeometry() const override;

  bool lockDrive() override { return drive_->lockDrive(); }
  bool unlockDrive() override { return drive_->unlockDrive(); }
  bool checkCartridge(const QString& mediaSerialNumber, bool& same) override {
    return drive_->checkCartridge(mediaSerialNumber, same);
  }
  bool prepareExclusiveAccess(bool& exclusiveFailed) override { return drive_->prepareExclusiveAccess(exclusiveFailed); }
  bool releaseExclusiveAccess() override { return drive_->releaseExclusiveAccess(); }
  bool isExclusive() override { return drive_->isExclusive(); }
  bool getNominalCapacity(uint64_t& capacity) override { return drive_->getNominalCapacity(capacity); }
  JobGroupProgress::Rate getTransferRate(bool forWrite) override;
  int32_t getJOVGeneration() const override { return drive_->getJOVGeneration(); }
  void createScopedLock(std::unique_ptr<JobLock>& holder) override { drive_->createScopedLock(holder); }
  void flushVolumeBuffers() override { drive_->flushVolumeBuffers(); }
  bool getFileListNode(const std::u16string& folder, LibDriveIf::NodeListBuffer& list) override {
    return drive_->getFileListNode(folder, list);
  }
  bool getDiscUsageInformation(LibDriveIf::RWKFS_DISC_USAGE_INFORMATION& usage) override {
    return drive_->getDiscUsageInformation(usage);
  }

 private:
  std::shared_ptr<JOVDriveObject> drive_;
};
