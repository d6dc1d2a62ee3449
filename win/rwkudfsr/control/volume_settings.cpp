// Requests that act on the volume's drive: the writer's flush of the drive's write cache after it wrote
// a range, and the writing of one cartridge-memory attribute.
//
// The attribute record is copied once; its value must lie inside what the caller gave. An attribute the
// volume also keeps in its cartridge-memory cache (the barcode) is refreshed there once the drive took
// it, so a later write of that group from the cache cannot put the old value back.
#include <algorithm>
#include <cstring>
#include <vector>

#include "control/fsctl.h"
#include "control/write_statistics.h"
#include "control/writer_requests.h"
#include "drive/cartridge_memory.h"
#include "drive/drive_medium.h"
#include "support/error_log.h"

namespace {

constexpr ULONG kDiscInDrive = 99;
constexpr ULONG kAttributeHead = 8;  // AttributeId, Format, reserved, AttrValueLen
constexpr USHORT kBarcode = 0x0806;
constexpr ULONG kBarcodeCacheValue = 255 + 5;  // its value in the cache image, behind the attribute header
constexpr ULONG kBarcodeLength = 32;
constexpr ULONG kLargestRecord = 553;

// The largest input (head included) of a writable attribute, or 0 for one that may not be written.
ULONG LargestInput(USHORT Id) {
  if (Id == kBarcode) return 40;
  if (Id == 0x1505) return 264;
  if (Id >= 0x1580 && Id <= 0x15FF) return 553;
  return 0;
}

void PutBe16(PUCHAR p, ULONG v) {
  p[0] = static_cast<UCHAR>(v >> 8);
  p[1] = static_cast<UCHAR>(v);
}
void PutBe32(PUCHAR p, ULONG v) {
  PutBe16(p, v >> 16);
  PutBe16(p + 2, v);
}

void RefreshCachedBarcode(PVCB Vcb, const UCHAR* Value, ULONG Length) {
  KeWaitForSingleObject(&Vcb->CMCacheMutex, Executive, KernelMode, FALSE, nullptr);
  PUCHAR cached = Vcb->CMCache.Image + kBarcodeCacheValue;
  std::memset(cached, 0, kBarcodeLength);
  std::memcpy(cached, Value, std::min(Length, kBarcodeLength));
  KeReleaseMutex(&Vcb->CMCacheMutex, FALSE);
}

}  // namespace

NTSTATUS YmfsCtrlSyncDriveCache(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  if (r.TypeOfOpen != UserVolumeOpen || !r.Vcb) {
    YmfsLog(1, 'E', r.Vcb, u"Function returns error.  Value is %08X", STATUS_INVALID_PARAMETER);
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  PVCB vcb = r.Vcb;
  if (!YmfsCallerIsPrivilegedWriter(vcb)) {
    YmfsLog(2, 'D', vcb, u"[%wc:UniqueID %08X] SyncDriveCache error. Not in privileged mode(%08X).", vcb->DosName,
            vcb->UniqueID, vcb->VcbState);
    return r.Complete(STATUS_ACCESS_DENIED);
  }
  YmfsWriteStatisticsSyncStart(vcb);
  const NTSTATUS status = YmfsSyncDriveCache(IrpContext, vcb, kDiscInDrive);
  YmfsWriteStatisticsSyncEnd(vcb);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'I', vcb, u"[%wc:UniqueID %08X] SyncDriveCache error: send CMD (%08X).", vcb->DosName, vcb->UniqueID,
            status);
  }
  return r.Complete(status);
}

NTSTATUS RwkfsrWriteAttribute(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  if (r.TypeOfOpen != UserVolumeOpen || !r.Vcb) {
    YmfsLog(1, 'E', r.Vcb, u"TypeOfOpen[0x%x] error.", r.TypeOfOpen);
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  PVCB vcb = r.Vcb;
  if (r.InputLength < kAttributeHead) {
    YmfsLog(1, 'E', vcb, u"InputBufferLength[0x%x] error", r.InputLength);
    return r.Complete(STATUS_BUFFER_TOO_SMALL);
  }
  if (!r.Input) {
    YmfsLog(1, 'E', vcb, u"InputBuffer is NULL");
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  // The record, copied once (no writable attribute is longer than kLargestRecord): every check and the
  // value use this copy.
  std::vector<UCHAR> record(std::min(r.InputLength, kLargestRecord));
  r.CopyInput(record.data(), static_cast<ULONG>(record.size()));
  USHORT id;
  std::memcpy(&id, record.data(), sizeof(id));
  const ULONG largest = LargestInput(id);
  if (!largest) {
    YmfsLog(1, 'E', vcb, u"AttrID[0x%x]: STATUS_INVALID_PARAMETER", id);
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  if (r.InputLength > largest) {
    YmfsLog(1, 'E', vcb, u"AttrID[0x%x]: OutputBufferLen[0x%x] error (ulChkLen[0x%x])", id, r.InputLength, largest);
    return r.Complete(STATUS_BUFFER_OVERFLOW);
  }
  const UCHAR format = record[2];
  ULONG valueLength;
  std::memcpy(&valueLength, record.data() + 4, sizeof(valueLength));
  if (valueLength > r.InputLength - kAttributeHead) {
    YmfsLog(1, 'E', vcb, u"AttrID[0x%x]: value length[0x%x] past the input", id, valueLength);
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  const ULONG listSize = (valueLength + 12) & ~3u;
  std::vector<UCHAR> list(listSize, 0);
  PutBe32(list.data(), listSize - 4);
  PutBe16(list.data() + 4, id);
  list[6] = format;
  PutBe16(list.data() + 7, valueLength & 0xFFFF);
  std::memcpy(list.data() + 9, record.data() + kAttributeHead, valueLength);
  const NTSTATUS status = RwkfsrPerformWriteAttribute(vcb, IrpContext, list.data(), listSize);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', vcb, u"AttrID[0x%x]: Failed YmfsPerformScsiCmd(WRITE_ATTRIBUTE) Status %08X", id, status);
  } else if (id == kBarcode) {
    RefreshCachedBarcode(vcb, record.data() + kAttributeHead, valueLength);
  }
  return r.Complete(status);
}
