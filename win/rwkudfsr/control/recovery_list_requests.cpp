// The recovery-required list of the cartridge memory as the cartridge utility sees it: a file is
// registered, an entry is read with the file's path, an entry is cleared.
//
// Each request holds the Vcb resource exclusively from the read of the cartridge-memory record to the
// write back, so the volume's copy of the list, the cache and its change mask change together. A failed
// write back leaves the volume write-protected (its cartridge memory no longer says what the volume
// holds) and the list unavailable for the rest of the mount.
//
// The size query is sent with a 16-byte output, which cannot hold the path length behind the fixed
// part: that answer carries it in the fixed part's padding word (bytes 4-7), which is zero in a full
// answer. A full answer's byte count is the whole record: fixed part, length and path.
#include <vector>

#include "control/private_controls.h"
#include "drive/cartridge_memory.h"
#include "support/driver_pool.h"
#include "support/error_log.h"

namespace {

constexpr ULONG kDcbListTag = jov::PoolTag("MqUD");
constexpr ULONG kFixedPart = 16;  // count, padding, FileIndex
constexpr ULONG kNameOffset = 20;

void MarkCMConditions(PVCB Vcb) {
  Vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_CM_CONDITIONS;
  Vcb->CMConditionsError = 1;
}

// The request's 64-bit file index (its low 32 bits name the file). STATUS_SUCCESS or the refusal.
NTSTATUS CopyFileIndex(RwkfsControlRequest& r, ULONG* UniqueId) {
  ULONG64 index = 0;
  const NTSTATUS status = r.TakeInput(&index, sizeof(index), sizeof(index));
  *UniqueId = static_cast<ULONG>(index);
  return status;
}

NTSTATUS RequireVolume(RwkfsControlRequest& r) { return r.RequireVolumeOpen(u"TypeOfOpen[0x%x] error.", u"Vcb is NULL"); }

// The list entry's Fcb with the unique ID, or null.
PFCB ListedFcb(PVCB Vcb, ULONG UniqueId) {
  for (ULONG i = 0; i < Vcb->ulRecoveryReqListNum && i < YMFS_MAX_RECOVERY_REQ_FILES; ++i) {
    if (Vcb->RecoveryReqList[i] && static_cast<ULONG>(Vcb->RecoveryReqList[i]->UniqueID) == UniqueId) {
      return Vcb->RecoveryReqList[i];
    }
  }
  return nullptr;
}

}  // namespace

