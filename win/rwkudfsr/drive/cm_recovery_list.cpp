// The recovery-required list and the back-track state, both kept in the cartridge memory's 1500h value.
//
// A file whose writing failed, or that a program registers, is remembered in the list: up to 14
// entries, each the low 32 bits of the file's unique ID. Beside the cached record the Vcb keeps one
// FCB pointer per entry (RecoveryReqList, same index) so that the list can be reported with path
// names. Add and Clear change a host-order record their caller read and will write; while the list
// cannot be trusted (a read of the record failed: CMConditionsError) every list request is refused.
// At mount the entries read from the cartridge are matched against the FCB tree and the list is
// compacted over the files that no longer exist.
//
// The back-track state (code and value) marks a rewritable volume being rolled back, so that the
// next mount notices an interrupted back-track.
//
// Callers hold the Vcb resource exclusively around the read, the change and the write.
#include <algorithm>

#include "drive/cartridge_memory.h"
#include "support/driver_pool.h"
#include "support/error_log.h"

namespace {

constexpr ULONG kDcbListTag = jov::PoolTag("MqUD");
constexpr ULONG kNameTag = jov::PoolTag("MqFB");

UCHAR* ListEntry(UCHAR* value1500, ULONG index) { return value1500 + CM_1500_RECOVERY_LIST + 4 * index; }

BOOLEAN ListNotAvailable(PVCB Vcb) {
  if (!Vcb->CMConditionsError) return FALSE;
  YmfsLog(1, 'E', Vcb, u"RecoveryReqList is not available.");
  return TRUE;
}

// The FCB of the tree with the unique ID, walking level by level from the root; null when none.
NTSTATUS FindFcb(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG uniqueId, YmfsDcbList* walk, PFCB* found) {
  *found = nullptr;
  if (!Vcb->RootDcb) {
    YmfsLog(1, 'E', Vcb, u"RwkfsrInitializeCMScsiParamForCMData FcbOrDcb=NULL");
    return STATUS_INVALID_PARAMETER;
  }
  walk->Count = walk->Position = 0;
  for (PFCB fcb = Vcb->RootDcb; fcb; fcb = YmfsGetNextFcbTopDownWithDcbList(IrpContext, fcb, walk)) {
    if (fcb->UniqueID == static_cast<ULONG64>(uniqueId)) {
      *found = fcb;
      break;
    }
  }
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS RwkfsrAddRecoveryReqFileForCMData(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR Attribute1500, ULONG Length,
                                           PFCB Fcb) {
  if (ListNotAvailable(Vcb)) return STATUS_UNSUCCESSFUL;
  const ULONG n = Vcb->ulRecoveryReqListNum;
  if (n > YMFS_MAX_RECOVERY_REQ_FILES - 1) {
    YmfsLog(1, 'I', Vcb, u"Slot:%d Make ulRecoveryReqListNum[%d] is over Max[%d] Status = %08X", Vcb->SlotNumber, n,
            YMFS_MAX_RECOVERY_REQ_FILES, STATUS_INSUFFICIENT_RESOURCES);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  for (ULONG i = 0; i < n; ++i) {
    if (Vcb->RecoveryReqList[i] && Vcb->RecoveryReqList[i]->UniqueID == Fcb->UniqueID) {
      YmfsLog(1, 'I', Vcb, u"Slot:%d Already Exist UniqueID[%I64x]", Vcb->SlotNumber, Fcb->UniqueID);
      return STATUS_SUCCESS;
    }
  }
  UCHAR* value = Attribute1500 + CM_ATTRIBUTE_HEADER;
  Vcb->RecoveryReqList[n] = Fcb;
  CMPutUlong(ListEntry(value, n), static_cast<ULONG>(Fcb->UniqueID));
  Vcb->ulRecoveryReqListNum = n + 1;
  value[CM_1500_RECOVERY_LIST_NUM] = static_cast<UCHAR>(n + 1);
  Fcb->InRecoveryReqList = 1;
  return STATUS_SUCCESS;
}

NTSTATUS RwkfsrClearRecoveryReqFileForCMData(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR Attribute1500, ULONG Length,
                                             ULONG64 UniqueId) {
  if (ListNotAvailable(Vcb)) return STATUS_UNSUCCESSFUL;
  const ULONG n = Vcb->ulRecoveryReqListNum;
  if (n > YMFS_MAX_RECOVERY_REQ_FILES) {
    YmfsLog(1, 'E', Vcb, u"Slot[%d] ulRecoveryReqListNum[%d] is over Max[%d] [%08X]", Vcb->SlotNumber, n,
            YMFS_MAX_RECOVERY_REQ_FILES, STATUS_UNSUCCESSFUL);
    return STATUS_UNSUCCESSFUL;
  }
  ULONG i = 0;
  while (i < n && !(Vcb->RecoveryReqList[i] && Vcb->RecoveryReqList[i]->UniqueID == UniqueId)) ++i;
  if (i == n) {
    YmfsLog(1, 'E', Vcb, u"Slot[%d: Not Found TargetUniqueId[0x%I64x]", Vcb->SlotNumber, UniqueId);
    return STATUS_NOT_FOUND;
  }
  UCHAR* value = Attribute1500 + CM_ATTRIBUTE_HEADER;
  for (; i + 1 < n; ++i) {
    Vcb->RecoveryReqList[i] = Vcb->RecoveryReqList[i + 1];
    CMPutUlong(ListEntry(value, i), CMGetUlong(ListEntry(value, i + 1)));
  }
  Vcb->RecoveryReqList[n - 1] = nullptr;
  CMPutUlong(ListEntry(value, n - 1), 0);
  Vcb->ulRecoveryReqListNum = n - 1;
  value[CM_1500_RECOVERY_LIST_NUM] = static_cast<UCHAR>(n - 1);
  return STATUS_SUCCESS;
}

NTSTATUS RwkfsrGetRecoveryReqFileForCM(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Index, PULONG Count, PULONG64 UniqueId,
                                       PULONG NameLength, PWSTR NameBuffer) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"RwkfsrGetRecoveryReqFileForCM Vcb=NULL");
    return STATUS_INVALID_PARAMETER;
  }
  if (ListNotAvailable(Vcb)) return STATUS_UNSUCCESSFUL;
  if (Index >= Vcb->ulRecoveryReqListNum || Index >= YMFS_MAX_RECOVERY_REQ_FILES) {
    YmfsLog(1, 'E', Vcb, u"Slot:%d ListNum[%d] is over RecoveryReqListNum[%d]", Vcb->SlotNumber, Index,
            Vcb->ulRecoveryReqListNum);
    return STATUS_UNSUCCESSFUL;
  }
  // A name buffer must at least hold the terminator.
  if (NameLength && NameBuffer && *NameLength < sizeof(WCHAR)) return STATUS_INVALID_PARAMETER;
  UCHAR record[YMFS_CM_IMAGE_SIZE];
  NTSTATUS status = RwkfsrReadAttributeForCM(IrpContext, Vcb, record, sizeof(record), FALSE, TRUE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Failed RwkfsrReadAttributeForCM Status %08X", status);
    Vcb->CMConditionsError = 1;
    return status;
  }
  PFCB fcb = Vcb->RecoveryReqList[Index];
  if (!fcb) {
    YmfsLog(1, 'I', Vcb, u"ListNum[%d] is not registered.", Index);
    return STATUS_SUCCESS;
  }
  const ULONG recorded = CMGetUlong(ListEntry(record + YMFS_CM_ATTRIBUTE_1500_VALUE, Index));
  if (static_cast<ULONG>(fcb->UniqueID) != recorded) {
    YmfsLog(1, 'E', Vcb, u"Slot:%d ListNum[%d] UniqueID[0x%x] Not Equal CMUniqueID[0x%x]", Vcb->SlotNumber, Index,
            static_cast<ULONG>(fcb->UniqueID), recorded);
    return STATUS_UNSUCCESSFUL;
  }
  if (Count) *Count = Vcb->ulRecoveryReqListNum;
  if (UniqueId) *UniqueId = fcb->UniqueID;
  if (NameLength) {
    UNICODE_STRING name{};
    YmfsGetFullPathNameInFcb(fcb, &name);
    jov::TerminationHandler freeName([&] {
      if (name.Length) MyFreePoolWithTag(name.Buffer, kNameTag);
    });
    if (!NameBuffer) {
      *NameLength = name.Length + sizeof(WCHAR);
    } else {
      RtlZeroMemory(NameBuffer, *NameLength);
      const ULONG copied = std::min<ULONG>(name.Length, *NameLength - sizeof(WCHAR)) & ~1u;
      RtlCopyMemory(NameBuffer, name.Buffer, copied);
      *NameLength = copied + sizeof(WCHAR);
    }
  }
  return STATUS_SUCCESS;
}

