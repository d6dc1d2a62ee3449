// Pool tags, leak report, fault injection, lookaside lists, the routine table and the address check.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kernel/kernel.h"

namespace {

// Collects debugger output while alive.
class DebugCapture {
 public:
  DebugCapture() { jov::SetDebugSink(&Sink, this); }
  ~DebugCapture() { jov::SetDebugSink(nullptr, nullptr); }
  std::string text;

 private:
  static void Sink(ULONG, ULONG, std::string_view line, void* self) { static_cast<DebugCapture*>(self)->text += line; }
};

class PoolTest : public testing::Test {
 protected:
  void TearDown() override { jov::PoolClearFailures(); }
};

TEST_F(PoolTest, FlagsDecideWhetherAndHowToAllocate) {
  struct Case {
    POOL_FLAGS flags;
    ULONG tag;
    bool allocates;
    bool cacheAligned;
  };
  const ULONG tag = jov::PoolTag("TpFl");
  const Case cases[] = {
      {0x40, tag, true, false},  {0x48, tag, true, true},    {0x100, tag, true, false}, {0x108, tag, true, true},
      {0x20, tag, false, false} /* no pool kind */,          {0x140, tag, false, false} /* two kinds */,
      {0x40 | 0x10000, tag, false, false} /* unknown bit */, {0x40, 0, false, false} /* no tag */,
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags);
    PVOID p = ExAllocatePool2(c.flags, 100, c.tag);
    EXPECT_EQ(p != nullptr, c.allocates);
    if (!p) continue;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (c.cacheAligned ? 64 : 16), 0u);
    const UCHAR* bytes = static_cast<const UCHAR*>(p);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(bytes[i], 0) << "new memory is zeroed";
    ExFreePoolWithTag(p, c.tag);
  }
  EXPECT_TRUE(jov::PoolUsage("TpFl").empty());
}

TEST_F(PoolTest, CountsPerTagAndReportsLeaks) {
  const ULONG a = jov::PoolTag("MqIC"), b = jov::PoolTag("MqFB"), other = jov::PoolTag("CxLv");
  EXPECT_EQ(jov::PoolTagText(a), "MqIC");
  PVOID pa1 = ExAllocatePoolWithTag(PagedPool, 10, a);
  PVOID pa2 = ExAllocatePoolWithTag(NonPagedPool, 30, a);
  PVOID pb = ExAllocatePool2(POOL_FLAG_PAGED, 5, b);
  PVOID po = ExAllocatePoolWithTag(NonPagedPool, 7, other);
  auto usage = jov::PoolUsage("Mq");
  ASSERT_EQ(usage.size(), 2u);
  EXPECT_EQ(jov::PoolTagText(usage[0].tag), "MqFB");
  EXPECT_EQ(usage[0].blocks, 1u);
  EXPECT_EQ(jov::PoolTagText(usage[1].tag), "MqIC");
  EXPECT_EQ(usage[1].blocks, 2u);
  EXPECT_EQ(usage[1].bytes, 40u);

  ExFreePool(pa1);
  {
    DebugCapture capture;
    EXPECT_EQ(jov::PoolReportLeaks("jovudfsr", "Mq"), 2u);
    EXPECT_NE(capture.text.find("jovudfsr: pool leak: tag \"MqIC\", 1 blocks, 30 bytes"), std::string::npos);
    EXPECT_NE(capture.text.find("tag \"MqFB\", 1 blocks, 5 bytes"), std::string::npos);
    EXPECT_EQ(capture.text.find("CxLv"), std::string::npos);
  }
  ExFreePoolWithTag(pa2, a);
  ExFreePool2(pb, b, nullptr, 0);
  ExFreePool(po);
  DebugCapture quiet;
  EXPECT_EQ(jov::PoolReportLeaks("jovudfsr", "Mq"), 0u);
  EXPECT_TRUE(quiet.text.empty());
}

