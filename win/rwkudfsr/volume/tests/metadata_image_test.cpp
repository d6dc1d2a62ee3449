// The metadata file image: the runs of the metadata file's extent map copied from a write-once disc in
// an emulated unit into a file-backed image, checked by reading the image back.
#include <gmock/gmock.h>

#include "structures/extent_map.h"
#include "support/global_buffer_use_file.h"
#include "testing/stand_ins.h"
#include "testing/volume_fixture.h"

using ::testing::Contains;
using ::testing::HasSubstr;

namespace {

using vol::Bytes;

constexpr ULONG kImageSize = 64 * 2048;

// A sector whose bytes name its LSN, so that every piece of the image shows where it came from.
Bytes Marked(uint32_t lsn) {
  Bytes s(vol::kSector, 0);
  vol::Put32(s, 0, lsn);
  vol::Put32(s, 2044, ~lsn);
  return s;
}

class MetadataImageTest : public VolumeFixture {
 protected:
  void SetUp() override {
    VolumeFixture::SetUp();
    UseLocalCacheFolder();
    YmfsMcbInitialize(&vcb_->Metadata.MetadataMCB, PagedPool);
    ASSERT_EQ(image_.Allocate(KFILEBUF_FILE, kImageSize, jov::PoolTag("MqMI"), TRUE), STATUS_SUCCESS);
    // The blocks 4992-5151 recorded, each sector naming itself.
    Bytes area;
    for (uint32_t lsn = 4992; lsn < 5152; ++lsn) area = Concat({area, Marked(lsn)});
    Lay(4992, area);
  }
  void TearDown() override {
    image_.Free();
    YmfsMcbUninitialize(&vcb_->Metadata.MetadataMCB);
    VolumeFixture::TearDown();
  }
  static Bytes Concat(std::initializer_list<Bytes> parts) { return jov::rwkudfsr::testing::udf::Concat(parts); }
  void AddRun(ULONG rsn, ULONG lsn, ULONG count) {
    ASSERT_TRUE(YmfsMcbAddEntryWithSector(&vcb_->Metadata.MetadataMCB, rsn, lsn, count, 0, 0, TRUE));
  }
  NTSTATUS Map(PULONG limit = nullptr, ULONG64 size = kImageSize) {
    return YmfsMapMetadataFile(&irpContext_, vcb_.get(), &image_, size, FALSE, FALSE, limit);
  }
  // The LSN that image sector rsn came from, 0 when it holds zeros, 0xFFFFFFFF when 0xFF bytes.
  uint32_t Source(ULONG rsn) {
    Bytes s(vol::kSector);
    EXPECT_EQ(image_.Read(vol::kSector, s.data(), static_cast<LONGLONG>(rsn) * vol::kSector), STATUS_SUCCESS);
    return vol::Get32(s, 0);
  }
  size_t Reads() {
    size_t reads = 0;
    for (uint8_t opcode : Opcodes()) reads += opcode == 0x28 || opcode == 0xA8;
    return reads;
  }

  KGlobalBufferUseFile image_;
};

TEST_F(MetadataImageTest, RunsAreCopiedInDiscOrderOneReadPerBlock) {
  MakeLaidDrive();
  AddRun(0, 5040, 8);   // block 5024
  AddRun(8, 5010, 10);  // block 4992
  AddRun(18, 5022, 4);  // the same block as the run before it: no second read
  AddRun(22, 5060, 10);  // block 5056
  ASSERT_EQ(Map(), STATUS_SUCCESS);
  EXPECT_EQ(Source(0), 5040u);
  EXPECT_EQ(Source(7), 5047u);
  EXPECT_EQ(Source(8), 5010u);
  EXPECT_EQ(Source(17), 5019u);
  EXPECT_EQ(Source(18), 5022u);
  EXPECT_EQ(Source(22), 5060u);
  EXPECT_EQ(Source(31), 5069u);
  EXPECT_EQ(Reads(), 3u);
}

TEST_F(MetadataImageTest, ARunAcrossABlockBoundaryIsCopiedInTwoPieces) {
  MakeLaidDrive();
  AddRun(0, 5020, 30);  // 4 sectors of block 4992, 26 of block 5024
  ASSERT_EQ(Map(), STATUS_SUCCESS);
  for (ULONG rsn = 0; rsn < 30; ++rsn) EXPECT_EQ(Source(rsn), 5020 + rsn);
  EXPECT_EQ(Reads(), 2u);
}

TEST_F(MetadataImageTest, AnUnreadableBlockBecomesAllOnesAndTheCopyGoesOn) {
  MakeLaidDrive();
  AddRun(0, 5010, 4);
  AddRun(4, 6000, 4);  // never recorded: the drive reports a blank check
  ASSERT_EQ(Map(), STATUS_SUCCESS);
  EXPECT_EQ(Source(0), 5010u);
  EXPECT_EQ(Source(4), 0xFFFFFFFFu);
  EXPECT_THAT(LogMessages(), Contains(HasSubstr("W YmfsPerformDiskRead failed. FillMemory:0xFF. ReadLsnFmDisc[0x1760]")));
}

TEST_F(MetadataImageTest, TheLimitCutsTheCopyAtTheEntry) {
  MakeLaidDrive();
  AddRun(0, 5010, 8);
  AddRun(8, 5030, 8);
  AddRun(16, 5100, 4);
  ULONG limit = 5034;
  ASSERT_EQ(Map(&limit), STATUS_SUCCESS);
  EXPECT_EQ(Source(8), 5030u);
  EXPECT_EQ(Source(11), 5033u);
  EXPECT_EQ(Source(12), 0u);
  EXPECT_EQ(Source(16), 0u);

  limit = 5030;  // a run that starts at the limit is cut to nothing
  EXPECT_EQ(Map(&limit), STATUS_UNSUCCESSFUL);
  EXPECT_THAT(LogMessages(), Contains(HasSubstr("E Write Param failed: MetadataSize[0x20000]")));
}

TEST_F(MetadataImageTest, ARunPastTheMetadataSizeOrAnEmptyMapFails) {
  MakeLaidDrive();
  EXPECT_EQ(Map(), STATUS_DISK_CORRUPT_ERROR);
  AddRun(0, 5010, 4);
  AddRun(4, 5100, 8);
  EXPECT_EQ(Map(nullptr, 8 * vol::kSector), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Source(0), 5010u);  // the earlier run is in the image
}

}  // namespace