NTSTATUS RwkfsrFindFcbByUniqueId(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG64 UniqueId, PFCB* Found) {
  *Found = nullptr;
  const ULONG capacity = Vcb->DirCounts ? Vcb->DirCounts : 1;
  auto* items = static_cast<PDCB*>(MyAllocatePool(YMFS_POOL_NONPAGED, SIZE_T{capacity} * 8, kDcbListTag));
  if (!items) {
    YmfsLog(1, 'E', Vcb, u"UnfinishDcbList alloc error.");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  jov::TerminationHandler freeItems([&] { MyFreePoolWithTag(items, kDcbListTag); });
  YmfsDcbList walk{0, 0, capacity, items};
  for (PFCB fcb = Vcb->RootDcb; fcb; fcb = YmfsGetNextFcbTopDownWithDcbList(IrpContext, fcb, &walk)) {
    if (fcb->UniqueID == UniqueId) {
      *Found = fcb;
      break;
    }
  }
  return STATUS_SUCCESS;
}

NTSTATUS RwkfsrRegisterRecoveryRequiredFile(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  YmfsLog(2, 'D', r.Vcb, u"RegisterRecoveryRequiredFile Start");
  if (NTSTATUS s = RequireVolume(r); !NT_SUCCESS(s)) return s;
  PVCB vcb = r.Vcb;
  if (vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW) {
    YmfsLog(1, 'E', vcb, u"[%wc:UniqueID %08X] RegisterRecoveryRequiredFile error: raw mode.", vcb->DosName,
            vcb->UniqueID);
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  ULONG uniqueId = 0;
  if (NTSTATUS s = CopyFileIndex(r, &uniqueId); s != STATUS_SUCCESS) return s;
  RwkfsVolumeLock lock(r);
  if (!lock.Held()) return r.CannotAcquireVcb();
  if (uniqueId == 0 || uniqueId > static_cast<ULONG>(vcb->FileUniqueID)) {
    YmfsLog(1, 'W', vcb, u"UniqueID err %I64x", ULONG64{uniqueId});
    return r.Complete(STATUS_SUCCESS);
  }
  UCHAR record[YMFS_CM_IMAGE_SIZE];
  NTSTATUS readStatus = RwkfsrReadAttributeForCM(IrpContext, vcb, record, sizeof(record), FALSE, TRUE);
  if (!NT_SUCCESS(readStatus)) {
    YmfsLog(1, 'W', vcb, u"Failed RwkfsrReadAttributeForCM Status %08X", readStatus);
    MarkCMConditions(vcb);
  }
  PFCB fcb = nullptr;
  if (NTSTATUS s = RwkfsrFindFcbByUniqueId(IrpContext, vcb, uniqueId, &fcb); !NT_SUCCESS(s)) return r.Complete(s);
  if (!fcb) {
    YmfsLog(1, 'W', vcb, u"Not Find FCB %I64x", ULONG64{uniqueId});
    return r.Complete(readStatus);
  }
  const ULONG before = vcb->ulRecoveryReqListNum;
  NTSTATUS status =
      RwkfsrAddRecoveryReqFileForCMData(IrpContext, vcb, record + CM_DATA_1500, sizeof(record) - CM_DATA_1500, fcb);
  if (status == STATUS_INSUFFICIENT_RESOURCES) {
    YmfsLog(1, 'I', vcb, u"RecoveryReqList is full. [%wZ]", &fcb->FullFileName);
    return r.Complete(STATUS_DISK_FULL);
  }
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'W', vcb, u"Failed WriteAttribute %08X. Set WriteProtect WRITE_PROTECT_CM_CONDITIONS", status);
    vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_CM_CONDITIONS;
    return r.Complete(status);
  }
  if (vcb->ulRecoveryReqListNum != before) {
    vcb->CMCache.ulCMChgInfo |= CM_CHANGE_1500;
    status = RwkfsrWriteAttributeForCM(IrpContext, vcb, record, sizeof(record), TRUE);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'W', vcb, u"Failed WriteAttribute %08X. Set WriteProtect WRITE_PROTECT_CM_CONDITIONS", status);
      MarkCMConditions(vcb);
    }
  }
  YmfsLog(2, 'D', vcb, u"RegisterRecoveryRequiredFile %x", status);
  return r.Complete(status);
}

NTSTATUS RwkfsrClearRecoveryRequiredFile(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  if (NTSTATUS s = RequireVolume(r); !NT_SUCCESS(s)) return s;
  PVCB vcb = r.Vcb;
  ULONG uniqueId = 0;
  if (NTSTATUS s = CopyFileIndex(r, &uniqueId); s != STATUS_SUCCESS) return s;
  YmfsLog(2, 'D', vcb, u"Clear... FileIndex[%I64x]", ULONG64{uniqueId});
  RwkfsVolumeLock lock(r);
  if (!lock.Held()) return r.CannotAcquireVcb();
  UCHAR record[YMFS_CM_IMAGE_SIZE];
  NTSTATUS status = RwkfsrReadAttributeForCM(IrpContext, vcb, record, sizeof(record), FALSE, TRUE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', vcb, u"Failed RwkfsrReadAttributeForCM Status %08X", status);
    vcb->CMConditionsError = 1;
    return r.Complete(status);
  }
  PFCB listed = ListedFcb(vcb, uniqueId);
  const ULONG64 target = listed ? listed->UniqueID : ULONG64{uniqueId};
  status = RwkfsrClearRecoveryReqFileForCMData(IrpContext, vcb, record + CM_DATA_1500, sizeof(record) - CM_DATA_1500,
                                               target);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', vcb, u"Failed RwkfsrClearRecoveryReqFileForCMData[0x%I64x] Status %08X", ULONG64{uniqueId}, status);
    return r.Complete(status);
  }
  if (listed) listed->InRecoveryReqList = 0;
  vcb->CMCache.ulCMChgInfo |= CM_CHANGE_1500;
  status = RwkfsrWriteAttributeForCM(IrpContext, vcb, record, sizeof(record), TRUE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', vcb,
            u"Failed RwkfsrWriteAttributeForCM Status %08X Set WriteProtect RWKFS_WRITE_PROTECT_CM_CONDITIONS", status);
    MarkCMConditions(vcb);
    return r.Complete(status);
  }
  YmfsLog(2, 'D', vcb, u"Cleared FileIndex[%I64x]", ULONG64{uniqueId});
  return r.Complete(STATUS_SUCCESS);
}