NTSTATUS RwkfsrUpdateBackTrackInfoForCM(PIRP_CONTEXT IrpContext, PVCB Vcb, const CM_BACK_INFO* BackInfo,
                                        BOOLEAN ResetFormat, BOOLEAN InvalidateMetadataLocation) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"RwkfsrUpdateBackTrackInfoForCM Vcb=NULL");
    return STATUS_INVALID_PARAMETER;
  }
  UCHAR record[YMFS_CM_IMAGE_SIZE];
  NTSTATUS status = RwkfsrReadAttributeForCM(IrpContext, Vcb, record, sizeof(record), FALSE, TRUE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Fail RwkfsrReadAttributeForCM. status[%08X] FsFlushPolicy[0x%x]", status,
            Vcb->FsFlushPolicy);
    return status;
  }
  UCHAR* value = record + YMFS_CM_ATTRIBUTE_1500_VALUE;
  if (ResetFormat) {
    RtlZeroMemory(record + CM_DATA_1500, CMDataLayout[7].Bytes());
    RwkfsrSetCMDataHeaders(record);
    RwkfsrSetCM1500Identification(value, RwkfsrIsVolumeType1(Vcb));
  } else if (InvalidateMetadataLocation) {
    CMPutUlong(value + CM_1500_METADATA_FE_LOCATION, 0xFFFFFFFF);
  }
  RtlCopyMemory(value + CM_1500_BACK_INFO_CODE, &BackInfo->Code, sizeof(BackInfo->Code));
  RtlCopyMemory(value + CM_1500_BACK_INFO_VALUE, &BackInfo->Value, sizeof(BackInfo->Value));
  Vcb->CMCache.ulCMChgInfo |= CM_CHANGE_1500;
  status = RwkfsrWriteAttributeForCM(IrpContext, Vcb, record, sizeof(record), TRUE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Fail RwkfsrWriteAttributeForCM. status[%08X] FsFlushPolicy[0x%x] BackInfo[0x%X,0x%I64X]",
            status, Vcb->FsFlushPolicy, BackInfo->Code, BackInfo->Value);
  }
  return status;
}

