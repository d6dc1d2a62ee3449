// The volume lock's counts, its release, the invalidation of a withdrawn device's volumes and the ghost
// list, on a formatted cartridge mounted through the driver's real entries.
#include <gmock/gmock.h>

#include "dispatch/dispatch.h"
#include "volume/volume_writers.h"
#include "testing/control_fixture.h"

namespace {

class VolumeControlTest : public ControlFixture {
 protected:
  PFILE_OBJECT FileObjectOf(HANDLE h) {
    PVOID object = nullptr;
    EXPECT_EQ(ObReferenceObjectByHandle(h, 0, IoFileObjectType, KernelMode, &object, nullptr), STATUS_SUCCESS);
    ObDereferenceObject(object);
    return static_cast<PFILE_OBJECT>(object);
  }

  // The lock or unlock as the control dispatch calls it: with the Vcb held.
  NTSTATUS Lock(PVCB vcb, PFILE_OBJECT fileObject) {
    IRP_CONTEXT context{};
    YmfsAcquireExclusiveVcb(&context, vcb);
    const NTSTATUS status = YmfsLockVolumeInternal(&context, vcb, fileObject);
    EXPECT_TRUE(ExIsResourceAcquiredExclusiveLite(&vcb->VcbResource)) << "held again on return";
    ExReleaseResourceLite(&vcb->VcbResource);
    return status;
  }
  NTSTATUS Unlock(PVCB vcb, PFILE_OBJECT fileObject) {
    IRP_CONTEXT context{};
    return YmfsUnlockVolumeInternal(&context, vcb, fileObject);
  }

