// Removal of the device under a mounted cartridge volume and the system's shutdown, through the
// driver's entries to the storage device and the emulated unit.
#include <gmock/gmock.h>

#include "dispatch/dispatch.h"
#include "testing/control_fixture.h"
#include "testing/write_in_flight.h"

namespace {

NTSTATUS KeepIrp(PDEVICE_OBJECT, PIRP, PVOID) { return STATUS_MORE_PROCESSING_REQUIRED; }

class PnpShutdownTest : public ControlFixture {
 protected:
  void SetUp() override {
    ControlFixture::SetUp();
    YmfsInstallRequestEntries(fs_);
  }
  void TearDown() override {
    YmfsData.YmfsDataFlags &= ~YMFS_DATA_FLAG_SHUTDOWN_STARTED;
    ControlFixture::TearDown();
  }

  // One request of the major and minor function to the device; its completed status.
  NTSTATUS Send(PDEVICE_OBJECT device, UCHAR major, UCHAR minor = 0) {
    PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
    PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = major;
    stack->MinorFunction = minor;
    irp->RequestorMode = KernelMode;
    IoSetCompletionRoutine(irp, KeepIrp, nullptr, TRUE, TRUE, TRUE);
    IoCallDriver(device, irp);
    const NTSTATUS status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    return status;
  }
  NTSTATUS Pnp(PVCB vcb, UCHAR minor) { return Send(vcb->Vpb->DeviceObject, IRP_MJ_PNP, minor); }

  // A mounted volume with no handle open on it.
  PVCB Mounted() {
    HANDLE volume = Volume();
    PVCB vcb = MountedVcb();
    Close(volume);
    return vcb;
  }
};

TEST_F(PnpShutdownTest, QueryRemoveIsRefusedWhileAFileIsOpenAndKeepsItsEjectPrevention) {
  HANDLE root = Root();
  PVCB vcb = MountedVcb();
  const ULONG preventions = vcb->PreventEjectionCount;
  EXPECT_EQ(Pnp(vcb, IRP_MN_QUERY_REMOVE_DEVICE), STATUS_ACCESS_DENIED);
  EXPECT_EQ(vcb->PreventEjectionCount, preventions);
  EXPECT_FALSE(vcb->VcbState & VCB_STATE_FLAG_LOCKED);
  Close(root);

  vcb->VcbState |= VCB_STATE_FLAG_PRIVILEGED_MODE;
  EXPECT_EQ(Pnp(vcb, IRP_MN_QUERY_REMOVE_DEVICE), STATUS_ACCESS_DENIED) << "privileged mode";
  vcb->VcbState &= ~VCB_STATE_FLAG_PRIVILEGED_MODE;
  EXPECT_EQ(MountedVcb(), vcb);
}

// An agreed query locks the volume for the driver (or dismounts it at once); a cancel unlocks it, a
// removal dismounts it.
TEST_F(PnpShutdownTest, QueryCancelAndRemove) {
  PVCB vcb = Mounted();
  const ULONG volumes = YmfsData.VcbQueueCount;
  ASSERT_EQ(Pnp(vcb, IRP_MN_QUERY_REMOVE_DEVICE), STATUS_SUCCESS);
  if (YmfsData.VcbQueueCount == volumes) {
    EXPECT_TRUE(vcb->VcbState & VCB_STATE_FLAG_LOCKED);
    EXPECT_EQ(Pnp(vcb, IRP_MN_CANCEL_REMOVE_DEVICE), STATUS_SUCCESS);
    EXPECT_FALSE(vcb->VcbState & VCB_STATE_FLAG_LOCKED);
    EXPECT_FALSE(vcb->Vpb->Flags & VPB_LOCKED);
    EXPECT_EQ(Pnp(vcb, IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
  }
  EXPECT_EQ(YmfsData.VcbQueueCount, volumes - 1);
}

TEST_F(PnpShutdownTest, SurpriseRemovalAndOtherRequests) {
  PVCB vcb = Mounted();
  const ULONG volumes = YmfsData.VcbQueueCount;
  EXPECT_EQ(Pnp(vcb, IRP_MN_START_DEVICE), STATUS_SUCCESS) << "passed down";
  EXPECT_EQ(Send(control_, IRP_MJ_PNP, IRP_MN_QUERY_REMOVE_DEVICE), STATUS_INVALID_PARAMETER) << "no volume";
  EXPECT_EQ(Pnp(vcb, IRP_MN_SURPRISE_REMOVAL), STATUS_SUCCESS);
  EXPECT_EQ(YmfsData.VcbQueueCount, volumes - 1);
}

// Shutdown writes a dirty volume's metadata, tells the drive to write its cache and closes the log; a
// second shutdown passes the volume by, and a volume mounted afterwards is raw.
// The shutdown writes the metadata once the file-data writes in flight have ended.
TEST_F(PnpShutdownTest, ShutdownWaitsForTheWritesInFlight) {
  PVCB vcb = Mounted();
  vcb->VcbState |= VCB_STATE_FLAG_VOLUME_DIRTY;
  LetLogWrite();
  bool waited = false;
  EXPECT_EQ(WriteInFlight::WaitsFor(vcb, [&] { return Send(control_, IRP_MJ_SHUTDOWN); }, &waited), STATUS_SUCCESS);
  EXPECT_TRUE(waited);
  EXPECT_TRUE(vcb->VcbState & VCB_STATE_FLAG_SHUTDOWN);
  EXPECT_FALSE(vcb->VcbState & (VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_LVID_OPEN));
}

TEST_F(PnpShutdownTest, ShutdownWritesEveryVolumeOnce) {
  PVCB vcb = Mounted();
  vcb->VcbState |= VCB_STATE_FLAG_VOLUME_DIRTY;
  // The shutdown closes the log: its writer must be free to write the queue out.
  LetLogWrite();
  ASSERT_NE(YmfsData.LogHandle, nullptr);
  drive_->ClearJournal();
  EXPECT_EQ(Send(control_, IRP_MJ_SHUTDOWN), STATUS_SUCCESS);
  EXPECT_TRUE(vcb->VcbState & VCB_STATE_FLAG_SHUTDOWN);
  EXPECT_FALSE(vcb->VcbState & (VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_LVID_OPEN));
  EXPECT_GE(Sent(0x35), 1u) << "the drive's cache written";
  EXPECT_EQ(YmfsData.LogHandle, nullptr);
  EXPECT_TRUE(YmfsData.YmfsDataFlags & YMFS_DATA_FLAG_SHUTDOWN_STARTED);

  drive_->ClearJournal();
  EXPECT_EQ(Send(control_, IRP_MJ_SHUTDOWN), STATUS_SUCCESS);
  EXPECT_TRUE(Journal().empty());

  // The device goes; the next open mounts the cartridge again, raw.
  EXPECT_EQ(Pnp(vcb, IRP_MN_SURPRISE_REMOVAL), STATUS_SUCCESS);
  HANDLE volume = Volume();
  PVCB again = MountedVcb();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->MountInfo.AccessMode, RWKFS_ACCESS_MODE_RAW);
  EXPECT_TRUE(again->VcbState & VCB_STATE_FLAG_RAW_REQUESTED);
  Close(volume);
  // The new mount opened the log again on the file system's device, which goes before the fixture's end.
  CloseLog();
}

}  // namespace
