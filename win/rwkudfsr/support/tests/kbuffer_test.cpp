// KPooledBuffer and KGlobalBuffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "testing/driver_fixture.h"
#include "support/kbuffer.h"

namespace {

constexpr ULONG kTag = jov::PoolTag("MqT1");

NTSTATUS Raised(const std::function<void()>& f) {
  return jov::SehTry(
      [&] {
        f();
        return STATUS_SUCCESS;
      },
      [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }, [](NTSTATUS code) { return code; });
}

TEST(KPooledBufferTest, ReusesMemoryWhileTypeAndCapacityAllow) {
  YmfsInitializeSupportData(u"1,0,0,1");
  KPooledBuffer buffer;
  EXPECT_EQ(buffer.PoolType, KPOOL_PAGED);
  buffer.Allocate(KPOOL_NONPAGED, 100, kTag);
  PVOID first = buffer.Buffer;
  memset(first, 0xAB, 100);
  buffer.Allocate(KPOOL_NONPAGED, 40, kTag);
  EXPECT_EQ(buffer.Buffer, first) << "a smaller request keeps the block";
  EXPECT_EQ(buffer.Length, 40u);
  EXPECT_EQ(buffer.Capacity, 100u);
  EXPECT_EQ(static_cast<UCHAR*>(first)[39], 0) << "the new length is zeroed";
  EXPECT_EQ(static_cast<UCHAR*>(first)[40], 0xAB) << "and only the new length";

  buffer.Allocate(KPOOL_PAGED, 40, kTag);
  EXPECT_EQ(buffer.PoolType, KPOOL_PAGED) << "another pool type takes new memory";
  buffer.Allocate(KPOOL_PAGED_CACHE_ALIGNED, 5000, kTag);
  EXPECT_EQ(buffer.Capacity, 8192u);
  buffer.Free();
  EXPECT_EQ(buffer.Buffer, nullptr);
  EXPECT_EQ(buffer.Capacity, 0u);
  EXPECT_EQ(buffer.PoolType, KPOOL_PAGED);
  EXPECT_TRUE(jov::PoolUsage("MqT1").empty());
}

TEST(KPooledBufferTest, RefusedAllocationRaisesAndLeavesTheHolderEmpty) {
  YmfsInitializeSupportData(u"1,0,0,1");
  KPooledBuffer buffer;
  buffer.Allocate(KPOOL_NONPAGED, 16, kTag);
  jov::PoolFailAllocation(kTag, 1);
  EXPECT_EQ(Raised([&] { buffer.Allocate(KPOOL_NONPAGED, 64, kTag); }), STATUS_INSUFFICIENT_RESOURCES);
  jov::PoolClearFailures();
  EXPECT_EQ(buffer.Buffer, nullptr);
  EXPECT_EQ(Raised([&] { buffer.Allocate(KPOOL_NONPAGED, 0, kTag); }), STATUS_INSUFFICIENT_RESOURCES);
}

class KGlobalBufferTest : public DriverFixture {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
    ASSERT_EQ(YmfsInitializeGlobalBuffers(), STATUS_SUCCESS);
  }
  // The records live as long as the driver; a test gives their pages back before the next one.
  void TearDown() override {
    auto release = [](YMFS_GLOBAL_BUFFER& record) {
      if (!record.Mdl) return;
      MmFreePagesFromMdl(record.Mdl);
      ExFreePool(record.Mdl);
    };
    release(YmfsData.GlobalBufferMiddle);
    for (auto& record : YmfsData.GlobalBufferSmall) release(record);
    DriverFixture::TearDown();
  }
};

TEST_F(KGlobalBufferTest, SmallRequestsFallBackToPagesWhenEveryRecordIsLent) {
  KGlobalBuffer lent[YMFS_GLOBAL_SMALL_BUFFERS];
  for (ULONG i = 0; i < YMFS_GLOBAL_SMALL_BUFFERS; ++i) {
    lent[i].Allocate(KGLOBAL_SMALL, 1000, kTag);
    EXPECT_EQ(lent[i].Borrowed, &YmfsData.GlobalBufferSmall[i]);
    EXPECT_EQ(lent[i].Capacity, 4096u);
  }
  KGlobalBuffer extra;
  extra.Allocate(KGLOBAL_SMALL, 1000, kTag);
  EXPECT_EQ(extra.Borrowed, nullptr);
  EXPECT_NE(extra.Mdl, nullptr);
  EXPECT_EQ(extra.Kind, KGLOBAL_SMALL);
  EXPECT_EQ(YmfsData.GlobalBufferExtraCounts, 1);
  memset(extra.Buffer, 1, extra.Capacity);
  extra.Free();
  EXPECT_EQ(YmfsData.GlobalBufferExtraCounts, 0);
  EXPECT_EQ(extra.Kind, KGLOBAL_NONE);

  lent[3].Free();
  KGlobalBuffer again;
  again.Allocate(KGLOBAL_SMALL, YMFS_GLOBAL_SMALL_SIZE, kTag);
  EXPECT_EQ(again.Borrowed, &YmfsData.GlobalBufferSmall[3]) << "a freed record is lent again";
  again.Free();
  for (auto& buffer : lent) buffer.Free();
}

