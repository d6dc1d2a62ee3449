// The track manager and the write policy on the machine booted in this process: the picture the
// manager hands ranges from is the driver's, the free space follows the driver's track and the
// policy's margins, and an error-reporting window of the unit gives the writer's reserves.
#include <gtest/gtest.h>

#include "BLXKKZE/Common/KZEResult.h"
#include "BLXKKZE/Common/YmfsCtrlVolume/YmfsCtrlVolume.h"
#include "BLXKKZE/CorlithFileIO/USBManagerR.h"
#include "BLXKKZE/CorlithFileIO/YMFS/YMFSVolume.h"
#include "RWKWriter/DRULWriterLastError.h"
#include "emu/drive.h"
#include "host_fixture.h"

namespace {

using CorlithFileIO::DiscMargins;
using CorlithFileIO::TrackWriteResource;
using CorlithFileIO::USBManagerR;
using CorlithFileIO::YMFSVolume;
using TrackInformation = CorlithFileIO::RWKFS_TRACK_INFORMATION;
using BlockRange = CorlithFileIO::RWKFS_BLOCK_RANGE;

class TrackRoad : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    if (window_ != 0) {
      jov::emu::UnitConfig config = jov::emu::ReadUnitConfig("unit0");
      config.errorReportingWindow = window_;
      jov::emu::WriteUnitConfig(config);
    }
    Boot();
    DRULWriterLastError::DRULLastErrorManager::clear();
    YmfsCtrlVolume::forgetWritePolicy();
  }
  uint32_t window_ = 0;
};

TEST_F(TrackRoad, RangesAndFreeSpaceFollowTheDriversTrack) {
  YmfsCtrlVolume control(u"E:");
  ASSERT_EQ(control.openVolumeHandleAndEnterPrivilegedMode(), KZE_RESULT_SUCCESS);
  YMFSVolume volume;
  ASSERT_EQ(volume.openVolume(u"E:\\"), KZE_RESULT_SUCCESS) << volume.lastError();
  TrackInformation track{};
  ASSERT_EQ(volume.getVolumeTrackInfomation(&track), KZE_RESULT_SUCCESS);
  ASSERT_GT(track.NumberOfBlocks, track.NextWritableBlockOffset);

  USBManagerR manager(volume);
  const DiscMargins margins{8608, 15, YmfsCtrlVolume::getDiscFullMarginBlocks(),
                            YmfsCtrlVolume::getDiscFullMarginBlocksForLastDisc()};
  manager.init(margins);
  const bool last = uint64_t{track.TrackId} + 1 >= track.MaxCreatableTrackCount;
  uint64_t margin = last ? margins.lastDisc : margins.notLastDisc;
  if (volume.isLvidClose()) margin += USBManager::getBlockNumOfRub();
  uint64_t freeBytes = 0;
  ASSERT_EQ(manager.getCurruentFreeBlockBytes(&freeBytes), KZE_RESULT_SUCCESS);
  EXPECT_EQ(freeBytes, (uint64_t{track.NumberOfBlocks} - track.NextWritableBlockOffset - margin) * 2048);

  // A new request re-reads the picture; the rest of a request follows on from what it holds.
  BlockRange first{}, second{};
  ASSERT_EQ(manager.reservFreeBlock(0x40, &first, 0, nullptr), KZE_RESULT_SUCCESS);
  EXPECT_EQ(first.ZoneId, track.TrackId);
  EXPECT_EQ(first.BlockOffset, track.NextWritableBlockOffset);
  EXPECT_EQ(first.NumberOfBlocks, 0x40u);
  ASSERT_EQ(manager.reservFreeBlock(0x20, &second, 0x40, nullptr), KZE_RESULT_SUCCESS);
  EXPECT_EQ(second.BlockOffset, track.NextWritableBlockOffset + 0x40);
  EXPECT_EQ(USBManagerR::currentTrack().NextWritableBlockOffset, track.NextWritableBlockOffset + 0x60);

  // Re-reading takes the driver's picture again.
  ASSERT_EQ(manager.reReadUSB(), KZE_RESULT_SUCCESS);
  TrackInformation now{};
  ASSERT_EQ(volume.getVolumeTrackInfomation(&now), KZE_RESULT_SUCCESS);
  EXPECT_EQ(USBManagerR::currentTrack().NextWritableBlockOffset, now.NextWritableBlockOffset);

  TrackWriteResource resource{};
  ASSERT_EQ(volume.getVolumeTrackWriteResourceInformation(&resource), KZE_RESULT_SUCCESS);
  EXPECT_FALSE(CorlithFileIO::isEmptyWriteResource(resource));
  EXPECT_TRUE(volume.syncDriveCache()) << volume.lastError();
  uint32_t defects = 0xFFFFFFFF;
  EXPECT_TRUE(volume.getDefectReportCounter(&defects)) << volume.lastError();
  EXPECT_EQ(defects, 0u);
  EXPECT_EQ(control.exitPrivilegedMode(), KZE_RESULT_SUCCESS);
}