TEST_F(PoolTest, InjectedFailuresReachTheCallersFailurePaths) {
  const ULONG tag = jov::PoolTag("TpFi");
  jov::PoolFailAllocation(tag, 2, 2);
  PVOID first = ExAllocatePoolWithTag(PagedPool, 8, tag);
  EXPECT_NE(first, nullptr);
  PVOID other = ExAllocatePoolWithTag(PagedPool, 8, jov::PoolTag("TpOt"));
  EXPECT_NE(other, nullptr) << "other tags are not counted";
  EXPECT_EQ(ExAllocatePoolWithTag(PagedPool, 8, tag), nullptr);
  // The raising forms raise, so the dispatch frame can fail the request.
  NTSTATUS raised = jov::SehTry(
      [&] {
        ExAllocatePool2(POOL_FLAG_PAGED | POOL_FLAG_RAISE_ON_FAILURE, 8, tag);
        return STATUS_SUCCESS;
      },
      [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }, [](NTSTATUS code) { return code; });
  EXPECT_EQ(raised, STATUS_INSUFFICIENT_RESOURCES);
  PVOID after = ExAllocatePoolWithTag(PagedPool, 8, tag);
  EXPECT_NE(after, nullptr);
  EXPECT_EQ(jov::PoolInjectedFailures(), 2u);
  ExFreePool(first);
  ExFreePool(after);
  ExFreePool(other);
  EXPECT_EQ(jov::PoolUsage("TpFi").size(), 0u);

  // A string routine that allocates reports the failure as its status.
  jov::PoolFailAllocation(0, 1);
  UNICODE_STRING source, copy{};
  RtlInitUnicodeString(&source, u"name");
  EXPECT_EQ(RtlUpcaseUnicodeString(&copy, &source, TRUE), STATUS_NO_MEMORY);
  EXPECT_EQ(copy.Buffer, nullptr);
}

TEST_F(PoolTest, LookasideKeepsUpToItsDepthAndCounts) {
  const ULONG tag = jov::PoolTag("TpLa");
  NPAGED_LOOKASIDE_LIST list;
  ExInitializeNPagedLookasideList(&list, nullptr, nullptr, 0, 48, tag, 2);
  PVOID e[3];
  for (PVOID& p : e) p = ExAllocateFromNPagedLookasideList(&list);
  EXPECT_EQ(list.L.TotalAllocates, 3u);
  EXPECT_EQ(list.L.AllocateMisses, 3u);
  for (PVOID p : e) ExFreeToNPagedLookasideList(&list, p);
  EXPECT_EQ(list.L.TotalFrees, 3u);
  EXPECT_EQ(list.L.FreeMisses, 1u) << "the third entry goes back to the pool";
  ASSERT_EQ(jov::PoolUsage("TpLa").size(), 1u);
  EXPECT_EQ(jov::PoolUsage("TpLa")[0].blocks, 2u);
  PVOID again = ExAllocateFromNPagedLookasideList(&list);
  EXPECT_TRUE(again == e[0] || again == e[1]);
  EXPECT_EQ(list.L.AllocateMisses, 3u);
  ExFreeToNPagedLookasideList(&list, again);
  ExDeleteNPagedLookasideList(&list);
  EXPECT_TRUE(jov::PoolUsage("TpLa").empty());
}

TEST_F(PoolTest, LookasideRaisesWhenAskedTo) {
  const ULONG tag = jov::PoolTag("TpLr");
  PAGED_LOOKASIDE_LIST raising, quiet;
  ExInitializePagedLookasideList(&raising, nullptr, nullptr, POOL_RAISE_IF_ALLOCATION_FAILURE, 32, tag, 4);
  ExInitializePagedLookasideList(&quiet, nullptr, nullptr, 0, 32, tag, 4);
  jov::PoolFailAllocation(tag, 1, 2);
  EXPECT_EQ(ExAllocateFromPagedLookasideList(&quiet), nullptr);
  NTSTATUS status = jov::SehTry(
      [&] {
        ExAllocateFromPagedLookasideList(&raising);
        return STATUS_SUCCESS;
      },
      [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }, [](NTSTATUS code) { return code; });
  EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
  ExDeletePagedLookasideList(&raising);
  ExDeletePagedLookasideList(&quiet);
}