  // FSCTL_INVALIDATE_VOLUMES on the driver's own device, naming the handle in `length` bytes.
  NTSTATUS Invalidate(HANDLE h, ULONG length, Caller caller = Caller::Kernel) {
    ULONG64 input = reinterpret_cast<ULONG_PTR>(h);
    PIRP irp = IoAllocateIrp(control_->StackSize, FALSE);
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = IRP_MJ_FILE_SYSTEM_CONTROL;
    stack->MinorFunction = IRP_MN_USER_FS_REQUEST;
    stack->Parameters.FileSystemControl.FsControlCode = FSCTL_INVALIDATE_VOLUMES;
    stack->Parameters.FileSystemControl.InputBufferLength = length;
    irp->AssociatedIrp.SystemBuffer = &input;
    irp->RequestorMode = caller == Caller::Kernel ? KernelMode : UserMode;
    NTSTATUS status;
    if (caller == Caller::Kernel) {
      status = IoCallDriver(control_, irp);
    } else {
      jov::kernel::ProcessIdentity identity;
      identity.ProcessId = 4242;
      identity.ImagePath = u"C:\\Program Files\\Zarv\\JOVUtility.exe";
      identity.MachineOwner = caller == Caller::Owner;
      jov::kernel::CallerProcess scope(identity);
      status = IoCallDriver(control_, irp);
    }
    EXPECT_EQ(irp->IoStatus.Status, status);
    return status;
  }
};

// The lock through a volume handle allows the volume's own two VPB references and the handle's; a count
// that has run below zero is taken as that.
TEST_F(VolumeControlTest, LockCountsTheVpbReferences) {
  HANDLE volume = Volume();
  PVCB vcb = MountedVcb();
  PFILE_OBJECT fileObject = FileObjectOf(volume);
  PVPB vpb = vcb->Vpb;
  const ULONG held = vpb->ReferenceCount;
  struct Case {
    ULONG references;
    NTSTATUS status;
    ULONG after;
  } cases[] = {
      {3, STATUS_SUCCESS, 3},
      {4, STATUS_ACCESS_DENIED, 4},
      {0xFFFFFFFF, STATUS_SUCCESS, 3},
  };
  for (const Case& c : cases) {
    vpb->ReferenceCount = c.references;
    EXPECT_EQ(Lock(vcb, fileObject), c.status) << c.references;
    EXPECT_EQ(vpb->ReferenceCount, c.after) << c.references;
    EXPECT_EQ((vcb->VcbState & VCB_STATE_FLAG_LOCKED) != 0, NT_SUCCESS(c.status)) << c.references;
    EXPECT_EQ((vpb->Flags & VPB_LOCKED) != 0, NT_SUCCESS(c.status)) << c.references;
    if (NT_SUCCESS(c.status)) {
      EXPECT_EQ(vcb->LockFileObject, fileObject);
      // Locked already: refused even for the handle that holds the lock.
      EXPECT_EQ(Lock(vcb, fileObject), STATUS_ACCESS_DENIED);
      EXPECT_EQ(Unlock(vcb, fileObject), STATUS_SUCCESS);
    }
    EXPECT_FALSE(vcb->VcbState & VCB_STATE_FLAG_LOCKED);
    EXPECT_EQ(vcb->LockFileObject, nullptr);
  }
  vpb->ReferenceCount = held;
}

TEST_F(VolumeControlTest, OpenFilesAndOtherHandlesStandInTheWay) {
  HANDLE volume = Volume();
  PVCB vcb = MountedVcb();
  PFILE_OBJECT fileObject = FileObjectOf(volume);
  HANDLE root = Root();
  EXPECT_EQ(Lock(vcb, fileObject), STATUS_ACCESS_DENIED) << "an open directory";
  Close(root);
  HANDLE other = Volume();
  EXPECT_EQ(Lock(vcb, fileObject), STATUS_ACCESS_DENIED) << "a second volume handle";
  Close(other);
  ASSERT_EQ(Lock(vcb, fileObject), STATUS_SUCCESS);
  // No other open is let in while it is locked; the driver cannot unlock it either.
  HANDLE stranger = nullptr;
  EXPECT_EQ(OpenPath(&stranger, u"\\??\\E:", FILE_READ_DATA), STATUS_ACCESS_DENIED);
  EXPECT_EQ(Unlock(vcb, nullptr), STATUS_NOT_LOCKED);
  EXPECT_TRUE(vcb->Vpb->Flags & VPB_LOCKED);
  EXPECT_EQ(vcb->LockFileObject, fileObject);
  EXPECT_EQ(Unlock(vcb, fileObject), STATUS_SUCCESS);
  EXPECT_EQ(Unlock(vcb, fileObject), STATUS_NOT_LOCKED) << "not locked any more";
}

// The driver locks a volume for itself only when no handle is open on it.
TEST_F(VolumeControlTest, TheDriversOwnLock) {
  HANDLE volume = Volume();
  PVCB vcb = MountedVcb();
  EXPECT_EQ(Lock(vcb, nullptr), STATUS_ACCESS_DENIED);
  Close(volume);
  ASSERT_EQ(vcb->OpenFileCount, 0u);
  ASSERT_LE(vcb->Vpb->ReferenceCount, 2u);
  ASSERT_EQ(Lock(vcb, nullptr), STATUS_SUCCESS);
  EXPECT_TRUE(vcb->VcbState & VCB_STATE_FLAG_LOCKED);
  EXPECT_EQ(vcb->LockFileObject, nullptr);
  EXPECT_EQ(Unlock(vcb, nullptr), STATUS_SUCCESS);
  EXPECT_FALSE(vcb->Vpb->Flags & VPB_LOCKED);
}

TEST_F(VolumeControlTest, InvalidationRefusals) {
  HANDLE volume = Volume();
  PVCB vcb = MountedVcb();
  EXPECT_EQ(Invalidate(volume, 4), STATUS_INVALID_PARAMETER) << "a 32-bit handle";
  EXPECT_EQ(Invalidate(volume, 8, Caller::OtherUser), STATUS_PRIVILEGE_NOT_HELD);
  EXPECT_EQ(Invalidate(reinterpret_cast<HANDLE>(0x7FF0), 8), STATUS_INVALID_HANDLE);
  EXPECT_EQ(vcb->VcbCondition, VcbGood);
  EXPECT_EQ(MountedVcb(), vcb);
}

// The machine's owner holds the privilege: the volume is marked bad, the device gets a fresh VPB, the
// volume goes with its last handle and the next open mounts the cartridge afresh.
TEST_F(VolumeControlTest, InvalidationMarksTheVolumeBadAndTheDeviceMountsAfresh) {
  HANDLE volume = Volume();
  HANDLE root = Root();
  PVCB vcb = MountedVcb();
  PVPB mounted = target_->Vpb;
  const ULONG volumes = YmfsData.VcbQueueCount;
  ASSERT_EQ(Invalidate(volume, 8, Caller::Owner), STATUS_SUCCESS);
  EXPECT_EQ(vcb->VcbCondition, VcbInvalid);
  EXPECT_EQ(vcb->RootDcb->FcbCondition, FcbBad);
  EXPECT_NE(target_->Vpb, mounted);
  EXPECT_FALSE(target_->Vpb->Flags & VPB_MOUNTED);
  EXPECT_EQ(target_->Vpb->RealDevice, target_);
  EXPECT_EQ(YmfsData.VcbQueueCount, volumes) << "still referenced by its handles";
  Close(root);
  Close(volume);
  EXPECT_EQ(YmfsData.VcbQueueCount, volumes - 1);

  HANDLE again = Volume();
  ASSERT_NE(again, nullptr);
  EXPECT_NE(MountedVcb(), nullptr);
  EXPECT_EQ(MountedVcb()->VcbCondition, VcbGood);
}

// A file whose options are set twice is on the list once, at the tail; the end of the privileged mode
// empties the list and clears the marks.
TEST_F(VolumeControlTest, GhostList) {
  Volume();
  PVCB vcb = MountedVcb();
  PFCB root = vcb->RootDcb;
  IRP_CONTEXT context{};
  context.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
  YmfsAcquireExclusiveVcb(&context, vcb);
  FCB a{};
  FCB b{};
  FCB proxy{};
  proxy.FcbState = FCB_STATE_PROXY_FILE;
  for (PFCB fcb : {&a, &b}) {
    fcb->Vcb = vcb;
    fcb->NonPaged = root->NonPaged;
    fcb->Header.Resource = root->Header.Resource;
  }
  const ULONG before = RwkfsCountGhostFiles(vcb);
  RwkfsAddToGhostList(vcb, &a);
  RwkfsAddToGhostList(vcb, &b);
  RwkfsAddToGhostList(vcb, &a);
  RwkfsAddToGhostList(vcb, &proxy);
  EXPECT_EQ(RwkfsCountGhostFiles(vcb), before + 2);
  EXPECT_EQ(vcb->GhostList.Blink, &a.GhostLinks);
  EXPECT_FALSE(proxy.FcbState & FCB_STATE_GHOST);
  ClearFlagGhostList(&context, vcb);
  EXPECT_TRUE(IsListEmpty(&vcb->GhostList));
  EXPECT_FALSE((a.FcbState | b.FcbState) & FCB_STATE_GHOST);
  ExReleaseResourceLite(&vcb->VcbResource);
}

}  // namespace
