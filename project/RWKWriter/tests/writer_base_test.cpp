// The writer base's conversion of byte counts into reserved blocks and its error reports, against a
// stand-in for the driver's track requests.
#include <gtest/gtest.h>

#include <vector>

#include "BLXKKZE/Common/YmfsCtrlVolume/YmfsCtrlVolume.h"
#include "BLXKKZE/CorlithFileIO/USBManagerR.h"
#include "BLXKKZE/CorlithFileIO/WriterThread/WriterBase.h"

namespace {

using namespace CorlithFileIO;

// One disc of 1,000,000 blocks with its next writable block at 100.
class OneDisc : public TrackSource {
 public:
  KZE_RESULT getVolumeTrackInfomation(RWKFS_TRACK_INFORMATION* track) override {
    *track = {1, 0, 100, 1000000};
    return KZE_RESULT_SUCCESS;
  }
  KZE_RESULT getVolumeTrackWriteResourceInformation(TrackWriteResource* r) override {
    *r = {0, 100, 1000, 1000};
    return KZE_RESULT_SUCCESS;
  }
  KZE_RESULT createNewTrack() override { return KZE_RESULT_ERROR_CREATE_NEW_TRACK; }
  bool isLvidClose() override { return false; }
};

class Engine : public WriterBase, public WriterErrorListener {
 public:
  KZE_RESULT doSyncCache() override { return KZE_RESULT_SUCCESS; }
  KZE_RESULT runWriteStraddlingErrorRecovery() override { return KZE_RESULT_SUCCESS; }
  void onWriterError(KZE_RESULT code, const char16_t*, int) override { reported.push_back(code); }
  std::vector<KZE_RESULT> reported;
};

TEST(WriterBase, BytesBecomeWholeBlocksReservedOnTheCurrentDisc) {
  ASSERT_TRUE(YmfsCtrlVolume::applyWritePolicy({0, 0x10200, 0x200, 0x80000, 0x80000, 0x20, 0x4200, 0}));
  OneDisc disc;
  Engine engine;
  engine.setErrorListener(&engine);
  engine.m_trackManager = std::make_shared<USBManagerR>(disc);
  ASSERT_EQ(engine.m_trackManager->init(DiscMargins{8608, 15, 0, 0}), KZE_RESULT_SUCCESS);
  struct Case {
    uint64_t bytes;
    uint32_t blocks;
  };
  uint32_t next = 100;
  for (const Case c : {Case{1, 1}, Case{2048, 1}, Case{4097, 3}, Case{65536, 32}}) {
    RWKFS_BLOCK_RANGE range{};
    ASSERT_EQ(engine.getBlockFromBytes(c.bytes, &range, 0, &engine), KZE_RESULT_SUCCESS) << c.bytes;
    EXPECT_EQ(range.NumberOfBlocks, c.blocks) << c.bytes;
    EXPECT_EQ(range.BlockOffset, next) << c.bytes;
    next += c.blocks;
  }
  // More than the disc holds: the track manager's code, reported once.
  RWKFS_BLOCK_RANGE range{};
  EXPECT_EQ(engine.getBlockFromBytes(uint64_t{2000000} * 2048, &range, 0, &engine), KZE_RESULT_ERROR_VOLUME_FULL);
  EXPECT_EQ(engine.reported, std::vector<KZE_RESULT>{KZE_RESULT_ERROR_VOLUME_FULL});
  // Without a pending request the data check has nothing to do.
  EXPECT_TRUE(engine.beforeDataCheck());
}

}  // namespace
