// The volume control against the machine booted in this process: the file-system driver with unit0
// as E:, holding a cartridge with a formatted volume.
#include <gtest/gtest.h>

#include "BLXKKZE/Common/KZEResult.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/VolumeFreeSpace.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/YmfsCtrlVolume.h"
#include "RWKWriter/DRULWriterLastError.h"
#include "host_fixture.h"
#include "win32/volume_size.h"

namespace {

using DRULWriterLastError::DRULLastErrorManager;

class VolumeControl : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    Boot();
    DRULLastErrorManager::clear();
    YmfsCtrlVolume::forgetWritePolicy();
  }
};

TEST_F(VolumeControl, OpensTheVolumeAndReadsWhatTheDriverServes) {
  YmfsCtrlVolume volume(u"E:");
  EXPECT_EQ(volume.fileSystemNameCheck(), YmfsCtrlVolume::FILESYSTEM_JOVUDF);
  ASSERT_TRUE(volume.openVolumeHandle()) << DRULLastErrorManager::get();
  EXPECT_EQ(volume.fileSystemNameCheck(), YmfsCtrlVolume::FILESYSTEM_JOVUDF) << "asked through the open handle";

  Ymfs::WritePolicyInformation policy{};
  ASSERT_EQ(volume.getWritePolicyInformation(&policy), KZE_RESULT_SUCCESS);
  const auto settings = YmfsCtrlVolume::settings();
  EXPECT_EQ(settings.writeClusterBlocks, policy.WriteClusterBlocks);
  EXPECT_EQ(settings.parityInClusterBlocks, policy.ParityInClusterBlocks);
  EXPECT_EQ(settings.reserveWriteBlocks, policy.ReserveWriteBlocks);
  const auto digest = Ymfs::DigestWritePolicy(policy);
  EXPECT_TRUE(digest.valid);
  EXPECT_EQ(settings.bufferNum, digest.bufferNum);

  Ymfs::MountInfo info;
  ASSERT_EQ(volume.getVolumeMountInformation(&info), KZE_RESULT_SUCCESS);
  EXPECT_EQ(info.volumeStatus, 1);
  EXPECT_FALSE(info.writeProtected);
  EXPECT_EQ(YmfsCtrlVolume::settings().mediumType, info.mediumType);
  // The test cartridge's volume is of type 0: the writer generates parity for its files.
  EXPECT_EQ(info.volumeType, 0);
  EXPECT_TRUE(YmfsCtrlVolume::isRMedia());

  int64_t lastIndex = -1;
  EXPECT_EQ(volume.getLastFileIndex(&lastIndex), KZE_RESULT_SUCCESS);
  EXPECT_GE(lastIndex, 0);
  bool eject = true;
  EXPECT_EQ(volume.getMediaEvent(&eject), KZE_RESULT_SUCCESS);
  EXPECT_FALSE(eject);
  EXPECT_EQ(DRULLastErrorManager::get(), 0u);
}

// Privileged mode round trip on the driver, with the write-verify requests it serves there (the
// requests it still refuses are in FreeSpaceVersionAndRebuild).
TEST_F(VolumeControl, PrivilegedModeAndWriteVerifyRequests) {
  YmfsCtrlVolume volume(u"E:");
  ASSERT_TRUE(volume.openVolumeHandle());
  EXPECT_EQ(volume.enterPrivilegedMode(true), KZE_RESULT_SUCCESS);
  EXPECT_TRUE(volume.isPrivileged());
  EXPECT_TRUE(volume.reserveFileCreartion(1, 0));
  // The test medium's drive verifies its own writes: every set is accepted, none changes the mode.
  EXPECT_EQ(volume.setWriteVerifyMode(1), KZE_RESULT_SUCCESS);
  EXPECT_EQ(volume.setWriteVerifyMode(1), KZE_RESULT_SUCCESS);
  EXPECT_EQ(volume.resetWriteVerifyMode(), KZE_RESULT_SUCCESS);
  EXPECT_EQ(DRULLastErrorManager::get(), 0u);
  EXPECT_EQ(volume.exitPrivilegedMode(), KZE_RESULT_SUCCESS);
  EXPECT_FALSE(volume.isPrivileged());
  EXPECT_EQ(volume.exitPrivilegedMode(), KZE_RESULT_ERROR_EXIT_PRIVILEGED);
  EXPECT_NE(DRULLastErrorManager::get(), 0u);
}

// A directory operation's temporary object, or a second open, beside a file's object: closing it
// leaves the file's handle open and its privileged mode to be left through that handle.
TEST_F(VolumeControl, ClosingOneVolumeObjectLeavesTheOthersHandle) {
  YmfsCtrlVolume kept(u"E:");
  ASSERT_EQ(kept.openVolumeHandleAndEnterPrivilegedMode(), KZE_RESULT_SUCCESS);
  {
    // The driver lets one handle of the volume hold privileged mode: the second entry is refused.
    YmfsCtrlVolume temporary(u"E:");
    EXPECT_EQ(temporary.openVolumeHandleAndEnterPrivilegedMode(), KZE_RESULT_ERROR_ENTER_PRIVILEGED);
    EXPECT_FALSE(temporary.isPrivileged());
    EXPECT_NE(temporary.getVolumeHandle(), kept.getVolumeHandle());
  }
  {
    // A temporary object that only opens, through the static queries.
    EXPECT_EQ(YmfsCtrlVolume::isRMedia(u"E:"), std::optional<bool>(true));
    EXPECT_EQ(YmfsCtrlVolume::getDiscLayerType(u"E:"), std::optional<int>(3));
    EXPECT_EQ(YmfsCtrlVolume::isRMedia(u"Q:"), std::nullopt);
    EXPECT_EQ(YmfsCtrlVolume::getDiscLayerType(u"Q:"), std::nullopt);
  }
  int64_t lastIndex = -1;
  EXPECT_EQ(kept.getLastFileIndex(&lastIndex), KZE_RESULT_SUCCESS);
  EXPECT_TRUE(kept.reserveFileCreartion(1, 0));
  EXPECT_TRUE(kept.isPrivileged());
  EXPECT_EQ(kept.exitPrivilegedMode(), KZE_RESULT_SUCCESS) << DRULLastErrorManager::get();
}

