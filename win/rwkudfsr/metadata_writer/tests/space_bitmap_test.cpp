// KSpaceBitmap against a plain bit-per-block model, its refusals and the on-disc sense of its exports.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "metadata_writer/space_bitmap.h"
#include "testing/driver_log.h"

namespace {

class SpaceBitmapTest : public DriverLogTest {
 protected:
  void SetUp() override {
    DriverLogTest::SetUp();
    StartLog(1);
  }
};

TEST_F(SpaceBitmapTest, FollowsABitPerBlockModelUnderRandomPopsAndPools) {
  constexpr ULONG kStart = 1000;
  constexpr ULONG kBits = 32 * 40;
  KSpaceBitmap bitmap;
  ASSERT_TRUE(bitmap.InitalizeAllUnalllocatedForUSB(kStart, kBits));
  std::vector<bool> used(kBits, false);
  std::mt19937 random(16);
  for (int step = 0; step < 4000; ++step) {
    // Ranges reach a little outside the bitmap on both sides.
    const ULONG lsn = kStart - 8 + random() % (kBits + 16);
    const ULONG length = random() % 70;
    const BOOLEAN force = random() % 4 == 0;
    const bool pop = random() % 2 == 0;
    const bool inside = lsn >= kStart && lsn + length <= kStart + kBits;
    bool allUsed = inside && length > 0, allFree = inside && length > 0;
    for (ULONG i = 0; inside && i < length; ++i) {
      allUsed = allUsed && used[lsn - kStart + i];
      allFree = allFree && !used[lsn - kStart + i];
    }
    ASSERT_EQ(bitmap.IsAllocated({lsn, length}), allUsed);
    const bool expected = inside && (force || (pop ? allFree : allUsed));
    const BOOLEAN done = pop ? bitmap.PopSpace({lsn, length}, force) : bitmap.PoolSpace({lsn, length}, force);
    ASSERT_EQ(done, expected) << "step " << step;
    if (expected) {
      for (ULONG i = 0; i < length; ++i) used[lsn - kStart + i] = pop;
    }
  }
  ULONG free = 0, fast = 0;
  for (ULONG w = 0; w < kBits / 32; ++w) {
    ULONG wordFree = 0;
    for (ULONG b = 0; b < 32; ++b) wordFree += !used[w * 32 + b];
    free += wordFree;
    if (wordFree == 32) fast += 32;
  }
  EXPECT_EQ(bitmap.GetFreeCount(FALSE), free);
  EXPECT_EQ(bitmap.GetFreeCount(TRUE), fast);
  std::vector<UCHAR> disc(kBits / 8);
  ASSERT_EQ(bitmap.Sync(static_cast<ULONG>(disc.size()), disc.data()), kBits / 8);
  for (ULONG i = 0; i < kBits; ++i) ASSERT_EQ((disc[i / 8] >> (i % 8)) & 1, used[i] ? 0 : 1) << "block " << i;
  bitmap.Release();
}

TEST_F(SpaceBitmapTest, RefusesBadSizesAndASecondInitialisation) {
  KSpaceBitmap bitmap;
  EXPECT_FALSE(bitmap.InitalizeAllUnalllocatedForUSB(0, 40));
  EXPECT_FALSE(bitmap.InitalizeAllUnalllocatedForUSB(0, 0));
  ULONG words[2] = {0xFFFFFFFF, 0xFFFFFFFF};
  RTL_BITMAP source{40, words};
  EXPECT_FALSE(bitmap.Initialize(0, &source));
  RTL_BITMAP none{64, nullptr};
  EXPECT_FALSE(bitmap.Initialize(0, &none));
  // A damaged on-disc size is refused before anything is allocated.
  RTL_BITMAP huge{0xFFFFFFE0, words};
  EXPECT_FALSE(bitmap.Initialize(0, &huge));
  EXPECT_EQ(bitmap.Bitmap.Buffer, nullptr);
  EXPECT_EQ(bitmap.GetFreeCount(FALSE), 0u);
  EXPECT_FALSE(bitmap.PopSpace({0, 1}, TRUE));

  source.SizeOfBitMap = 64;
  ASSERT_TRUE(bitmap.Initialize(7, &source));
  EXPECT_EQ(bitmap.GetFreeCount(FALSE), 64u);
  ASSERT_TRUE(bitmap.PopSpace({7, 3}, FALSE));
  words[0] = 0;
  EXPECT_FALSE(bitmap.Initialize(7, &source));
  EXPECT_FALSE(bitmap.InitalizeAllUnalllocatedForUSB(7, 64));
  EXPECT_TRUE(bitmap.IsAllocated({7, 3}));
  UCHAR out[8];
  ASSERT_EQ(bitmap.Sync(sizeof(out), out), 8u);
  EXPECT_EQ(out[0], 0xF8);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(out[i], 0xFF);
  bitmap.Release();
  EXPECT_EQ(bitmap.StartLsn, 7u);
  EXPECT_EQ(bitmap.Bitmap.Buffer, nullptr);
  EXPECT_TRUE(jov::PoolUsage("MqSB").empty());
}

TEST_F(SpaceBitmapTest, RangesAtTheEdges) {
  KSpaceBitmap bitmap;
  ASSERT_TRUE(bitmap.InitalizeAllUnalllocatedForUSB(0xFFFFFF00, 0x100));
  struct Case {
    ULONG lsn, length;
    bool accepted;
  } cases[] = {
      {0xFFFFFF00, 0x100, true},   // ends exactly at the end
      {0xFFFFFF01, 0x100, false},  // one block further (and past 2^32)
      {0xFFFFFEFF, 2, false},      // starts below, ends inside
      {0xFFFFFFF0, 0x7FFFFFFF, false},
      {0xFFFFFF10, 0, false},      // empty, without force
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bitmap.PopSpace({c.lsn, c.length}, FALSE), c.accepted) << std::hex << c.lsn;
    if (c.accepted) EXPECT_TRUE(bitmap.PoolSpace({c.lsn, c.length}, FALSE));
  }
  EXPECT_TRUE(bitmap.PopSpace({0xFFFFFF10, 0}, TRUE));  // empty with force: changes nothing
  EXPECT_EQ(bitmap.GetFreeCount(FALSE), 0x100u);
  // One block in use in a range: neither a pop nor a pool without force changes anything.
  ASSERT_TRUE(bitmap.PopSpace({0xFFFFFF05, 1}, FALSE));
  EXPECT_FALSE(bitmap.PopSpace({0xFFFFFF00, 8}, FALSE));
  EXPECT_FALSE(bitmap.PoolSpace({0xFFFFFF00, 8}, FALSE));
  EXPECT_EQ(bitmap.GetFreeCount(FALSE), 0xFFu);
  // Every word with one block in use: the fast count is 0, the exact one 31 per word.
  for (ULONG w = 1; w < 8; ++w) ASSERT_TRUE(bitmap.PopSpace({0xFFFFFF00 + w * 32, 1}, FALSE));
  EXPECT_EQ(bitmap.GetFreeCount(TRUE), 0u);
  EXPECT_EQ(bitmap.GetFreeCount(FALSE), 31u * 8);
  UCHAR out[4] = {};
  EXPECT_EQ(bitmap.ExportBytes(32, 4, out), 0u);
  EXPECT_EQ(bitmap.ExportBytes(30, 4, out), 2u);
  EXPECT_EQ(out[0], 0xFF);
  bitmap.Release();
}

TEST_F(SpaceBitmapTest, LargeBitmapsComeFromTheGlobalBuffers) {
  ASSERT_EQ(YmfsInitializeGlobalBuffers(), STATUS_SUCCESS);
  KSpaceBitmap bitmap;
  ASSERT_TRUE(bitmap.InitalizeAllUnalllocatedForUSB(0, 8 * 0x100000));  // 1 MiB of bits
  EXPECT_EQ(bitmap.GlobalBuffer.Kind, KGLOBAL_MIDDLE);
  EXPECT_EQ(bitmap.PooledBuffer.Buffer, nullptr);
  EXPECT_EQ(bitmap.GetFreeCount(TRUE), 8u * 0x100000);
  bitmap.Release();
  EXPECT_EQ(bitmap.GlobalBuffer.Buffer, nullptr);
  // The records live as long as the driver: their pages go back before the next test.
  YmfsFreeGlobalBuffer(&YmfsData.GlobalBufferMiddle);
  for (auto& record : YmfsData.GlobalBufferSmall) YmfsFreeGlobalBuffer(&record);
}

}  // namespace