TEST_F(KGlobalBufferTest, MiddleRequestsAreLimitedAndExclusive) {
  KGlobalBuffer holder;
  EXPECT_EQ(Raised([&] { holder.Allocate(KGLOBAL_MIDDLE, YMFS_GLOBAL_MIDDLE_SIZE + 1, kTag); }),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Raised([&] { holder.Allocate(KGLOBAL_LARGE, 1, kTag); }), STATUS_INVALID_PARAMETER);
  holder.Allocate(KGLOBAL_MIDDLE, YMFS_GLOBAL_MIDDLE_SIZE, kTag);
  EXPECT_EQ(holder.Borrowed, &YmfsData.GlobalBufferMiddle);

  LARGE_INTEGER noWait{};
  EXPECT_EQ(KeWaitForSingleObject(&YmfsData.GlobalBufferMiddle.SyncEvent, Executive, KernelMode, FALSE, &noWait),
            STATUS_TIMEOUT)
      << "the record is not free while lent";
  KGlobalBuffer other;
  std::thread second([&] { other.Allocate(KGLOBAL_MIDDLE, 4096, kTag); });
  holder.Free();
  second.join();
  EXPECT_EQ(other.Borrowed, &YmfsData.GlobalBufferMiddle) << "the waiting request gets the record once it is free";
  other.Free();

  KGlobalBuffer pages;
  pages.Allocate(KGLOBAL_PAGES, 3 * 4096 + 1, kTag);
  EXPECT_EQ(pages.Capacity, 4u * 4096);
  EXPECT_EQ(YmfsData.GlobalBufferExtraCounts, 1);
  pages.Free();
  EXPECT_EQ(YmfsData.GlobalBufferExtraCounts, 0);
}

class GlobalBufferSetupTest : public DriverFixture {};

TEST_F(GlobalBufferSetupTest, AFailedSetUpGivesEverythingBackAndIsNotRetried) {
  ConfigureLog(1, 2);
  ASSERT_EQ(OpenLog(), STATUS_SUCCESS);
  // The page lists of the middle buffer and small buffers 0 to 3 are made; small buffer 4's is not.
  jov::PoolFailAllocation(jov::PoolTag("Mdl "), 6);
  EXPECT_EQ(YmfsInitializeGlobalBuffers(), STATUS_INSUFFICIENT_RESOURCES);
  jov::PoolClearFailures();
  EXPECT_EQ(YmfsData.GlobalBufferStatus, -1);
  EXPECT_EQ(YmfsData.GlobalBufferLarge.Buffer, nullptr);
  EXPECT_EQ(YmfsData.GlobalBufferMiddle.Mdl, nullptr);
  for (const auto& record : YmfsData.GlobalBufferSmall) {
    EXPECT_EQ(record.Buffer, nullptr);
    EXPECT_EQ(record.Mdl, nullptr);
  }
  EXPECT_TRUE(jov::PoolUsage("Mdl ").empty());
  EXPECT_EQ(YmfsInitializeGlobalBuffers(), STATUS_UNSUCCESSFUL);
  CloseLog();
  const std::string text = ReadText(*std::filesystem::directory_iterator(LogFolder()));
  size_t lines = 0;
  for (size_t at = text.find("Function returns error. Value is "); at != std::string::npos;
       at = text.find("Function returns error. Value is ", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 2u);
  EXPECT_NE(text.find("Function returns error. Value is C000009A"), std::string::npos);
  EXPECT_NE(text.find("Function returns error. Value is C0000001"), std::string::npos);
}

// After a failed set-up the records without pages are busy for good: a small or middle request gets
// zeroed pages of its own, never a record's missing buffer, and gives them back at its free.
TEST_F(GlobalBufferSetupTest, AfterAFailedSetUpRequestsGetPagesOfTheirOwn) {
  jov::PoolFailAllocation(jov::PoolTag("Mdl "), 3);  // the middle record and small record 0 are made first
  ASSERT_EQ(YmfsInitializeGlobalBuffers(), STATUS_INSUFFICIENT_RESOURCES);
  jov::PoolClearFailures();
  for (const ULONG kind : {KGLOBAL_SMALL, KGLOBAL_MIDDLE}) {
    SCOPED_TRACE(kind);
    KGlobalBuffer holder;
    ASSERT_EQ(Raised([&] { holder.Allocate(kind, 8192, kTag); }), STATUS_SUCCESS);
    EXPECT_EQ(holder.Borrowed, nullptr);
    ASSERT_NE(holder.Buffer, nullptr);
    EXPECT_EQ(holder.Kind, kind);
    const auto* bytes = static_cast<const UCHAR*>(holder.Buffer);
    EXPECT_TRUE(std::all_of(bytes, bytes + 8192, [](UCHAR b) { return b == 0; }));
    EXPECT_EQ(YmfsData.GlobalBufferExtraCounts, 1);
    holder.Free();
    EXPECT_EQ(YmfsData.GlobalBufferExtraCounts, 0);
  }
  YmfsData.GlobalBufferStatus = 0;
}

}  // namespace