NTSTATUS RwkfsrGetRecoveryRequiredFileInformation(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  if (NTSTATUS s = RequireVolume(r); !NT_SUCCESS(s)) return s;
  PVCB vcb = r.Vcb;
  ULONG index = 0;
  if (NTSTATUS s = r.TakeInput(&index, sizeof(index), sizeof(index)); s != STATUS_SUCCESS) return s;
  if (r.OutputLength != kFixedPart && r.OutputLength < kNameOffset) {
    YmfsLog(1, 'E', vcb, u"ulFileListNum[0x%x]: OutputBufferLength[0x%x] error STATUS_BUFFER_TOO_SMALL", index,
            r.OutputLength);
    return r.Complete(STATUS_BUFFER_TOO_SMALL);
  }
  r.ProbeOutput();
  RwkfsVolumeLock lock(r);
  if (!lock.Held()) return r.CannotAcquireVcb();
  ULONG count = 0;
  ULONG64 fileIndex = 0;
  ULONG nameLength = 0;
  NTSTATUS status;
  std::vector<WCHAR> name;
  if (r.OutputLength == kFixedPart) {
    status = RwkfsrGetRecoveryReqFileForCM(IrpContext, vcb, index, &count, &fileIndex, &nameLength, nullptr);
  } else {
    // The name buffer holds what the output holds behind the fixed part and the length (whole characters).
    nameLength = (r.OutputLength - kNameOffset) & ~1u;
    name.assign(nameLength / sizeof(WCHAR) + 1, 0);
    status = RwkfsrGetRecoveryReqFileForCM(IrpContext, vcb, index, &count, &fileIndex, &nameLength,
                                           nameLength ? name.data() : nullptr);
  }
  // An index past the list's end (every index of an empty list) is the caller's bad parameter, which the
  // cartridge utility reads as "no such entries"; an unavailable list stays a failure of the volume.
  if (status == STATUS_UNSUCCESSFUL && !vcb->CMConditionsError && index >= vcb->ulRecoveryReqListNum) {
    status = STATUS_INVALID_PARAMETER;
  }
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', vcb, u"ulFileListNum[0x%x]: Failed RwkfsrGetRecoveryReqFileForCM Status %08X", index, status);
    count = 0;
    fileIndex = 0;
    nameLength = 0;
  } else if (!fileIndex) {
    nameLength = 0;
  }
  const ULONG padding = r.OutputLength == kFixedPart ? nameLength : 0;
  r.WriteOutput(0, &count, sizeof(count));
  r.WriteOutput(4, &padding, sizeof(padding));
  r.WriteOutput(8, &fileIndex, sizeof(fileIndex));
  ULONG_PTR information = 0;
  if (NT_SUCCESS(status)) {
    if (r.OutputLength == kFixedPart) {
      information = kFixedPart;
    } else {
      r.WriteOutput(kFixedPart, &nameLength, sizeof(nameLength));
      const ULONG room = r.OutputLength - kNameOffset;
      if (nameLength && nameLength <= room) r.WriteOutput(kNameOffset, name.data(), nameLength);
      information = kNameOffset + (nameLength <= room ? nameLength : 0);
    }
  }
  YmfsLog(2, 'D', vcb, u"ulFileListNum[0x%x]: TotalNumOfRecoveryRequiredFile[%d] FileIndex[%I64d] LengthOfName[%d]",
          index, count, fileIndex, nameLength);
  return r.Complete(status, information);
}
