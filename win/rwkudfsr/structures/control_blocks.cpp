// Memory of the control blocks, the raising primitive, and the two markings of a damaged volume.
//
// Every record created per request or per open comes from a lookaside list whose depth follows the
// system size, so that the common paths do not go to the pool. The lists are made with the flag that
// makes an exhausted list raise STATUS_INSUFFICIENT_RESOURCES, so no allocation hands out an empty block.
//
// A volume whose structures are broken is marked raw: the mount triple (MountStatus,
// WriteProtectReasonFlags, AccessMode) goes to the site's status, the file-structure write-protect reason
// and raw access. A file-structure error that leaves the volume readable only sets the status and the
// write-protect reason.
#include "support/error_log.h"
#include "structures/ymfs_procs.h"

NPAGED_LOOKASIDE_LIST YmfsIrpContextLookasideList;
PAGED_LOOKASIDE_LIST YmfsCcbLookasideList;
PAGED_LOOKASIDE_LIST YmfsFcbLookasideList;
NPAGED_LOOKASIDE_LIST YmfsFcbNonPagedLookasideList;
NPAGED_LOOKASIDE_LIST YmfsEResourceLookasideList;
PAGED_LOOKASIDE_LIST YmfsSpaceEntryLookasideList;
ULONG MaxDelayedCloseCount;

void YmfsRaiseStatus(PIRP_CONTEXT IrpContext, NTSTATUS Status) {
  if (IrpContext) IrpContext->ExceptionStatus = Status;
  ExRaiseStatus(Status);
}

void YmfsMarkVolumeRaw(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG mountStatus, BOOLEAN raiseAlarm) {
  RWKFS_MOUNT_INFORMATION& info = Vcb->MountInfo;
  ULONG newFlags = info.WriteProtectReasonFlags | RWKFS_WRITE_PROTECT_FILE_STRUCTURE;
  if (info.MountStatus != mountStatus || info.WriteProtectReasonFlags != newFlags ||
      info.AccessMode != RWKFS_ACCESS_MODE_RAW) {
    YmfsLog(1, 'I', Vcb, u"MarkVolumeRaw: (%08X,%08X,%08X)->(%08X,%08X,%08X) %d", info.MountStatus,
            info.WriteProtectReasonFlags, info.AccessMode, mountStatus, newFlags, RWKFS_ACCESS_MODE_RAW, 1);
  }
  info.MountStatus = mountStatus;
  info.WriteProtectReasonFlags = newFlags;
  info.AccessMode = RWKFS_ACCESS_MODE_RAW;
  YmfsUtilLogVolumeStatusIfChanged(Vcb, '2', u"Changing the state of the volume finished. ");
  if (Vcb->VcbCondition == VcbGood) {
    YmfsCheckDriveAlarmCodeForLog(IrpContext, Vcb, Vcb->TargetDeviceObject, TRUE);
    YmfsPerformMediaRemoval(IrpContext, Vcb->TargetDeviceObject, Vcb->DriveType, 0, FALSE, 0, TRUE);
  }
  if (raiseAlarm && !Vcb->DiskFull) RwkfsrSetAlarm(IrpContext, Vcb, 0);
}

void YmfsMarkVolumeReadOnly(PVCB Vcb, ULONG mountStatus) {
  Vcb->MountInfo.MountStatus = mountStatus;
  Vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_FILE_STRUCTURE;
}

ULONG YmfsGetCMFileUniqueID(const UCHAR* image) {
  const UCHAR* p = image + YMFS_CM_FILE_UNIQUE_ID;
  return static_cast<ULONG>(p[0]) << 24 | static_cast<ULONG>(p[1]) << 16 | static_cast<ULONG>(p[2]) << 8 | p[3];
}

void YmfsSetCMFileUniqueID(UCHAR* image, ULONG64 fileUniqueId) {
  UCHAR* p = image + YMFS_CM_FILE_UNIQUE_ID;
  for (int i = 0; i < 4; ++i) p[i] = static_cast<UCHAR>(fileUniqueId >> (8 * (3 - i)));
}

void YmfsInitializeLookasideLists() {
  static constexpr USHORT kDepth[] = {4, 8, 16};
  static constexpr ULONG kMaxDelayedClose[] = {16, 64, 256};
  MM_SYSTEMSIZE size = MmQuerySystemSize();
  USHORT depth = kDepth[size];
  MaxDelayedCloseCount = kMaxDelayedClose[size];
  constexpr ULONG raise = POOL_RAISE_IF_ALLOCATION_FAILURE;
  ExInitializeNPagedLookasideList(&YmfsIrpContextLookasideList, nullptr, nullptr, raise, sizeof(IRP_CONTEXT),
                                  jov::PoolTag("MqIC"), depth);
  ExInitializePagedLookasideList(&YmfsCcbLookasideList, nullptr, nullptr, raise, sizeof(CCB), jov::PoolTag("MqCC"),
                                 depth);
  ExInitializePagedLookasideList(&YmfsFcbLookasideList, nullptr, nullptr, raise, sizeof(FCB), jov::PoolTag("MqFC"),
                                 depth);
  ExInitializeNPagedLookasideList(&YmfsFcbNonPagedLookasideList, nullptr, nullptr, raise, sizeof(FCB_NONPAGED),
                                  jov::PoolTag("MqNF"), depth);
  ExInitializeNPagedLookasideList(&YmfsEResourceLookasideList, nullptr, nullptr, raise, sizeof(ERESOURCE),
                                  jov::PoolTag("MqER"), depth);
  ExInitializePagedLookasideList(&YmfsSpaceEntryLookasideList, nullptr, nullptr, raise, sizeof(SPACE_ENTRY_EX),
                                 jov::PoolTag("MqSL"), depth);
}

void YmfsDeleteLookasideLists() {
  ExDeleteNPagedLookasideList(&YmfsIrpContextLookasideList);
  ExDeletePagedLookasideList(&YmfsCcbLookasideList);
  ExDeletePagedLookasideList(&YmfsFcbLookasideList);
  ExDeleteNPagedLookasideList(&YmfsFcbNonPagedLookasideList);
  ExDeleteNPagedLookasideList(&YmfsEResourceLookasideList);
  ExDeletePagedLookasideList(&YmfsSpaceEntryLookasideList);
}

PVOID YmfsAllocateFromPagedLookaside(PPAGED_LOOKASIDE_LIST Lookaside) {
  return ExAllocateFromPagedLookasideList(Lookaside);
}

PVOID YmfsAllocateFromNPagedLookaside(PNPAGED_LOOKASIDE_LIST Lookaside) {
  return ExAllocateFromNPagedLookasideList(Lookaside);
}

void YmfsFreeToPagedLookaside(PPAGED_LOOKASIDE_LIST Lookaside, PVOID Block) {
  ExFreeToPagedLookasideList(Lookaside, Block);
}

void YmfsFreeToNPagedLookaside(PNPAGED_LOOKASIDE_LIST Lookaside, PVOID Block) {
  ExFreeToNPagedLookasideList(Lookaside, Block);
}
