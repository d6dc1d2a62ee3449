#include "JOVJobDrive.h"

bool JOVJobDrive::getMountInformation(MountInformation& information) {
  // A fresh record: a job asks after a failure, when the cached one may be stale.
  const JOVDriveObject::MountInformation record = drive_->refreshMountInformation();
  information.mounted = record.mounted;
  information.mediaType = static_cast<uint32_t>(record.mediaType);
  information.maxFiles = record.maxFileCount;
  return true;
}

bool JOVJobDrive::getPolicy(WritePolicy& policy) {
  LibDriveIf::RWKFS_WRITE_POLICY_INFORMATION record{};
  if (!drive_->getPolicy(record)) return false;
  policy = {};
  policy.modeFlags = record.Words[0];
  policy.writeClusterBlocks = record.Words[1];
  policy.parityInClusterBlocks = record.Words[2];
  // Parity is counted in blocks, as the transfer list counts it: each block of a write cluster is one
  // symbol, N the cluster's blocks and M its parity blocks.
  policy.symbolCount = record.Words[1];
  policy.parityCount = record.Words[2];
  return true;
}

CartridgeGeometry JOVJobDrive::getGeometry() const {
  CartridgeGeometry geometry;
  geometry.blockSize = drive_->getBlockSize();
  geometry.paritySymbolSize = geometry.blockSize;
  return geometry;
}

JobGroupProgress::Rate JOVJobDrive::getTransferRate(bool forWrite) {
  const JOVDriveObject::TransferRate rate = drive_->getTransferRate(forWrite);
  return {rate.rate, rate.column};
}
