#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/stand_ins.h"
#include "testing/lifecycle_fixture.h"

namespace jov::rwkudfsr::testing {
namespace {

class ContextsTest : public LifecycleTest {
 protected:
  // The volume as the mount leaves it: in VcbQueue, with a root directory and one file.
  PFCB Mount() {
    InsertTailList(&YmfsData.VcbQueue, &vcb_->VcbLinks);
    ++YmfsData.VcbQueueCount;
    EXPECT_TRUE(Root());
    return File(vcb_->RootDcb, u"file", 5);
  }
};

TEST_F(ContextsTest, AVolumeStartsWithItsDefaults) {
  PVCB vcb = vcb_;
  EXPECT_EQ(context_.Vcb, vcb);
  EXPECT_EQ(vcb->VolumeFileHeader.NodeTypeCode, YMFS_NTC_VCB);
  EXPECT_EQ(vcb->VolumeFileHeader.NodeByteSize, YMFS_NODE_SIZE_VCB);
  EXPECT_EQ(vcb->VolumeFileHeader.FileSize.QuadPart, 1 << 20);
  EXPECT_EQ(vcb->VcbCondition, VcbGood);
  EXPECT_EQ(vcb->UniqueID & 0xFF, static_cast<ULONG>(YmfsData.VcbUniqueID) & 0xFF);
  EXPECT_EQ(vcb->MountInfo.VolumeTypeAndInformationVersion, 0x82);
  EXPECT_EQ(vcb->TargetDeviceObject, target_);
  EXPECT_EQ(vcb->CurrentDevice, &realDevice_);
  EXPECT_EQ(vcb->ClnVolIvalSec, 5u);
  EXPECT_EQ(vcb->MaxWriteMetaRetry, 9u);
  EXPECT_EQ(vcb->MaxCMRWRetry, 3u);
  EXPECT_EQ(vcb->TagSerialNumber, 0xFFFF);
  EXPECT_EQ(vcb->FsCacheWriteBuffer.Length, 65536u);
  EXPECT_TRUE(IsListEmpty(&vcb->CcbList));
  YmfsDeleteVcb(&context_, vcb);
  EXPECT_EQ(vcb->VcbCondition, 0u);
  EXPECT_EQ(vcb->TargetDeviceObject, nullptr);
}

// Every lock of a new volume can be taken at once (a zero timeout: an uninitialised mutex is never free)
// and given back.
TEST_F(ContextsTest, ANewVolumeCanTakeEachOfItsLocks) {
  LARGE_INTEGER now{};
  for (PKMUTEX mutex : {&vcb_->VcbMutex1, &vcb_->VcbMutex2, &vcb_->VcbMutex3, &vcb_->DiscAccessMutex,
                        &vcb_->HistogramMutex, &vcb_->CMCacheMutex, &vcb_->DriveCommandMutex,
                        &vcb_->EjectPreventionMutex, &vcb_->WriteEnableMutex, &vcb_->WriteErrorMutex}) {
    ASSERT_EQ(KeWaitForSingleObject(mutex, Executive, KernelMode, FALSE, &now), STATUS_SUCCESS);
    KeReleaseMutex(mutex, FALSE);
  }
  for (PERESOURCE resource :
       {&vcb_->VcbResource, &vcb_->VcbSecondResource, &vcb_->VcbThirdResource, &vcb_->DriveIoResource}) {
    ASSERT_TRUE(ExAcquireResourceExclusiveLite(resource, FALSE));
    ExReleaseResourceLite(resource);
  }
  ExAcquireFastMutex(&vcb_->HeaderFastMutex);
  ExReleaseFastMutex(&vcb_->HeaderFastMutex);
}

TEST_F(ContextsTest, AVolumeWithAnOpenFileIsKeptUntilItCloses) {
  PFCB file = Mount();
  ASSERT_TRUE(file);
  file->OpenCount = 1;
  vcb_->OpenFileCount = 1;
  YmfsDeleteVcb(&context_, vcb_);
  EXPECT_EQ(vcb_->VcbCondition, VcbDeleted);
  EXPECT_EQ(vcb_->MountInfo.MountStatus, RWKFS_MOUNT_STATUS_RAW);
  EXPECT_TRUE(IsListEmpty(&YmfsData.VcbQueue));
  EXPECT_EQ(YmfsData.VcbQueueCount, 0u);
  ASSERT_NE(vcb_->RootDcb, nullptr);
  EXPECT_EQ(file->ParentDcb, vcb_->RootDcb);

  // The last close: the second deletion finishes without repeating the first one's steps.
  file->OpenCount = 0;
  vcb_->OpenFileCount = 0;
  YmfsDeleteVcb(&context_, vcb_);
  EXPECT_EQ(vcb_->VcbCondition, 0u);
  EXPECT_EQ(vcb_->RootDcb, nullptr);
  EXPECT_EQ(YmfsData.VcbQueueCount, 0u);
}

TEST_F(ContextsTest, AVolumeWhoseTreeIsInUseIsKept) {
  PFCB file = Mount();
  file->UncleanCount = 1;
  YmfsDeleteVcb(&context_, vcb_);
  EXPECT_EQ(vcb_->VcbCondition, VcbDeleted);
  EXPECT_EQ(Children(vcb_->RootDcb), std::vector<PFCB>{file});
  EXPECT_EQ(file->Vcb, vcb_);
}

TEST_F(ContextsTest, LeftoverHandlesAreDetachedAndStillClose) {
  ASSERT_TRUE(Mount());
  PCCB first = nullptr;
  {
    jov::kernel::CallerProcess caller({.ProcessId = 0x1234, .ImagePath = u"C:\\tools\\lifecycle.exe"});
    first = YmfsCreateCcb(&context_, TRUE);
  }
  PCCB second = YmfsCreateCcb(&context_, TRUE);
  EXPECT_EQ(std::u16string(first->ProcessName), u"lifecycle.exe");
  EXPECT_EQ(first->CcbLinks.Flink, &second->CcbLinks);
  YmfsDeleteVcb(&context_, vcb_);
  EXPECT_EQ(vcb_->VcbCondition, 0u);
  for (PCCB ccb : {first, second}) {
    EXPECT_EQ(ccb->CcbLinks.Flink, &ccb->CcbLinks);
    YmfsDeleteCcb_Real(&context_, ccb);
  }
}

TEST_F(ContextsTest, AHandleMarkedDeletedIsNotDeletedAgain) {
  PCCB ccb = YmfsCreateCcb(&context_, TRUE);
  EXPECT_EQ(ccb->NodeTypeCode, YMFS_NTC_CCB);
  // A handle that carries the deletion mark (its memory not reused yet) is refused.
  ccb->CcbFlags |= CCB_FLAG_DELETED;
  EXPECT_EQ(Raised([&] { YmfsDeleteCcb_Real(&context_, ccb); }), STATUS_DISK_CORRUPT_ERROR);
  EXPECT_EQ(vcb_->CcbList.Flink, &ccb->CcbLinks);
  ccb->CcbFlags &= ~CCB_FLAG_DELETED;
  YmfsDeleteCcb_Real(&context_, ccb);
  EXPECT_TRUE(IsListEmpty(&vcb_->CcbList));
}

TEST_F(ContextsTest, RequestContextsCarryTheRequestsNature) {
  DEVICE_OBJECT controlDevice{};
  YmfsData.DiskFileSystemDeviceObject = &controlDevice;
  struct Case {
    const char* what;
    UCHAR major;
    bool onControlDevice;
    ULONG fileFlags;
    BOOLEAN wait;
    BOOLEAN topLevel;
    NTSTATUS raised;
    ULONG flags;
  };
  const Case cases[] = {
      {"write-through top-level read", IRP_MJ_READ, false, FO_WRITE_THROUGH, TRUE, TRUE, STATUS_SUCCESS, 0x00000006},
      {"nested request", IRP_MJ_READ, false, 0, FALSE, FALSE, STATUS_SUCCESS, IRP_CONTEXT_FLAG_RECURSIVE_CALL},
      {"read on the control device", IRP_MJ_READ, true, 0, TRUE, TRUE, STATUS_INVALID_DEVICE_REQUEST, 0},
      {"close on the control device", IRP_MJ_CLOSE, true, 0, TRUE, TRUE, STATUS_SUCCESS, IRP_CONTEXT_FLAG_WAIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FILE_OBJECT file{};
    file.DeviceObject = &realDevice_;
    file.Flags = c.fileFlags;
    PIRP irp = IoAllocateIrp(1, FALSE);
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = c.major;
    stack->FileObject = &file;
    stack->DeviceObject = c.onControlDevice ? &controlDevice : volumeDevice_;
    IoSetNextIrpStackLocation(irp);
    // The frame's entry made the IRP the thread's top-level request, or found another one there.
    IRP outer{};
    IoSetTopLevelIrp(c.topLevel ? irp : &outer);
    PIRP_CONTEXT context = nullptr;
    EXPECT_EQ(Raised([&] { context = YmfsCreateIrpContext(irp, c.wait); }), c.raised);
    IoSetTopLevelIrp(nullptr);
    if (context) {
      EXPECT_EQ(context->IrpContextFlags, c.flags);
      EXPECT_EQ(context->MajorFunction, c.major);
      EXPECT_EQ(context->OriginatingIrp, irp);
      EXPECT_EQ(context->RealDevice, &realDevice_);
      EXPECT_EQ(context->Vcb, c.onControlDevice ? nullptr : vcb_);
      YmfsDeleteIrpContext(context);
    }
    IoFreeIrp(irp);
  }
  YmfsData.DiskFileSystemDeviceObject = nullptr;
}

}  // namespace
}  // namespace jov::rwkudfsr::testing