TEST_F(VolumeControl, MissingVolume) {
  YmfsCtrlVolume volume(u"Q:");
  EXPECT_EQ(volume.fileSystemNameCheck(), YmfsCtrlVolume::FILESYSTEM_UNREADABLE);
  DRULLastErrorManager::clear();
  EXPECT_FALSE(volume.openVolumeHandle());
  EXPECT_NE(DRULLastErrorManager::get(), 0u);
  EXPECT_EQ(volume.openVolumeHandleAndEnterPrivilegedMode(), KZE_RESULT_ERROR_VOLUME_OPEN);
}

}  // namespace

#include "BLXKKZE/Common/YmfsCtrlVolume/OBase.h"

namespace {

// The volume object's usability check: a foreign or unknown root is refused, a cartridge volume is
// usable.
TEST_F(VolumeControl, VolumeObjectStatus) {
  const struct {
    const char16_t* root;
    OBase::WriteMode mode;
    KZE_RESULT status;
  } cases[] = {
      {u"Q:", OBase::WRITE_MODE_NEW, KZE_RESULT_ERROR_OBASE_FS_NAME},
      {u"C:", OBase::WRITE_MODE_NEW, KZE_RESULT_ERROR_OBASE_NOT_JOVUDF},
      {u"E:", OBase::WRITE_MODE_EXISTING, KZE_RESULT_SUCCESS},
  };
  for (const auto& c : cases) {
    OBase volume(c.root, c.mode);
    EXPECT_EQ(volume.good(), c.status) << std::hex << volume.good();
    EXPECT_EQ(volume.getTarvoRootPath(), c.root);
  }
  OBase volume(u"E:", OBase::WRITE_MODE_EXISTING);
  EXPECT_TRUE(volume.updateWriteVerifyMode());
  EXPECT_FALSE(volume.verifyModePending());
  volume.setWriteVerifyMode(OBase::VERIFY_ON);
  EXPECT_TRUE(volume.verifyModePending());
  EXPECT_TRUE(volume.updateWriteVerifyMode());
  EXPECT_FALSE(volume.verifyModePending());
}

}  // namespace

namespace {

// Free space is served; the file-system version requests and an allocation rebuild naming no file
// are refused, and what is checked is the writer's mapping of the refusal.
TEST_F(VolumeControl, FreeSpaceVersionAndRebuild) {
  YmfsCtrlVolume::initDiskFreeSpace();
  uint64_t capacity = 1, freeSpace = 1;
  ASSERT_EQ(YmfsCtrlVolume::getDiskFreeSpace(u"E:", &capacity, &freeSpace, false), KZE_RESULT_SUCCESS);
  EXPECT_EQ(capacity, 0u);
  ASSERT_EQ(YmfsCtrlVolume::getDiskFreeSpace(u"E:", &capacity, &freeSpace, true), KZE_RESULT_SUCCESS);
  EXPECT_GT(capacity, 0u);
  EXPECT_LE(freeSpace, capacity);
  EXPECT_EQ(YmfsCtrlVolume::getDiskFreeSpace(u"Q:", &capacity, &freeSpace, true), KZE_RESULT_ERROR_VOLUME_REQUEST);

  YmfsCtrlVolume volume(u"E:");
  ASSERT_TRUE(volume.openVolumeHandle());
  // Through the open volume handle the same sizes; a handle that cannot answer falls back to the path.
  ULARGE_INTEGER available{}, total{}, free{};
  ASSERT_TRUE(GetDiskFreeSpaceExByHandle(volume.getVolumeHandle(), &available, &total, &free)) << GetLastError();
  EXPECT_EQ(total.QuadPart, capacity);
  EXPECT_EQ(available.QuadPart, freeSpace);
  EXPECT_FALSE(GetDiskFreeSpaceExByHandle(reinterpret_cast<HANDLE>(0x7777), &available, &total, &free));
  for (HANDLE handle : {volume.getVolumeHandle(), reinterpret_cast<HANDLE>(0x7777)}) {
    uint64_t byHandle = 0, freeByHandle = 0;
    ASSERT_EQ(getDiskFreeSpaceOfVolume(u"E:", handle, &byHandle, &freeByHandle, true), KZE_RESULT_SUCCESS);
    EXPECT_EQ(byHandle, capacity);
    EXPECT_EQ(freeByHandle, freeSpace);
  }
  EXPECT_FALSE(volume.setVolumeFsVersion15());
  EXPECT_FALSE(volume.setVolumeFsVersion10());
  uint8_t empty[40] = {};
  EXPECT_EQ(volume.rebuildFileAllocation(empty, sizeof empty), KZE_RESULT_ERROR_VOLUME_REQUEST);
  EXPECT_EQ(volume.getDiscLayerType(), std::optional<int>(3));
}

}  // namespace
