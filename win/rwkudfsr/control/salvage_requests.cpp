// The cartridge utility's view of a rollback mount's salvage: the list of files the mount found again
// (from its own search, or from the EFE cache file the utility's salvage wrote), the path of one of
// them, and the cartridge's SVG status (a salvage was applied to the cartridge).
//
// The list comes from a local file and is sized by the counts its records carry: every record is held
// against the list's length before it is read or copied, and a list whose records run past its end is
// refused as corrupt. Withdrawn records (the mount did not put their file back) are neither counted nor
// returned, and the record numbers of the name request count only the others.
#include <functional>

#include "control/private_controls.h"
#include "drive/cartridge_memory.h"
#include "mount/efe_cache.h"
#include "support/driver_pool.h"
#include "support/error_log.h"

namespace {

constexpr ULONG kModeSearch = 1;  // one record of the mount's own search (the other mode: the EFE cache file)
constexpr ULONG kListHead = 8;
constexpr ULONG kNameRecordHead = 20;
constexpr ULONG kEntryUniqueId = RWKFS_SVG_ENTRY + 200;
constexpr UCHAR kNoControlBlock = 0x01;
constexpr ULONG kSvgStatusInValue = 124;  // in the 1500h value
constexpr ULONG kWriteProtectFinalized = 0x00001000;
constexpr ULONG kNameTag = jov::PoolTag("MqFB");

using RecordVisitor = std::function<void(const UCHAR* Record, ULONG Size)>;

// Visits the listed records of the volume's salvage list; STATUS_FILE_CORRUPT_ERROR when a record runs
// past the list. A volume without a list (or of another mode) visits nothing.
NTSTATUS ForEachListedRecord(PVCB Vcb, ULONG Mode, const RecordVisitor& Visit) {
  const auto* list = static_cast<const UCHAR*>(Vcb->SalvageFileInfo.Buffer);
  const ULONG length = Vcb->SalvageFileInfo.Length;
  if (!list || !Vcb->RollbackMode || Vcb->RollbackOperationMode != Mode) return STATUS_SUCCESS;
  if (Mode == kModeSearch) {
    if (length < kListHead) return STATUS_FILE_CORRUPT_ERROR;
    const ULONG size = EfeCacheGet<ULONG>(list + 4);
    if (ULONG64{size} + kListHead > length) return STATUS_FILE_CORRUPT_ERROR;
    if (size < RWKFS_SVG_AEDS || (list[kListHead + RWKFS_SVG_STATUS] & RWKFS_SVG_STATUS_UNUSED)) return STATUS_SUCCESS;
    Visit(list + kListHead, size);
    return STATUS_SUCCESS;
  }
  if (length < RWKFS_EFE_HEADER_SIZE) return STATUS_FILE_CORRUPT_ERROR;
  const ULONG records = EfeCacheGet<ULONG>(list + RWKFS_EFE_FILE_INFO_NUM);
  ULONG64 offset = RWKFS_EFE_HEADER_SIZE;
  for (ULONG i = 0; i < records; ++i) {
    const ULONG64 size = offset < length ? RwkfsrSalvageRecordLength(list + offset, length - offset) : 0;
    if (!size) {
      YmfsLog(1, 'E', Vcb, u"Salvage record %d runs past the list (%d bytes).", i, length);
      return STATUS_FILE_CORRUPT_ERROR;
    }
    if (!(list[offset + RWKFS_SVG_STATUS] & RWKFS_SVG_STATUS_UNUSED)) Visit(list + offset, static_cast<ULONG>(size));
    offset += size;
  }
  return STATUS_SUCCESS;
}

NTSTATUS RequireVolume(RwkfsControlRequest& r) { return r.RequireVolumeOpen(u"TypeOfOpen[0x%x] error.", u"Vcb is NULL"); }

NTSTATUS RequireOutput(RwkfsControlRequest& r, ULONG Minimum) {
  if (r.OutputLength < Minimum) {
    YmfsLog(1, 'E', r.Vcb, u"Function returns error. Status:0x%08X", STATUS_BUFFER_TOO_SMALL);
    return r.Complete(STATUS_BUFFER_TOO_SMALL);
  }
  if (!r.Irp->UserBuffer && !r.Irp->MdlAddress) {
    YmfsLog(1, 'E', r.Vcb, u"OutputBuffer is NULL");
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  r.ProbeOutput();
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS RwkfsrCtrlGetSalvageFileInfoList(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  if (NTSTATUS s = RequireVolume(r); !NT_SUCCESS(s)) return s;
  PVCB vcb = r.Vcb;
  if (NTSTATUS s = RequireOutput(r, kListHead); s != STATUS_SUCCESS) return s;
  RwkfsSharedVolumeLock lock(r);
  if (!lock.Held()) return r.CannotAcquireVcb();
  ULONG count = 0;
  ULONG64 total = 0;
  const ULONG mode = vcb->RollbackOperationMode;
  auto sum = [&](const UCHAR*, ULONG size) {
    ++count;
    total += size;
  };
  NTSTATUS status = ForEachListedRecord(vcb, mode, sum);
  if (NT_SUCCESS(status) && total > 0xFFFFFFFFull - kListHead) status = STATUS_FILE_CORRUPT_ERROR;
  if (!NT_SUCCESS(status)) {
    count = 0;
    total = 0;
  }
  const ULONG totalLength = static_cast<ULONG>(total);
  r.WriteOutput(0, &count, sizeof(count));
  r.WriteOutput(4, &totalLength, sizeof(totalLength));
  ULONG offset = kListHead;
  if (NT_SUCCESS(status) && count && ULONG64{totalLength} + kListHead <= r.OutputLength) {
    ForEachListedRecord(vcb, mode, [&](const UCHAR* record, ULONG size) {
      r.WriteOutput(offset, record, size);
      offset += size;
    });
  }
  // The bytes written are the caller's answer.
  return r.Complete(status, offset);
}

NTSTATUS RwkfsrCtrlGetSalvageFileName(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  if (NTSTATUS s = RequireVolume(r); !NT_SUCCESS(s)) return s;
  PVCB vcb = r.Vcb;
  ULONG listNo = 0;
  if (NTSTATUS s = r.TakeInput(&listNo, sizeof(listNo), sizeof(listNo), u"pListNo is NULL"); s != STATUS_SUCCESS) {
    return s;
  }
  if (NTSTATUS s = RequireOutput(r, kNameRecordHead); s != STATUS_SUCCESS) return s;
  RwkfsSharedVolumeLock lock(r);
  if (!lock.Held()) return r.CannotAcquireVcb();
  ULONG count = 0;
  ULONG64 uniqueId = ~0ull;
  ULONG nameLength = 0;
  NTSTATUS found = STATUS_SUCCESS;
  ULONG written = kNameRecordHead;
  NTSTATUS status = ForEachListedRecord(vcb, vcb->RollbackOperationMode, [&](const UCHAR* record, ULONG) {
    if (count++ != listNo) return;
    const ULONG64 id = EfeCacheGet<ULONG64>(record + kEntryUniqueId);
    if (record[RWKFS_SVG_STATUS] & kNoControlBlock) {
      uniqueId = id;
      return;
    }
    PFCB fcb = nullptr;
    found = RwkfsrFindFcbByUniqueId(IrpContext, vcb, id, &fcb);
    if (!NT_SUCCESS(found) || !fcb) return;
    UNICODE_STRING path{};
    found = YmfsGetFullPathNameInFcb(fcb, &path);
    jov::TerminationHandler freePath([&] {
      if (path.Length) MyFreePoolWithTag(path.Buffer, kNameTag);
    });
    if (!NT_SUCCESS(found) || !path.Length) return;
    uniqueId = id;
    nameLength = path.Length + 1u;
    if (ULONG64{kNameRecordHead} + path.Length <= r.OutputLength) {
      r.WriteOutput(kNameRecordHead, path.Buffer, path.Length);
      written += path.Length;
    }
  });
  if (NT_SUCCESS(status)) status = found;
  if (!NT_SUCCESS(status)) count = 0;
  r.WriteOutput(0, &count, sizeof(count));
  r.WriteOutput(8, &uniqueId, sizeof(uniqueId));
  r.WriteOutput(16, &nameLength, sizeof(nameLength));
  YmfsLog(3, 'D', vcb, u"Function End return value is %08X", status);
  return r.Complete(status, written);
}

NTSTATUS RwkfsrCtrlGetCartridgeSVGStatus(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  if (NTSTATUS s = RequireVolume(r); !NT_SUCCESS(s)) return s;
  if (NTSTATUS s = RequireOutput(r, sizeof(ULONG)); s != STATUS_SUCCESS) return s;
  RwkfsSharedVolumeLock lock(r);
  if (!lock.Held()) return r.CannotAcquireVcb();
  const ULONG value = r.Vcb->CartridgeSvgStatus;
  r.WriteOutput(0, &value, sizeof(value));
  return r.Complete(STATUS_SUCCESS, sizeof(value));
}

NTSTATUS RwkfsrCtrlSetCartridgeSVGStatus(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  if (NTSTATUS s = RequireVolume(r); !NT_SUCCESS(s)) return s;
  PVCB vcb = r.Vcb;
  ULONG value = 0;
  if (NTSTATUS s = r.TakeInput(&value, sizeof(value), sizeof(value)); s != STATUS_SUCCESS) return s;
  if (value > 1) {
    YmfsLog(1, 'E', vcb, u"SVGStatus=%d error. Status:0x%08X", value, STATUS_INVALID_PARAMETER);
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  RwkfsVolumeLock lock(r);
  if (!lock.Held()) return r.CannotAcquireVcb();
  vcb->CartridgeSvgStatus = static_cast<UCHAR>(value);
  NTSTATUS status = STATUS_SUCCESS;
  // On finalized media the metadata file entry is not rewritten: the cartridge memory keeps the value.
  if (vcb->MountInfo.WriteProtectReasonFlags & kWriteProtectFinalized) {
    UCHAR record[YMFS_CM_IMAGE_SIZE];
    status = RwkfsrReadAttributeForCM(IrpContext, vcb, record, sizeof(record), FALSE, TRUE);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'W', vcb, u"Failed to ReadAttribute. Status=%08X. Set WriteProtect RWKFS_WRITE_PROTECT_CM_CONDITIONS",
              status);
    } else {
      record[YMFS_CM_ATTRIBUTE_1500_VALUE + kSvgStatusInValue] = static_cast<UCHAR>(value);
      vcb->CMCache.ulCMChgInfo |= CM_CHANGE_1500;
      status = RwkfsrWriteAttributeForCM(IrpContext, vcb, record, sizeof(record), TRUE);
      if (!NT_SUCCESS(status)) {
        YmfsLog(1, 'W', vcb,
                u"Failed to WriteAttribute. Status=%08X. Set WriteProtect RWKFS_WRITE_PROTECT_CM_CONDITIONS", status);
      }
    }
    if (!NT_SUCCESS(status)) vcb->MountInfo.WriteProtectReasonFlags |= RWKFS_WRITE_PROTECT_CM_CONDITIONS;
  }
  YmfsLog(3, 'D', vcb, u"Function End return value is %08X", status);
  return r.Complete(status);
}
