// Volume lock, unlock and dismount on a mounted formatted cartridge with handles open on it, through the
// driver's control entry: a lock waits for the files to close and closes the metadata, only the
// locking handle unlocks and dismounts, a dismounted volume stays dismounted, and the next open mounts
// the cartridge afresh.
#include <gmock/gmock.h>

#include <thread>

#include "testing/control_fixture.h"
#include "testing/write_in_flight.h"

namespace {

using ::testing::ElementsAre;

class VolumeLockTest : public ControlFixture {};

TEST_F(VolumeLockTest, LockWaitsForOpenFilesAndClosesTheMetadata) {
  HANDLE volume = Volume();
  HANDLE root = Root();
  PVCB vcb = MountedVcb();
  ASSERT_NE(vcb, nullptr);
  eventLog_.clear();
  EXPECT_EQ(Fsctl(volume, FSCTL_LOCK_VOLUME), STATUS_ACCESS_DENIED);
  EXPECT_THAT(Events(), ElementsAre(FSRTL_VOLUME_LOCK, FSRTL_VOLUME_LOCK_FAILED));
  EXPECT_FALSE(vcb->VcbState & VCB_STATE_FLAG_LOCKED);

  Close(root);
  vcb->VcbState |= VCB_STATE_FLAG_VOLUME_DIRTY;
  StandInCalls::calls.clear();
  EXPECT_EQ(Fsctl(volume, FSCTL_LOCK_VOLUME), STATUS_SUCCESS);
  EXPECT_TRUE(vcb->VcbState & VCB_STATE_FLAG_LOCKED);
  EXPECT_FALSE(vcb->VcbState & (VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_LVID_OPEN));
}

TEST_F(VolumeLockTest, OnlyTheLockingHandleUnlocksAndDismountsThenTheVolumeMountsAfresh) {
  HANDLE other = Volume();
  PVCB vcb = MountedVcb();
  EXPECT_EQ(Fsctl(other, FSCTL_DISMOUNT_VOLUME), STATUS_ACCESS_DENIED) << "not locked";
  // An open that shares only reading locks the volume for its handle; the other handle may neither
  // unlock nor dismount it.
  HANDLE exclusive = nullptr;
  ASSERT_EQ(OpenPath(&exclusive, u"\\??\\E:", FILE_READ_DATA, FILE_SHARE_READ), STATUS_SUCCESS);
  ASSERT_TRUE(vcb->VcbState & VCB_STATE_FLAG_LOCKED);
  EXPECT_EQ(Fsctl(other, FSCTL_UNLOCK_VOLUME), STATUS_NOT_LOCKED);
  EXPECT_EQ(Fsctl(other, FSCTL_DISMOUNT_VOLUME), STATUS_ACCESS_DENIED);
  EXPECT_FALSE(vcb->VcbState & VCB_STATE_FLAG_DISMOUNTED);
  Close(exclusive);
  Close(other);

  HANDLE locker = Volume();
  ASSERT_EQ(Fsctl(locker, FSCTL_LOCK_VOLUME), STATUS_SUCCESS);

  eventLog_.clear();
  StandInCalls::calls.clear();
  PVPB mountedVpb = target_->Vpb;
  ASSERT_EQ(Fsctl(locker, FSCTL_DISMOUNT_VOLUME), STATUS_SUCCESS);
  EXPECT_TRUE(vcb->VcbState & VCB_STATE_FLAG_DISMOUNTED);
  EXPECT_NE(target_->Vpb, mountedVpb) << "the next access mounts afresh";
  EXPECT_THAT(Events(), ElementsAre(FSRTL_VOLUME_DISMOUNT));
  EXPECT_EQ(Fsctl(locker, FSCTL_DISMOUNT_VOLUME), STATUS_VOLUME_DISMOUNTED);
  EXPECT_NE(Fsctl(locker, FSCTL_IS_VOLUME_MOUNTED), STATUS_SUCCESS);
  EXPECT_EQ(Fsctl(locker, FSCTL_UNLOCK_VOLUME), STATUS_SUCCESS);
  Close(locker);

  HANDLE again = Volume();
  ASSERT_NE(again, nullptr);
  PVCB remounted = MountedVcb();
  ASSERT_NE(remounted, nullptr);
  EXPECT_FALSE(remounted->VcbState & (VCB_STATE_FLAG_DISMOUNTED | VCB_STATE_FLAG_LOCKED));
  EXPECT_EQ(Fsctl(again, FSCTL_IS_VOLUME_MOUNTED), STATUS_SUCCESS);
}

// A lock whose metadata close fails (no sector can be written) fails with the close's status, gives the
// lock back and reports the failed lock; the volume is raw.
TEST_F(VolumeLockTest, ALockWhoseCloseFailsIsGivenBackAndReported) {
  HANDLE volume = Volume();
  PVCB vcb = MountedVcb();
  ASSERT_NE(vcb, nullptr);
  vcb->MaxWriteMetaRetry = 1;
  vcb->VcbState |= VCB_STATE_FLAG_VOLUME_DIRTY;
  FailEveryWrite();
  eventLog_.clear();
  const NTSTATUS status = Fsctl(volume, FSCTL_LOCK_VOLUME);
  EXPECT_FALSE(NT_SUCCESS(status));
  EXPECT_THAT(Events(), ElementsAre(FSRTL_VOLUME_LOCK, FSRTL_VOLUME_LOCK_FAILED));
  EXPECT_FALSE(vcb->VcbState & VCB_STATE_FLAG_LOCKED);
  EXPECT_FALSE(vcb->Vpb->Flags & VPB_LOCKED);
  EXPECT_EQ(vcb->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  EXPECT_EQ(Fsctl(volume, FSCTL_UNLOCK_VOLUME), STATUS_NOT_LOCKED);
  drive_->ClearFaults();
}

// The dismount's metadata close waits for the file-data writes in flight (a lazy writer's page).
TEST_F(VolumeLockTest, DismountWaitsForTheWritesInFlight) {
  HANDLE locker = Volume(FILE_READ_DATA | FILE_WRITE_DATA);
  PVCB vcb = MountedVcb();
  ASSERT_EQ(Fsctl(locker, FSCTL_LOCK_VOLUME), STATUS_SUCCESS);
  vcb->VcbState |= VCB_STATE_FLAG_VOLUME_DIRTY;
  bool waited = false;
  EXPECT_EQ(WriteInFlight::WaitsFor(vcb, [&] { return Fsctl(locker, FSCTL_DISMOUNT_VOLUME); }, &waited),
            STATUS_SUCCESS);
  EXPECT_TRUE(waited);
  EXPECT_TRUE(vcb->VcbState & VCB_STATE_FLAG_DISMOUNTED);
  EXPECT_FALSE(vcb->VcbState & (VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_LVID_OPEN));
  EXPECT_EQ(Fsctl(locker, FSCTL_UNLOCK_VOLUME), STATUS_SUCCESS);
}

// A handle that locked the volume and closes without unlocking (a program that ends or is killed
// holding the lock) gives the lock back whole: the next open of the drive succeeds and may lock it.
TEST_F(VolumeLockTest, AHandleClosedHoldingTheLockLeavesNoLockBehind) {
  HANDLE locker = Volume();
  PVCB vcb = MountedVcb();
  ASSERT_EQ(Fsctl(locker, FSCTL_LOCK_VOLUME), STATUS_SUCCESS);
  ASSERT_TRUE(vcb->Vpb->Flags & VPB_LOCKED);
  HANDLE refused = nullptr;
  EXPECT_EQ(OpenPath(&refused, u"\\??\\E:", FILE_READ_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE), STATUS_ACCESS_DENIED);
  eventLog_.clear();
  Close(locker);
  EXPECT_THAT(Events(), ElementsAre(FSRTL_VOLUME_UNLOCK));
  EXPECT_FALSE(vcb->Vpb->Flags & VPB_LOCKED);
  EXPECT_FALSE(vcb->VcbState & VCB_STATE_FLAG_LOCKED);
  HANDLE next = nullptr;
  ASSERT_EQ(OpenPath(&next, u"\\??\\E:", FILE_READ_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE), STATUS_SUCCESS);
  EXPECT_EQ(Fsctl(next, FSCTL_LOCK_VOLUME), STATUS_SUCCESS);
  EXPECT_EQ(Fsctl(next, FSCTL_UNLOCK_VOLUME), STATUS_SUCCESS);
  Close(next);
}

TEST_F(VolumeLockTest, WrongHandlesAreRefused) {
  HANDLE root = Root();
  for (ULONG code : {FSCTL_LOCK_VOLUME, FSCTL_UNLOCK_VOLUME, FSCTL_DISMOUNT_VOLUME}) {
    EXPECT_EQ(Fsctl(root, code), STATUS_INVALID_PARAMETER) << std::hex << code;
  }
  EXPECT_EQ(Fsctl(root, FSCTL_IS_VOLUME_MOUNTED), STATUS_SUCCESS) << "any handle of the volume";
  EXPECT_FALSE(MountedVcb()->VcbState & (VCB_STATE_FLAG_LOCKED | VCB_STATE_FLAG_DISMOUNTED));
}

}  // namespace

namespace {

class VolumeDismountTest : public ControlFixture {};

TEST_F(VolumeDismountTest, RawVolumeIsDismountedWithoutWriting) {
  HANDLE locker = Volume();
  PVCB vcb = MountedVcb();
  ASSERT_EQ(Fsctl(locker, FSCTL_LOCK_VOLUME), STATUS_SUCCESS);
  vcb->MountInfo.AccessMode = RWKFS_ACCESS_MODE_RAW;
  vcb->VcbState |= VCB_STATE_FLAG_VOLUME_DIRTY;
  StandInCalls::calls.clear();
  drive_->ClearJournal();
  ASSERT_EQ(Fsctl(locker, FSCTL_DISMOUNT_VOLUME), STATUS_SUCCESS);
  EXPECT_FALSE(StandInCalls::Called("close"));
  EXPECT_FALSE(MediumWritten());
  EXPECT_TRUE(vcb->VcbState & VCB_STATE_FLAG_DISMOUNTED);
}

// A metadata close is due, but the locking open shares no writing: the dismount is refused.
TEST_F(VolumeDismountTest, RefusedWhileTheOpensDenyWriteSharing) {
  HANDLE exclusive = nullptr;
  ASSERT_EQ(OpenPath(&exclusive, u"\\??\\E:", FILE_READ_DATA, FILE_SHARE_READ), STATUS_SUCCESS);
  PVCB vcb = MountedVcb();
  ASSERT_TRUE(vcb->VcbState & VCB_STATE_FLAG_LOCKED);
  vcb->VcbState |= VCB_STATE_FLAG_VOLUME_DIRTY;
  eventLog_.clear();
  StandInCalls::calls.clear();
  EXPECT_EQ(Fsctl(exclusive, FSCTL_DISMOUNT_VOLUME), STATUS_ACCESS_DENIED);
  EXPECT_THAT(Events(), ElementsAre(FSRTL_VOLUME_DISMOUNT, FSRTL_VOLUME_DISMOUNT_FAILED));
  EXPECT_FALSE(StandInCalls::Called("close"));
  EXPECT_FALSE(vcb->VcbState & VCB_STATE_FLAG_DISMOUNTED);
  vcb->VcbState &= ~VCB_STATE_FLAG_VOLUME_DIRTY;
}

}  // namespace

namespace {

class PostedLockTest : public ControlFixture {};

NTSTATUS SignalDone(PDEVICE_OBJECT, PIRP, PVOID Context) {
  KeSetEvent(static_cast<PKEVENT>(Context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// A lock that may not wait while another thread holds the volume is posted, and the driver's worker
// takes the lock once the volume is free.
TEST_F(PostedLockTest, RunByTheWorker) {
  HANDLE volume = Volume();
  PVCB vcb = MountedVcb();
  PFILE_OBJECT fileObject = nullptr;
  ASSERT_EQ(ObReferenceObjectByHandle(volume, 0, IoFileObjectType, KernelMode, reinterpret_cast<PVOID*>(&fileObject),
                                      nullptr),
            STATUS_SUCCESS);
  KEVENT held, release, done;
  KeInitializeEvent(&held, NotificationEvent, FALSE);
  KeInitializeEvent(&release, NotificationEvent, FALSE);
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  std::thread holder([&] {
    ExAcquireResourceExclusiveLite(&vcb->VcbResource, TRUE);
    KeSetEvent(&held, IO_NO_INCREMENT, FALSE);
    KeWaitForSingleObject(&release, Executive, KernelMode, FALSE, nullptr);
    ExReleaseResourceLite(&vcb->VcbResource);
  });
  KeWaitForSingleObject(&held, Executive, KernelMode, FALSE, nullptr);

  PDEVICE_OBJECT device = IoGetRelatedDeviceObject(fileObject);
  PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MajorFunction = IRP_MJ_FILE_SYSTEM_CONTROL;
  stack->MinorFunction = IRP_MN_USER_FS_REQUEST;
  stack->FileObject = fileObject;
  stack->Parameters.FileSystemControl.FsControlCode = FSCTL_LOCK_VOLUME;
  irp->RequestorMode = KernelMode;
  IoSetCompletionRoutine(irp, SignalDone, &done, TRUE, TRUE, TRUE);
  // The handle's requests are synchronous; this one is sent as an asynchronous request would be.
  const ULONG flags = fileObject->Flags;
  fileObject->Flags &= ~FO_SYNCHRONOUS_IO;
  eventLog_.clear();
  EXPECT_EQ(IoCallDriver(device, irp), STATUS_PENDING);
  fileObject->Flags = flags;
  KeSetEvent(&release, IO_NO_INCREMENT, FALSE);
  KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  holder.join();
  // The refused attempt, then the worker's from the start.
  EXPECT_THAT(Events(), ::testing::UnorderedElementsAre(FSRTL_VOLUME_LOCK, FSRTL_VOLUME_LOCK_FAILED, FSRTL_VOLUME_LOCK));
  EXPECT_EQ(irp->IoStatus.Status, STATUS_SUCCESS);
  EXPECT_TRUE(vcb->VcbState & VCB_STATE_FLAG_LOCKED);
  EXPECT_EQ(vcb->LockFileObject, fileObject);
  IoFreeIrp(irp);
  ObDereferenceObject(fileObject);
}

}  // namespace