// A new request larger than the rest of the current disc, when the disc's margin still holds, is
// refused as a full volume without a new track.
TEST_F(TrackRoad, ARequestPastTheDiscIsAFullVolume) {
  YMFSVolume volume;
  ASSERT_EQ(volume.openVolume(u"E:\\"), KZE_RESULT_SUCCESS) << volume.lastError();
  TrackInformation track{};
  ASSERT_EQ(volume.getVolumeTrackInfomation(&track), KZE_RESULT_SUCCESS);
  USBManagerR manager(volume);
  manager.init({8608, 15, 0, 0});
  BlockRange range{};
  const uint32_t tooMany = track.NumberOfBlocks - track.NextWritableBlockOffset + 1;
  EXPECT_EQ(manager.reservFreeBlock(tooMany, &range, 0, nullptr), KZE_RESULT_ERROR_VOLUME_FULL);
  EXPECT_EQ(USBManagerR::currentTrack().NextWritableBlockOffset, track.NextWritableBlockOffset);
}

// A request whose part already placed leaves no room on the current disc moves to the next disc of
// the cartridge: the driver makes the new track and the rest of the request starts on it.
TEST_F(TrackRoad, AFullDiscMovesTheRequestToTheNextDisc) {
  YmfsCtrlVolume control(u"E:");
  ASSERT_EQ(control.openVolumeHandleAndEnterPrivilegedMode(), KZE_RESULT_SUCCESS);
  YMFSVolume volume;
  ASSERT_EQ(volume.openVolume(u"E:\\"), KZE_RESULT_SUCCESS) << volume.lastError();
  USBManagerR manager(volume);
  manager.init({8608, 15, 0, 0});
  ASSERT_EQ(manager.reReadUSB(), KZE_RESULT_SUCCESS);
  const TrackInformation first = USBManagerR::currentTrack();
  ASSERT_GT(first.MaxCreatableTrackCount, first.TrackId + 1);
  // The disc handed out up to 0x100 blocks before its end (the hand-out alone records nothing).
  BlockRange range{};
  ASSERT_EQ(manager.reservFreeBlock(first.NumberOfBlocks - first.NextWritableBlockOffset - 0x100, &range, 0, nullptr),
            KZE_RESULT_SUCCESS);
  EXPECT_EQ(range.ZoneId, first.TrackId);
  ASSERT_EQ(manager.reservFreeBlock(0x20, &range, 0x101, nullptr), KZE_RESULT_SUCCESS);
  TrackInformation next{};
  ASSERT_EQ(volume.getVolumeTrackInfomation(&next), KZE_RESULT_SUCCESS);
  EXPECT_EQ(next.TrackId, first.TrackId + 1);
  EXPECT_EQ(range.ZoneId, next.TrackId);
  EXPECT_EQ(range.BlockOffset, next.NextWritableBlockOffset);
  EXPECT_EQ(range.NumberOfBlocks, 0x20u);
  EXPECT_EQ(USBManagerR::currentTrack().TrackId, next.TrackId);
  EXPECT_EQ(control.exitPrivilegedMode(), KZE_RESULT_SUCCESS);
}

class TrackRoadWindow : public TrackRoad {
 protected:
  void SetUp() override {
    window_ = 0x9000;
    TrackRoad::SetUp();
  }
};

// The unit's error-reporting window reaches the writer through the driver's write policy.
TEST_F(TrackRoadWindow, WindowGivesReservesAndBuffers) {
  YmfsCtrlVolume volume(u"E:");
  ASSERT_TRUE(volume.openVolumeHandle());
  Ymfs::WritePolicyInformation policy{};
  ASSERT_EQ(volume.getWritePolicyInformation(&policy), KZE_RESULT_SUCCESS);
  EXPECT_EQ(policy.ErrorReportingWindowBlocks, 0x9000u);
  ASSERT_EQ(policy.ReserveWriteBlocks, 0x4200u);
  EXPECT_TRUE(YmfsCtrlVolume::getNewWrite());
  EXPECT_EQ(YmfsCtrlVolume::getRSVNum(), 3u);
  EXPECT_EQ(YmfsCtrlVolume::getBufferNum(), 5u);
}

}  // namespace
