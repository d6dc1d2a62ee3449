// Reads, writes, the write window and the block digests of the FS-management cache file.
#include "testing/fs_cache_fixture.h"

namespace fscache_testing {
namespace {

class FsCacheIoTest : public FsCacheTest {
 protected:
  void SetUp() override {
    FsCacheTest::SetUp();
    volume_.Attach(target_);
    Open(volume_);
  }
  Volume volume_;
};

TEST_F(FsCacheIoTest, OnlyBlockWritesBehindTheMetadataPartitionStartJoinTheWindow) {
  struct Case {
    ULONG64 offset;
    ULONG length;
    bool joins;
  };
  const Case cases[] = {
      {FSCACHE_EXTENT_OFFSET, FSCACHE_BLOCK, false},
      {FSCACHE_EXTENT_OFFSET + FSCACHE_BLOCK, FSCACHE_BLOCK, true},
      {FSCACHE_EXTENT_OFFSET + FSCACHE_BLOCK, 31 * FSCACHE_BLOCK, true},
      {FSCACHE_EXTENT_OFFSET + FSCACHE_BLOCK, 0x10000, false},
      {FSCACHE_EXTENT_OFFSET + FSCACHE_BLOCK, 100, false},
      {FSCACHE_FE_OFFSET, FSCACHE_BLOCK, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    SCOPED_TRACE(c.length);
    std::vector<UCHAR> data = Pattern(c.length, 5);
    ASSERT_EQ(RwkfsrCacheFileWrite(volume_.get(), c.length, data.data(), c.offset, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(volume_->FsCacheWriteBitmap != 0, c.joins);
    EXPECT_EQ(HostBytes(CacheFile(), c.offset, c.length) == data, !c.joins);
    std::vector<UCHAR> back(c.length);
    ASSERT_EQ(RwkfsrCacheFileRead(volume_.get(), c.length, back.data(), c.offset), STATUS_SUCCESS);
    EXPECT_EQ(back, data) << "a read sees the window's data";
    EXPECT_EQ(volume_->FsCacheWriteBitmap, 0u);
  }
}

TEST_F(FsCacheIoTest, WindowReachesTheFileWhetherItsBlocksAreOneRunOrNot) {
  const ULONG64 base = FSCACHE_EXTENT_OFFSET + 0x10000;
  std::vector<UCHAR> zeros(FSCACHE_WINDOW);
  ASSERT_EQ(RwkfsrCacheFileWriteSub(volume_.get(), FSCACHE_WINDOW, zeros.data(), base), STATUS_SUCCESS);
  for (ULONG bitmap : {0x1Fu, 0x2Fu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(bitmap);
    std::vector<UCHAR> expected(FSCACHE_WINDOW);
    std::vector<UCHAR> before = HostBytes(CacheFile(), base, FSCACHE_WINDOW);
    std::copy(before.begin(), before.end(), expected.begin());
    for (ULONG n = 0; n < 32; ++n) {
      if (!(bitmap & (1u << n))) continue;
      std::vector<UCHAR> block = Pattern(FSCACHE_BLOCK, static_cast<UCHAR>(bitmap + n));
      std::copy(block.begin(), block.end(), expected.begin() + n * FSCACHE_BLOCK);
      ASSERT_EQ(RwkfsrCacheFileWrite(volume_.get(), FSCACHE_BLOCK, block.data(), base + n * FSCACHE_BLOCK, FALSE),
                STATUS_SUCCESS);
    }
    EXPECT_EQ(volume_->FsCacheWriteBitmap, bitmap);
    ASSERT_EQ(RwkfsrCacheFileWrite(volume_.get(), 0, nullptr, 0, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(volume_->FsCacheWriteBitmap, 0u);
    EXPECT_EQ(HostBytes(CacheFile(), base, FSCACHE_WINDOW), expected);
  }
}

TEST_F(FsCacheIoTest, BlocksChangedBehindTheDriversBackFailTheRead) {
  RestartLog(1);  // the error lines alone
  for (ULONG64 offset : {FSCACHE_FE_OFFSET + FSCACHE_BLOCK, FSCACHE_EXTENT_OFFSET + 5 * FSCACHE_BLOCK}) {
    SCOPED_TRACE(offset);
    std::vector<UCHAR> data = Pattern(2 * FSCACHE_BLOCK, 9);
    ASSERT_EQ(RwkfsrFsManagementCacheWrite(volume_.get(), static_cast<ULONG>(data.size()), data.data(), offset),
              STATUS_SUCCESS);
    std::vector<UCHAR> back(data.size());
    ASSERT_EQ(RwkfsrFsManagementCacheRead(volume_.get(), static_cast<ULONG>(back.size()), back.data(), offset),
              STATUS_SUCCESS);
    Tamper(CacheFile(), offset + FSCACHE_BLOCK + 1, 0xEE);
    EXPECT_EQ(RwkfsrFsManagementCacheRead(volume_.get(), static_cast<ULONG>(back.size()), back.data(), offset),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(RwkfsrFsManagementCacheRead(volume_.get(), 10, back.data(), offset + FSCACHE_BLOCK + 5),
              STATUS_UNSUCCESSFUL)
        << "an unaligned read checks its blocks too";
  }
  // A later mount has no digests until it writes the blocks again.
  ASSERT_EQ(RwkfsrCacheFileClose(volume_.get()), STATUS_SUCCESS);
  ASSERT_EQ(RwkfsrCacheFileOpen(volume_.get(), FALSE, kFolder), STATUS_SUCCESS);
  std::vector<UCHAR> back(2 * FSCACHE_BLOCK);
  EXPECT_EQ(RwkfsrFsManagementCacheRead(volume_.get(), static_cast<ULONG>(back.size()), back.data(),
                                        FSCACHE_FE_OFFSET + FSCACHE_BLOCK),
            STATUS_SUCCESS);
  std::vector<std::string> messages = Messages();
  EXPECT_TRUE(Contains(messages, "Compare Failed. Offset[0x51000]:Digest=0x9 0x10, Read=0x9 0xEE"));
}

// The Extent digests are kept as far as blocks were written: a block far into the region gets one
// too, and the digests recorded before the table grew stay.
TEST_F(FsCacheIoTest, ExtentDigestsReachEveryWrittenBlockAndSurviveTheTablesGrowth) {
  RestartLog(1);
  const ULONG64 nearBlock = FSCACHE_EXTENT_OFFSET + 5 * FSCACHE_BLOCK;
  const ULONG64 farBlock = FSCACHE_EXTENT_OFFSET + ULONG64{0x30000} * FSCACHE_BLOCK;
  std::vector<UCHAR> data = Pattern(FSCACHE_BLOCK, 4);
  for (ULONG64 offset : {nearBlock, farBlock}) {
    ASSERT_EQ(RwkfsrCacheFileWriteSub(volume_.get(), FSCACHE_BLOCK, data.data(), offset), STATUS_SUCCESS);
  }
  std::vector<UCHAR> back(FSCACHE_BLOCK);
  for (ULONG64 offset : {nearBlock, farBlock}) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(RwkfsrCacheFileRead(volume_.get(), FSCACHE_BLOCK, back.data(), offset), STATUS_SUCCESS);
    Tamper(CacheFile(), offset + 1, 0xEE);
    EXPECT_EQ(RwkfsrCacheFileRead(volume_.get(), FSCACHE_BLOCK, back.data(), offset), STATUS_UNSUCCESSFUL);
  }
  // Truncation drops the far digest with the bytes: other bytes there later are not compared.
  ASSERT_EQ(RwkfsrCacheFileTruncate(volume_.get(), static_cast<ULONG>(nearBlock + FSCACHE_BLOCK)), STATUS_SUCCESS);
  Tamper(CacheFile(), farBlock + FSCACHE_BLOCK - 1, 0);
  Tamper(CacheFile(), farBlock + 1, 0xEE);
  EXPECT_EQ(RwkfsrCacheFileRead(volume_.get(), FSCACHE_BLOCK, back.data(), farBlock), STATUS_SUCCESS);
}

TEST_F(FsCacheIoTest, RangesPastTheExtentCapacityHaveNoDigests) {
  const ULONG64 capacity = static_cast<ULONG64>(RwkfsrCacheFileExtentBlocks(volume_.get())) * FSCACHE_BLOCK;
  const ULONG64 offset = FSCACHE_EXTENT_OFFSET + capacity - FSCACHE_PAGE;
  std::vector<UCHAR> data = Pattern(FSCACHE_PAGE + FSCACHE_PAGE, 3);
  ASSERT_EQ(RwkfsrCacheFileWriteSub(volume_.get(), static_cast<ULONG>(data.size()), data.data(), offset),
            STATUS_SUCCESS);
  Tamper(CacheFile(), offset, 0xEE);
  std::vector<UCHAR> back(FSCACHE_PAGE);
  EXPECT_EQ(RwkfsrCacheFileRead(volume_.get(), FSCACHE_PAGE, back.data(), offset), STATUS_SUCCESS);
}

TEST_F(FsCacheIoTest, ReadsPastTheEndOfTheFile) {
  std::vector<UCHAR> data = Pattern(FSCACHE_PAGE, 1);
  ASSERT_EQ(RwkfsrCacheFileWriteSub(volume_.get(), FSCACHE_PAGE, data.data(), 0), STATUS_SUCCESS);
  std::vector<UCHAR> back(3000, 0x55);
  EXPECT_EQ(RwkfsrCacheFileRead(volume_.get(), 3000, back.data(), FSCACHE_PAGE - 1000), STATUS_END_OF_FILE);
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + 1000, data.end() - 1000));
  EXPECT_EQ(std::count(back.begin() + 1000, back.end(), 0), 2000) << "past the end reads as zeros";
  EXPECT_EQ(RwkfsrCacheFileRead(volume_.get(), FSCACHE_BLOCK, back.data(), FSCACHE_PAGE), STATUS_END_OF_FILE);
  // An aligned read that reaches past the end gets zeros there, never older bytes.
  std::vector<UCHAR> big(2 * FSCACHE_PAGE, 0x55);
  EXPECT_EQ(RwkfsrCacheFileRead(volume_.get(), 2 * FSCACHE_PAGE, big.data(), 0), STATUS_SUCCESS);
  EXPECT_EQ(std::count(big.begin() + FSCACHE_PAGE, big.end(), 0), FSCACHE_PAGE);
}

TEST_F(FsCacheIoTest, MediaInfoAppendAdvancesOnlyPastWrittenRecords) {
  ULONG running = 0;
  const UCHAR value[4] = {1, 2, 3, 4};
  ASSERT_EQ(RwkfsrCacheFileWriteMediaInfo(volume_.get(), "ORD", sizeof(value), value, &running), STATUS_SUCCESS);
  EXPECT_EQ(running, FSCACHE_RECORD_HEADER + sizeof(value));
  EXPECT_EQ(HostBytes(CacheFile(), FSCACHE_MEDIA_INFO_OFFSET, 16),
            (std::vector<UCHAR>{'O', 'R', 'D', 0, 0, 0, 0, 0, 4, 0, 0, 0, 1, 2, 3, 4}));
  std::vector<UCHAR> tooLong(FSCACHE_RECORD_BUFFER);
  EXPECT_EQ(RwkfsrCacheFileWriteMediaInfo(volume_.get(), "RDS_0", static_cast<ULONG>(tooLong.size()), tooLong.data(),
                                          &running),
            STATUS_INVALID_PARAMETER);
  ASSERT_EQ(RwkfsrCacheFileClose(volume_.get()), STATUS_SUCCESS);
  EXPECT_EQ(RwkfsrCacheFileWriteMediaInfo(volume_.get(), "ORD", sizeof(value), value, &running), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(running, FSCACHE_RECORD_HEADER + sizeof(value));
}

}  // namespace
}  // namespace fscache_testing
