// The read road under strain: more posted requests than a volume's share of the work queue, pool
// allocations that fail, and a directory whose identifiers are damaged on the medium.
#include <gmock/gmock.h>

#include <thread>

#include "testing/dispatch_road_fixture.h"

namespace {

using formatted::Bytes;

class RoadFaultsTest : public DispatchRoadFixture {
 protected:
  // Waits (bounded) until the condition holds; whether it did.
  template <typename Condition>
  static bool Eventually(Condition condition) {
    for (int i = 0; i < 20000; ++i) {
      if (condition()) return true;
      LARGE_INTEGER interval;
      interval.QuadPart = -5000;  // 0.5 ms
      KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
    return condition();
  }
  static VOLUME_DEVICE_OBJECT_EXTENSION* Extension(PVCB vcb) {
    return CONTAINING_RECORD(vcb, VOLUME_DEVICE_OBJECT_EXTENSION, Vcb);
  }
};

// Non-cached reads on a handle without synchronous I/O are posted: three of the volume run in the work
// queue, the fourth waits on the volume's overflow queue and is run by a worker that finished.
TEST_F(RoadFaultsTest, AFourthPostedRequestRunsFromTheOverflowQueue) {
  MakeTreeDrive();
  const Bytes content = tree::Content().at(u"\\docs\\sub\\deep.txt");
  HANDLE handles[4];
  for (HANDLE& handle : handles) {
    ASSERT_EQ(Open(u"\\docs\\sub\\deep.txt", &handle, FILE_READ_DATA, FILE_NO_INTERMEDIATE_BUFFERING), STATUS_SUCCESS);
  }
  PVCB vcb = MountedVcb();
  auto* extension = Extension(vcb);
  // The posted reads wait for the drive, which this thread holds.
  ExAcquireResourceExclusiveLite(&vcb->DriveIoResource, TRUE);
  Bytes got[4];
  NTSTATUS status[4];
  std::vector<std::thread> readers;
  // None starts at a 64 KiB boundary: such a read would go to the disc at once instead of being posted.
  auto offset = [](int i) { return 2048 * (i + 1); };
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&, i] { status[i] = Read(handles[i], offset(i), 4096, &got[i]); });
  }
  const bool queued = Eventually([&] { return extension->PostedRequestCount == 3 && extension->OverflowQueueCount == 1; });
  EXPECT_TRUE(queued) << extension->PostedRequestCount << " " << extension->OverflowQueueCount;
  ExReleaseResourceLite(&vcb->DriveIoResource);
  for (auto& reader : readers) reader.join();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(status[i], STATUS_SUCCESS) << i;
    EXPECT_TRUE(got[i] == Bytes(content.begin() + offset(i), content.begin() + offset(i) + 4096)) << i;
  }
  // The last worker gives its slot back after completing its request.
  EXPECT_TRUE(Eventually([&] { return extension->PostedRequestCount == 0; }));
  EXPECT_EQ(extension->OverflowQueueCount, 0u);
}

// Each allocation of the first open of a deep file fails in turn: the open fails with
// STATUS_INSUFFICIENT_RESOURCES and leaves nothing behind, and the next open succeeds.
TEST_F(RoadFaultsTest, APoolFailureFailsTheOpenAndLeaksNothing) {
  MakeTreeDrive();
  HANDLE root = OpenOrFail(u"\\", FILE_DIRECTORY_FILE);
  PVCB vcb = MountedVcb();
  const ULONG opens = vcb->OpenFileCount;
  const Bytes content = tree::Content().at(u"\\docs\\sub\\deep.txt");
  for (ULONG nth = 1;; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth));
    jov::PoolFailAllocation(0, nth);
    HANDLE handle = nullptr;
    const NTSTATUS status = Open(u"\\docs\\sub\\deep.txt", &handle);
    const bool injected = jov::PoolInjectedFailures() != 0;
    jov::PoolClearFailures();
    if (!injected) {
      ASSERT_EQ(status, STATUS_SUCCESS);
      EXPECT_GT(nth, 1u) << "no allocation was failed";
      Bytes got;
      EXPECT_EQ(Read(handle, 0, 70000, &got), STATUS_SUCCESS);
      EXPECT_TRUE(got == content);
      Close(handle);
      break;
    }
    if (NT_SUCCESS(status)) {
      Close(handle);
    } else {
      EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
    }
    EXPECT_EQ(vcb->OpenFileCount, opens);
    ASSERT_LT(nth, 500u);
  }
  Close(root);
  CloseAll();
  UnloadDriver();
  for (const auto& usage : jov::PoolUsage("Mq")) ADD_FAILURE() << jov::PoolTagText(usage.tag) << " " << usage.blocks;
}

// A damaged identifier in a directory's stream: the mount, which reads the whole tree, keeps the volume
// raw; every open of a name fails with STATUS_FILE_CORRUPT_ERROR and leaves nothing behind, while the
// volume itself can still be opened.
TEST_F(RoadFaultsTest, ADamagedDirectoryStreamFailsTheOpensCleanly) {
  MakeTreeDrive([](const formatted::Volume& volume, std::map<uint32_t, Bytes>& sectors) {
    Bytes fids = formatted::Concat({formatted::ParentFid(tree::kDocsRsn, tree::kSubFidsRsn),
                                    formatted::NamedFid(u"deep.txt", tree::kDeepRsn, 28, 0, tree::kSubFidsRsn)});
    // The second identifier's tag checksum no longer adds up.
    fids[40 + 4] ^= 0x5A;
    tree::PutMeta(sectors, volume, tree::kSubFidsRsn, fids);
  });
  for (const std::u16string path : {u"\\docs\\sub\\deep.txt", u"\\docs\\a.txt", u"\\"}) {
    HANDLE handle = nullptr;
    EXPECT_EQ(Open(path, &handle), STATUS_FILE_CORRUPT_ERROR) << jov::Utf16ToUtf8(path);
  }
  PVCB vcb = MountedVcb();
  ASSERT_NE(vcb, nullptr);
  EXPECT_EQ(vcb->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  EXPECT_EQ(vcb->OpenFileCount, 0u);
  HANDLE volume = nullptr;
  EXPECT_EQ(Open(u"", &volume), STATUS_SUCCESS);
  CloseAll();
  UnloadDriver();
  for (const auto& usage : jov::PoolUsage("Mq")) ADD_FAILURE() << jov::PoolTagText(usage.tag) << " " << usage.blocks;
}

}  // namespace
