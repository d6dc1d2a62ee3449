// The drive object's mount cache against a scripted drive: one background refresh at a time, the
// empty record until it has stored its result, the refresh left pending by a record without a media
// type, and what a third-generation medium gives (file limit, allocation unit, rates).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "JOVDriveObject.h"
#include "LibDriveImpl.h"
#include "testsupport/temp_machine.h"

namespace {

// A drive that answers from fields; mount-record reads wait until they are released.
class ScriptedDrive : public LibDriveImpl {
 public:
  bool openVolume(const std::u16string&, bool, HANDLE* handle, bool) override {
    *handle = reinterpret_cast<HANDLE>(uintptr_t{0x1000});
    return true;
  }
  void closeVolume(HANDLE* handle) override { *handle = INVALID_HANDLE_VALUE; }
  bool queryInquiry(HANDLE*, std::string& productId) override {
    productId = "VMT-K310U       ";
    return true;
  }
  bool getWritePolicyInformation(HANDLE*, RWKFS_WRITE_POLICY_INFORMATION& policy) override {
    policy = {};
    policy.Words[0] = 1;
    return true;
  }
  bool getMountInformation(HANDLE*, RWKFS_MOUNT_INFORMATION& information) override {
    std::unique_lock lock(mutex);
    ++reads;
    changed.notify_all();
    changed.wait(lock, [&] { return released > 0; });
    --released;
    information = record;
    return true;
  }
  int Reads() {
    std::lock_guard lock(mutex);
    return reads;
  }
  void Release() {
    std::lock_guard lock(mutex);
    ++released;
    changed.notify_all();
  }
  void SetMedium(uint8_t medium) {
    std::lock_guard lock(mutex);
    record.MediumType = medium;
  }
  void WaitForReads(int count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return reads >= count; });
  }

  std::mutex mutex;
  std::condition_variable changed;
  int reads = 0;
  int released = 0;
  RWKFS_MOUNT_INFORMATION record{0, 0, 0, 0xF2, 0x81, 0, 0};
};

TEST(DriveObjectCache, OneBackgroundRefreshAtATime) {
  jov::testing::TempMachine machine;
  auto owned = std::make_unique<ScriptedDrive>();
  ScriptedDrive& drive = *owned;
  JOVDriveObject object(u"E:", nullptr, std::move(owned));
  EXPECT_EQ(object.getJOVGeneration(), 3);

  // Two calls while the first refresh reads: both answer the empty record, one refresh runs.
  EXPECT_EQ(object.getMountInformation(), JOVDriveObject::MountInformation{});
  drive.WaitForReads(1);
  EXPECT_EQ(object.getMountInformation(), JOVDriveObject::MountInformation{});
  drive.Release();
  object.waitMountInformation();
  EXPECT_EQ(drive.Reads(), 1);
  const auto record = object.getMountInformation();  // starts the next refresh
  EXPECT_EQ(record.mediaType, 8);
  EXPECT_EQ(record.maxFileCount, 800000u);
  EXPECT_EQ(object.getAllocationUnit(), 262144u);
  drive.Release();
  object.waitMountInformation();
  EXPECT_EQ(drive.Reads(), 2);

  // A record without a media type leaves the refresh pending: no new one starts until a clear.
  drive.SetMedium(0x10);
  object.getMountInformation();
  drive.Release();
  object.waitMountInformation();
  EXPECT_EQ(drive.Reads(), 3);
  EXPECT_EQ(object.getMountInformation().mediaType, 0);
  object.waitMountInformation();
  EXPECT_EQ(drive.Reads(), 3);
  EXPECT_EQ(object.getMediaType(), 0);

  // Cleared while a refresh reads: the refresh reads once more before it stores.
  drive.SetMedium(0xE7);
  object.clearMountInformationCache();
  object.getMountInformation();
  drive.WaitForReads(4);
  object.clearMountInformationCache();
  drive.SetMedium(0xF2);
  drive.Release();
  drive.WaitForReads(5);
  drive.Release();
  object.waitMountInformation();
  EXPECT_EQ(object.getMediaType(), 8);
  // A third-generation drive with a TL-WO(G3) cartridge, writes verified.
  EXPECT_EQ(object.getTransferRate(false), (JOVDriveObject::TransferRate{2550, 21}));
  EXPECT_EQ(object.getTransferRate(true), (JOVDriveObject::TransferRate{675, 20}));
  drive.Release();  // the refresh getTransferRate started
  object.waitMountInformation();
}

}  // namespace