TEST_F(PoolTest, RoutineTableAndSystemSize) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"ExAllocatePool2");
  EXPECT_EQ(MmGetSystemRoutineAddress(&name), reinterpret_cast<PVOID>(&ExAllocatePool2));
  for (const char16_t* exported : {u"ExFreePool2", u"ExAllocateFromNPagedLookasideList", u"ExFreeToNPagedLookasideList",
                                   u"ExAllocateFromPagedLookasideList", u"ExFreeToPagedLookasideList"}) {
    RtlInitUnicodeString(&name, exported);
    EXPECT_NE(MmGetSystemRoutineAddress(&name), nullptr) << jov::Utf16ToUtf8(exported);
  }
  RtlInitUnicodeString(&name, u"exallocatepool2");
  EXPECT_EQ(MmGetSystemRoutineAddress(&name), nullptr);

  // An older kernel: the routine is gone until it is put back.
  jov::MmRegisterSystemRoutine(u"ExAllocatePool2", nullptr);
  RtlInitUnicodeString(&name, u"ExAllocatePool2");
  EXPECT_EQ(MmGetSystemRoutineAddress(&name), nullptr);
  jov::MmRegisterSystemRoutine(u"ExAllocatePool2", reinterpret_cast<PVOID>(&ExAllocatePool2));
  EXPECT_NE(MmGetSystemRoutineAddress(&name), nullptr);

  EXPECT_EQ(MmQuerySystemSize(), MmLargeSystem);
  jov::MmSetSystemSize(MmSmallSystem);
  EXPECT_EQ(MmQuerySystemSize(), MmSmallSystem);
  jov::MmSetSystemSize(MmLargeSystem);
}

TEST_F(PoolTest, AnAddressIsValidOnlyInsideALiveBlock) {
  auto* block = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, 40, jov::PoolTag("MmAv")));
  auto* aligned = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPoolCacheAligned, 1, jov::PoolTag("MmAv")));
  auto* empty = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, 0, jov::PoolTag("MmAv")));
  auto* freed = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, 16, jov::PoolTag("MmAv")));
  ASSERT_TRUE(block && aligned && empty && freed);
  ExFreePool(freed);
  int onStack = 0;
  static int inStaticData = 0;
  auto onHeap = std::make_unique<int>(0);
  struct Case {
    const char* what;
    const void* address;
    BOOLEAN valid;
  };
  const Case cases[] = {
      {"start of a block", block, TRUE},
      {"inside a block", block + 20, TRUE},
      {"last byte of a block", block + 39, TRUE},
      {"one past a block", block + 40, FALSE},
      {"its header", block - 1, FALSE},
      {"a cache-aligned block", aligned, TRUE},
      {"a block of no bytes", empty, FALSE},
      {"a freed block", freed, FALSE},
      {"null", nullptr, FALSE},
      {"the stack", &onStack, FALSE},
      {"static data", &inStaticData, FALSE},
      {"the C++ heap", onHeap.get(), FALSE},
      {"the highest address", reinterpret_cast<void*>(~uintptr_t{0}), FALSE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MmIsAddressValid(const_cast<void*>(c.address)), c.valid) << c.what;
  }
  ExFreePool(block);
  EXPECT_FALSE(MmIsAddressValid(block + 20));
  ExFreePool(aligned);
  ExFreePool(empty);
}

TEST(PoolDeathTest, FreeWithTheWrongTagStopsTheSystem) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  PVOID p = ExAllocatePoolWithTag(PagedPool, 8, jov::PoolTag("TpOk"));
  EXPECT_DEATH(ExFreePoolWithTag(p, jov::PoolTag("TpNo")), "STOP: 0x000000C2");
  ExFreePool(p);
}

}  // namespace
