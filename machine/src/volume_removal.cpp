// The shutdown's removal of mounted volumes, as a dismount does, until the file-system driver takes
// a dismount request itself: each volume's VCB is deleted (its files and streams closed), its VPB
// left unmounted and its volume device deleted; then, after the driver's unload, the buffers the
// driver keeps for as long as it is loaded are freed.
#include "host/volume_removal.h"

#include "dispatch/dispatch.h"
#include "mount/mount_sequence.h"
#include "structures/fcb_lifecycle.h"
#include "support/kbuffer.h"
#include "support/ymfs_data.h"

namespace jov::host {

void RemoveMountedVolume(PDEVICE_OBJECT device) {
  PVPB vpb = device->Vpb;
  PDEVICE_OBJECT volumeDevice = vpb ? vpb->DeviceObject : nullptr;
  if (!volumeDevice || volumeDevice->DriverObject != YmfsData.DriverObject) return;
  PVCB vcb = &static_cast<VOLUME_DEVICE_OBJECT_EXTENSION*>(volumeDevice->DeviceExtension)->Vcb;
  IRP_CONTEXT context{};
  context.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
  context.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
  if (vcb->StockedVpb) ExFreePool(vcb->StockedVpb);
  vcb->StockedVpb = nullptr;
  YmfsDeleteVcb(&context, vcb);
  // A VCB kept for files still open keeps its cleaner's one-second timer: stopped here, and a tick
  // under way let finish, before the device and the VCB in its extension are freed. Otherwise the tick
  // runs on freed memory, after the driver's unload, and takes the global resource that unload deleted.
  KeCancelTimer(&vcb->CleanerTimer);
  KeRemoveQueueDpc(&vcb->CleanerDpc);
  KeFlushQueuedDpcs();
  YmfsWaitForCleanWork();
  KIRQL irql;
  IoAcquireVpbSpinLock(&irql);
  vpb->DeviceObject = nullptr;
  vpb->Flags &= ~VPB_MOUNTED;
  IoReleaseVpbSpinLock(irql);
  IoDeleteDevice(volumeDevice);
}

void FreeDriverBuffers() {
  if (YmfsData.GlobalBufferStatus != 1) return;
  YmfsFreeGlobalBuffer(&YmfsData.GlobalBufferLarge);
  YmfsFreeGlobalBuffer(&YmfsData.GlobalBufferMiddle);
  for (auto& buffer : YmfsData.GlobalBufferSmall) YmfsFreeGlobalBuffer(&buffer);
  YmfsData.GlobalBufferStatus = 0;
}

}  // namespace jov::host