NTSTATUS RwkfsrResolveRecoveryReqList(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR Value1500,
                                      YmfsDcbList* DcbWalkContext) {
  // A volume without directories still walks its root.
  const ULONG capacity = std::max<ULONG>(Vcb->DirCounts, 1);
  auto* items = static_cast<PDCB*>(MyAllocatePool(YMFS_POOL_NONPAGED, static_cast<SIZE_T>(capacity) * 8, kDcbListTag));
  if (!items) {
    YmfsMarkVolumeRaw(IrpContext, Vcb, RWKFS_MOUNT_STATUS_RAW, FALSE);
    YmfsLog(1, 'E', Vcb, u"UnfinishDcbList alloc error.");
    return STATUS_FILE_CORRUPT_ERROR;
  }
  *DcbWalkContext = YmfsDcbList{0, 0, capacity, items};

  const ULONG nextUniqueId = static_cast<ULONG>(Vcb->FileUniqueID);
  // Finds the FCB of an entry that may name a file; null for 0, an ID not yet handed out, or none.
  auto resolve = [&](ULONG entry, PFCB* fcb) {
    *fcb = nullptr;
    if (entry == 0 || entry > nextUniqueId) return STATUS_SUCCESS;
    return FindFcb(IrpContext, Vcb, entry, DcbWalkContext, fcb);
  };
  ULONG i = 0;
  bool compacting = false;
  for (ULONG j = 0; j < YMFS_MAX_RECOVERY_REQ_FILES; ++j) {
    PFCB fcb;
    NTSTATUS status = resolve(CMGetUlong(ListEntry(Value1500, j)), &fcb);
    if (!NT_SUCCESS(status)) return status;
    if (!fcb) compacting = true;
    if (!compacting) {
      Vcb->RecoveryReqList[i++] = fcb;
      fcb->InRecoveryReqList = 1;
      continue;
    }
    // Moves the next entry down over the ones dropped.
    if (j + 1 >= YMFS_MAX_RECOVERY_REQ_FILES) continue;
    const ULONG next = CMGetUlong(ListEntry(Value1500, j + 1));
    CMPutUlong(ListEntry(Value1500, j + 1), 0);
    status = resolve(next, &fcb);
    if (!NT_SUCCESS(status)) return status;
    if (fcb) {
      Vcb->RecoveryReqList[i] = fcb;
      CMPutUlong(ListEntry(Value1500, i++), next);
      fcb->InRecoveryReqList = 1;
    }
  }
  return STATUS_SUCCESS;
}
