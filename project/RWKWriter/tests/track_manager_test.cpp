#include <gtest/gtest.h>

#include <vector>

#include "BLXKKZE/Common/YmfsCtrlVolume/YmfsCtrlVolume.h"
#include "BLXKKZE/CorlithFileIO/USBManager.h"
#include "BLXKKZE/CorlithFileIO/USBManagerR.h"

namespace {

using namespace CorlithFileIO;

// A stand-in for the driver's track requests: a list of discs, the current one first.
class FakeTracks : public TrackSource {
 public:
  std::vector<RWKFS_TRACK_INFORMATION> discs;
  TrackWriteResource resource{0, 100, 1000, 1000};
  size_t current = 0;
  int trackReads = 0, newTracks = 0;
  bool lvidClosed = false;

  KZE_RESULT getVolumeTrackInfomation(RWKFS_TRACK_INFORMATION* track) override {
    ++trackReads;
    *track = discs[current];
    return KZE_RESULT_SUCCESS;
  }
  KZE_RESULT getVolumeTrackWriteResourceInformation(TrackWriteResource* r) override {
    *r = resource;
    return KZE_RESULT_SUCCESS;
  }
  KZE_RESULT createNewTrack() override {
    ++newTracks;
    if (current + 1 >= discs.size()) return KZE_RESULT_ERROR_CREATE_NEW_TRACK;
    ++current;
    return KZE_RESULT_SUCCESS;
  }
  bool isLvidClose() override { return lvidClosed; }
};

class TrackManager : public ::testing::Test {
 protected:
  void SetUp() override { SetWindow(0); }
  static void SetWindow(uint32_t window) {
    ASSERT_TRUE(YmfsCtrlVolume::applyWritePolicy({0, 0x10200, 0x200, 0x80000, 0x80000, 0x20, 0x4200, window}));
  }
  FakeTracks tracks;
  DiscMargins margins{8608, 15, 0x80000, 0x80000};
};

TEST_F(TrackManager, MarginTestHoldsExactlyAndMovesToANewTrackPastIt) {
  tracks.discs = {{3, 0, 0xF7F000, 0x1000000}, {3, 1, 0, 0x1000000}};
  const struct {
    uint32_t alloced, request;
    uint32_t zone, offset;
    int newTracks;
  } cases[] = {
      {0x1000, 0x81000, 0, 0xF7F000, 0},  // 0x1000 + 0xF7F000 + 0x80000 == 0x1000000
      {0x1001, 0x100, 1, 0, 1},
  };
  for (const auto& c : cases) {
    tracks.current = 0;
    tracks.newTracks = 0;
    USBManagerR manager(tracks);
    manager.init(margins);
    uint64_t freeBytes = 0;
    ASSERT_EQ(manager.getCurruentFreeBlockBytes(&freeBytes), KZE_RESULT_SUCCESS);  // reads the picture
    RWKFS_BLOCK_RANGE range{};
    ASSERT_EQ(manager.reservFreeBlock(c.request, &range, c.alloced, nullptr), KZE_RESULT_SUCCESS) << c.alloced;
    EXPECT_EQ(range.ZoneId, c.zone);
    EXPECT_EQ(range.BlockOffset, c.offset);
    EXPECT_EQ(range.NumberOfBlocks, c.request);
    EXPECT_EQ(tracks.newTracks, c.newTracks);
    EXPECT_EQ(USBManagerR::currentTrack().NextWritableBlockOffset, c.offset + c.request);
  }
}

TEST_F(TrackManager, RequestLargerThanTheFreeBlocksIsAFullVolume) {
  tracks.discs = {{3, 0, 0xF7F000, 0x1000000}};
  USBManagerR manager(tracks);
  manager.init({8608, 15, 0, 0});
  RWKFS_BLOCK_RANGE range{};
  EXPECT_EQ(manager.reservFreeBlock(0x81001, &range, 0, nullptr), KZE_RESULT_ERROR_VOLUME_FULL);
}

TEST_F(TrackManager, LastTrackWithoutWindowIsFullWithoutARequest) {
  tracks.discs = {{1, 0, 0xFF0000, 0x1000000}};
  USBManagerR manager(tracks);
  manager.init(margins);
  RWKFS_BLOCK_RANGE range{};
  EXPECT_EQ(manager.reservFreeBlock(0x100, &range, 0, nullptr), KZE_RESULT_ERROR_VOLUME_FULL);
  EXPECT_EQ(tracks.newTracks, 0);
}

TEST_F(TrackManager, WriteResourceLimits) {
  const struct {
    TrackWriteResource resource;
    bool empty;
  } cases[] = {
      {{0, 4, 1000, 1000}, true},
      {{0, 5, 1000, 1000}, false},
      {{0, 5, 256, 1000}, true},
      {{0, 5, 257, 101}, false},
      {{0, 5, 257, 100}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isEmptyWriteResource(c.resource), c.empty)
        << c.resource.OpcResourceCount << " " << c.resource.RemainingPowReallocationMapEntries << " "
        << c.resource.NumberOfRemainingPowUpdates;
  }
  // Exhausted resources move the request to the next disc.
  tracks.discs = {{2, 0, 0x100, 0x1000000}, {2, 1, 0, 0x1000000}};
  tracks.resource = {0, 4, 1000, 1000};
  USBManagerR manager(tracks);
  manager.init(margins);
  RWKFS_BLOCK_RANGE range{};
  // The stand-in answers exhausted for every disc: the last one is then full.
  EXPECT_EQ(manager.reservFreeBlock(0x100, &range, 0, nullptr), KZE_RESULT_ERROR_VOLUME_FULL);
  EXPECT_EQ(tracks.newTracks, 1);
}

TEST_F(TrackManager, DiscSpanThresholdAndFreeSpace) {
  tracks.discs = {{2, 0, 0x100001, 0x1000000}, {2, 1, 0, 0x1000000}};
  USBManagerR manager(tracks);
  manager.init(margins);
  manager.setDiscMarginBlocksFromDiscSpanThld(0x100000);
  uint64_t freeBytes = 1;
  ASSERT_EQ(manager.getCurruentFreeBlockBytes(&freeBytes), KZE_RESULT_SUCCESS);
  EXPECT_EQ(freeBytes, 0u);
  RWKFS_BLOCK_RANGE range{};
  ASSERT_EQ(manager.reservFreeBlock(0x20, &range, 0, nullptr), KZE_RESULT_SUCCESS);
  EXPECT_EQ(range.ZoneId, 1u);
  EXPECT_EQ(range.BlockOffset, 0u);
}

TEST_F(TrackManager, ClosedIntegrityDescriptorKeepsOneMoreRubFree) {
  tracks.discs = {{2, 0, 0x100001, 0x1000000}, {2, 1, 0, 0x1000000}};
  for (uint8_t medium : {uint8_t{0x11}, uint8_t{0xF2}}) {
    ASSERT_TRUE(USBManager::setupRubForMedium(medium));
    tracks.current = 1;
    USBManagerR fresh(tracks);
    fresh.init(margins);
    uint64_t open = 0, closed = 0;
    tracks.lvidClosed = false;
    ASSERT_EQ(fresh.getCurruentFreeBlockBytes(&open), KZE_RESULT_SUCCESS);
    tracks.lvidClosed = true;
    ASSERT_EQ(fresh.getCurruentFreeBlockBytes(&closed), KZE_RESULT_SUCCESS);
    EXPECT_EQ(open - closed, uint64_t{USBManager::getBlockNumOfRub()} * 2048);
    EXPECT_EQ(open, (0x1000000ull - 0x80000) * 2048);
  }
  ASSERT_TRUE(USBManager::setupRubForMedium(0x11));
}

// The RUB is one value for alignment, parity and the container of every open file: a volume of
// the other generation cannot change it while a file is open, the same generation can.
TEST_F(TrackManager, RubChangeRefusedWhileAFileIsOpen) {
  ASSERT_TRUE(USBManager::setupRubForMedium(0x11));
  {
    USBManagerR open(tracks);
    EXPECT_EQ(USBManager::liveManagers(), 1u);
    EXPECT_FALSE(USBManager::setupRubForMedium(0xF2));
    EXPECT_EQ(USBManager::getBlockNumOfRub(), 32u);
    EXPECT_EQ(USBManager::getRubBytes(), 64u * 1024);
    EXPECT_TRUE(USBManager::setupRubForMedium(0xF1));
  }
  EXPECT_EQ(USBManager::liveManagers(), 0u);
  ASSERT_TRUE(USBManager::setupRubForMedium(0xF2));
  EXPECT_EQ(USBManager::getRubBytes(), 256u * 1024);
  {
    USBManagerR open(tracks);
    EXPECT_FALSE(USBManager::setupRubForMedium(0x11));
    EXPECT_EQ(USBManager::getBlockNumOfRub(), 128u);
  }
  ASSERT_TRUE(USBManager::setupRubForMedium(0x11));
  EXPECT_EQ(USBManager::getBlockNumOfRub(), 32u);
}

// The base answers with its defaults and keeps the margins as given.
TEST_F(TrackManager, BaseDefaults) {
  USBManagerR::setDiscSpanThld(0);
  USBManager base(tracks, 1);
  EXPECT_EQ(base.margins().notLastDisc, 0u);
  EXPECT_EQ(base.init(margins), KZE_RESULT_SUCCESS);
  EXPECT_EQ(base.margins().unit, 8608u);
  EXPECT_EQ(base.margins().lastDisc, 0x80000u);
  EXPECT_EQ(base.reReadUSB(), KZE_RESULT_SUCCESS);
  base.setDiscMarginBlocksFromDiscSpanThld(0x100);
  EXPECT_EQ(USBManagerR::discSpanThld(), 0u);
  EXPECT_EQ(tracks.trackReads, 0);
  EXPECT_EQ(base.kind(), 1u);
  EXPECT_EQ(USBManager::getBlockSizeBytes(), 2048u);
}

}  // namespace
