// Closes on the real road: a close that may not wait for its volume is queued and done by the close
// worker, a queued close that raises does not stop the worker, and the last close of a volume that was
// lost deletes its Vcb while a good volume keeps its own.
#include <gmock/gmock.h>

#include "testing/dispatch_road_fixture.h"

namespace {

class CloseTest : public DispatchRoadFixture {
 protected:
  void SetUp() override {
    DispatchRoadFixture::SetUp();
    MakeTreeDrive();
  }

  // The Fcb behind an open handle.
  static PFCB FcbOf(HANDLE handle) { return static_cast<PFCB>(FileObjectOf(handle)->FsContext); }
  static ULONG Queued() {
    KIRQL irql;
    KeAcquireSpinLock(&YmfsData.DelayedCloseSpinLock, &irql);
    const ULONG count = YmfsData.AsyncCloseCount;
    KeReleaseSpinLock(&YmfsData.DelayedCloseSpinLock, irql);
    return count;
  }
};

// While the volume purges a file's cache, closes are queued; the worker (run here in place of the work
// item, which the worker flag keeps from starting) does them afterwards, then stops.
TEST_F(CloseTest, AQueuedCloseIsDoneByTheWorker) {
  HANDLE a = OpenOrFail(u"\\docs\\a.txt");
  HANDLE b = OpenOrFail(u"\\docs\\b.txt");
  PVCB vcb = MountedVcb();
  ASSERT_NE(vcb, nullptr);
  PFCB fcbA = FcbOf(a), fcbB = FcbOf(b);
  const ULONG openFiles = vcb->OpenFileCount;
  YmfsData.YmfsDataFlags |= YMFS_DATA_FLAG_CLOSE_WORKER_ACTIVE;
  vcb->VcbState |= VCB_STATE_FLAG_PURGING_NONCACHED;
  Close(a);
  Close(b);
  EXPECT_EQ(Queued(), 2u);
  EXPECT_EQ(fcbA->OpenCount, 1u);
  EXPECT_EQ(vcb->OpenFileCount, openFiles);
  vcb->VcbState &= ~VCB_STATE_FLAG_PURGING_NONCACHED;
  YmfsFspClose(nullptr);
  EXPECT_EQ(Queued(), 0u);
  EXPECT_EQ(fcbA->OpenCount, 0u);
  EXPECT_EQ(fcbB->OpenCount, 0u);
  EXPECT_EQ(vcb->OpenFileCount, openFiles - 2);
  EXPECT_FALSE(YmfsData.YmfsDataFlags & YMFS_DATA_FLAG_CLOSE_WORKER_ACTIVE) << "the worker stopped with its flag set";
  EXPECT_EQ(MountedVcb(), vcb) << "a good volume keeps its Vcb after its last close";
}

// A close queued while the worker is not running starts it on the driver's work item.
TEST_F(CloseTest, TheFirstQueuedCloseStartsTheWorker) {
  HANDLE a = OpenOrFail(u"\\docs\\a.txt");
  PVCB vcb = MountedVcb();
  PFCB fcb = FcbOf(a);
  // The worker waits for the volume this thread holds.
  ExAcquireResourceExclusiveLite(&vcb->VcbResource, TRUE);
  vcb->VcbState |= VCB_STATE_FLAG_PURGING_NONCACHED;
  Close(a);
  EXPECT_EQ(fcb->OpenCount, 1u);
  vcb->VcbState &= ~VCB_STATE_FLAG_PURGING_NONCACHED;
  ExReleaseResourceLite(&vcb->VcbResource);
  for (int i = 0; i < 10000 && (YmfsData.YmfsDataFlags & YMFS_DATA_FLAG_CLOSE_WORKER_ACTIVE); ++i) {
    LARGE_INTEGER interval;
    interval.QuadPart = -10000;  // 1 ms
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
  }
  EXPECT_FALSE(YmfsData.YmfsDataFlags & YMFS_DATA_FLAG_CLOSE_WORKER_ACTIVE);
  EXPECT_EQ(fcb->OpenCount, 0u);
}

// A queued close that raises is dropped; the closes after it still run and the worker ends.
TEST_F(CloseTest, AQueuedCloseThatRaisesDoesNotStopTheWorker) {
  HANDLE a = OpenOrFail(u"\\docs\\a.txt");
  HANDLE b = OpenOrFail(u"\\docs\\b.txt");
  PVCB vcb = MountedVcb();
  PFCB fcbB = FcbOf(b);
  auto ccb = static_cast<PCCB>(FileObjectOf(a)->FsContext2);
  YmfsData.YmfsDataFlags |= YMFS_DATA_FLAG_CLOSE_WORKER_ACTIVE;
  vcb->VcbState |= VCB_STATE_FLAG_PURGING_NONCACHED;
  Close(a);
  Close(b);
  vcb->VcbState &= ~VCB_STATE_FLAG_PURGING_NONCACHED;
  // A Ccb already deleted makes its close raise.
  ccb->CcbFlags |= CCB_FLAG_DELETED;
  YmfsFspClose(nullptr);
  ccb->CcbFlags &= ~CCB_FLAG_DELETED;
  IRP_CONTEXT context{};
  context.Vcb = vcb;
  YmfsDeleteCcb_Real(&context, ccb);
  EXPECT_EQ(Queued(), 0u);
  EXPECT_EQ(fcbB->OpenCount, 0u);
  EXPECT_FALSE(YmfsData.YmfsDataFlags & YMFS_DATA_FLAG_CLOSE_WORKER_ACTIVE);
  EXPECT_FALSE(ExIsResourceAcquiredExclusiveLite(&vcb->VcbResource));
}

// The volume lost its medium: its last close dismounts it and deletes its Vcb.
TEST_F(CloseTest, TheLastCloseOfALostVolumeDeletesItsVcb) {
  HANDLE a = OpenOrFail(u"\\docs\\a.txt");
  HANDLE root = OpenOrFail(u"\\", FILE_SYNCHRONOUS_IO_NONALERT | FILE_DIRECTORY_FILE);
  PVCB vcb = MountedVcb();
  ASSERT_NE(vcb, nullptr);
  vcb->VcbCondition = VcbMediumChanged;
  Close(a);
  EXPECT_EQ(MountedVcb(), vcb) << "a handle is still open";
  Close(root);
  EXPECT_EQ(MountedVcb(), nullptr);
  EXPECT_FALSE(target_->Vpb->Flags & VPB_MOUNTED);
}

}  // namespace
