// The hash of a file's contents, kept in its Fcb's hash list and written into its extended file entry
// as the product's implementation-use attribute at the next metadata flush.
//
// The caller's record is copied once; its length field is checked against the copy and the hash taken
// from the copy, so a caller that changes its buffer meanwhile cannot make the driver read past it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "control/writer_requests.h"
#include "structures/file_alloc.h"
#include "structures/file_entry.h"
#include "structures/metadata_map.h"
#include "support/driver_pool.h"
#include "support/error_log.h"
#include "support/klist.h"

namespace {

constexpr ULONG kHashRecordHead = 8;  // HashType, HashLength, reserved
constexpr ULONG kMinAddInput = kHashRecordHead + 1;
constexpr ULONG kMaxHashLength = 0xFFFF;
constexpr ULONG kEaHeaderSize = 24;  // the extended attribute header descriptor
constexpr ULONG kEntryRoom = 2048;   // the logical block the (E)FE lives in
constexpr ULONG kEntryFixedPart = 256;
constexpr ULONG kHashEntryTag = jov::PoolTag("Mq46");
constexpr ULONG kNewPlace = 0xFFFFFFFF;
constexpr ULONG kParentChanged = FCB_STATE_CHILD_DELETE_PENDING;  // the parent's entries are written again
constexpr ULONG kHashAdded = 0x26000000;
constexpr ULONG kEntryRewritten = FCB_STATE_ENTRY_CHANGED | FCB_STATE_EXTENTS_CHANGED;

ULONG AttributeLength(ULONG HashLength) { return (HashLength + 59) & ~3u; }

ULONG AttributesOf(PFCB Fcb) {
  ULONG sum = 0;
  for (PLIST_ENTRY l = Fcb->HashEaList.Flink; l != &Fcb->HashEaList; l = l->Flink) {
    sum += AttributeLength(CONTAINING_RECORD(l, FILE_HASH_ENTRY, Links)->HashLength);
  }
  return sum;
}

// The volume and the file, held exclusively in that order, given back in the opposite order.
class HashChange {
 public:
  explicit HashChange(RwkfsControlRequest& r) : r_(r) {}
  ~HashChange() {
    if (fcbHeld_) ExReleaseResourceLite(r_.Fcb->Header.Resource);
    if (vcbHeld_) ExReleaseResourceLite(&r_.Vcb->VcbResource);
  }
  HashChange(const HashChange&) = delete;
  HashChange& operator=(const HashChange&) = delete;

  // The checks both requests share, in their order; the input copied into *Input (at most MaxInput
  // bytes). STATUS_SUCCESS, or the refusal (completed).
  NTSTATUS Start(ULONG MinInput, ULONG MaxInput, std::vector<UCHAR>* Input) {
    if (r_.TypeOfOpen != UserFileOpen) {
      YmfsLog(1, 'E', r_.Vcb, u"Function returns error.  Value is %08X, TypeOfOpen=%d", STATUS_INVALID_PARAMETER,
              r_.TypeOfOpen);
      return r_.Complete(STATUS_INVALID_PARAMETER);
    }
    PVCB vcb = r_.Vcb;
    PFCB fcb = r_.Fcb;
    if (!vcb || !fcb) {
      YmfsLog(1, 'E', vcb, u"Vcb or FcbOrDcb is NULL");
      return r_.Complete(STATUS_INVALID_PARAMETER);
    }
    if (vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW) {
      YmfsLog(1, 'E', vcb, u"[%wc:UniqueID %08X] The volume is mounted raw.", vcb->DosName, vcb->UniqueID);
      return r_.Complete(STATUS_INVALID_PARAMETER);
    }
    if (vcb->MountInfo.WriteProtectReasonFlags) {
      YmfsLog(1, 'E', vcb, u"write protected=0x%08X", vcb->MountInfo.WriteProtectReasonFlags);
      return r_.Complete(STATUS_UNSUCCESSFUL);
    }
    if (fcb->FileTypes != 5 && fcb->FileTypes != YMFS_FILE_TYPE_NO_EXECUTE) {
      YmfsLog(1, 'E', vcb, u"File Types Error. FcbOrDcb->FileTypes=0x%08X", fcb->FileTypes);
      return r_.Complete(STATUS_INVALID_PARAMETER);
    }
    if (r_.InputLength < MinInput) {
      YmfsLog(1, 'E', vcb, u"minimum length on the input buffers error. input=%lu, min=%llu", r_.InputLength,
              ULONG64{MinInput});
      return r_.Complete(STATUS_BUFFER_TOO_SMALL);
    }
    if (!r_.Input) {
      YmfsLog(1, 'E', vcb, u"InputBuffer is NULL");
      return r_.Complete(STATUS_INVALID_PARAMETER);
    }
    Input->resize(std::min(r_.InputLength, MaxInput));
    r_.CopyInput(Input->data(), static_cast<ULONG>(Input->size()));
    vcbHeld_ = YmfsAcquireExclusiveVcb(r_.IrpContext, vcb);
    if (!vcbHeld_) {
      YmfsLog(1, 'E', vcb, u"Cannot acquire Vcb. %08X", STATUS_UNSUCCESSFUL);
      return r_.Complete(STATUS_UNSUCCESSFUL);
    }
    fcbHeld_ = YmfsAcquireExclusiveFcb(r_.IrpContext, fcb);
    if (!fcbHeld_) {
      YmfsLog(1, 'E', vcb, u"Cannot acquire Fcb. %08X", STATUS_UNSUCCESSFUL);
      return r_.Complete(STATUS_UNSUCCESSFUL);
    }
    return STATUS_SUCCESS;
  }

 private:
  RwkfsControlRequest& r_;
  bool vcbHeld_ = false;
  bool fcbHeld_ = false;
};

// The file's entry and its ancestors are to be written again; the volume's cleaner starts its period
// anew.
void MarkChanged(PIRP_CONTEXT IrpContext, PFCB Fcb, ULONG State) {
  Fcb->FcbState |= State;
  YmfsMarkCollateralFcbDirty_Real(IrpContext, Fcb);
  Fcb->Vcb->CleanDue = FALSE;
}

}  // namespace

NTSTATUS YmfsCtrlAddFileHashInfo(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  HashChange change(r);
  std::vector<UCHAR> input;
  if (NTSTATUS s = change.Start(kMinAddInput, kHashRecordHead + kMaxHashLength, &input); s != STATUS_SUCCESS) {
    return s;
  }
  PFCB fcb = r.Fcb;
  USHORT type = 0, length = 0;
  std::memcpy(&type, input.data(), 2);
  std::memcpy(&length, input.data() + 2, 2);
  if (length > input.size() - kHashRecordHead) {
    YmfsLog(1, 'E', r.Vcb, u"Invalid RWKFS_FILE_HASH_INFO.HashLength =%d.", length);
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  if (!IsListEmpty(&fcb->HashEaList)) {
    YmfsLog(1, 'E', r.Vcb, u"Hash has already been registered.");
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  const ULONG size = AttributesOf(fcb) + AttributeLength(length);
  if (size + kEntryFixedPart > kEntryRoom) {
    YmfsLog(1, 'E', r.Vcb, u"Can not add File Hash Info. FE/EFE Logical size over. size=%d", size + kEntryFixedPart);
    return r.Complete(STATUS_UNSUCCESSFUL);
  }
  auto entry = static_cast<PFILE_HASH_ENTRY>(
      YmfsRtlAllocatePoolWithTag(YMFS_POOL_NONPAGED, FILE_HASH_ENTRY_HEADER + length + 8, kHashEntryTag));
  std::memset(entry, 0, FILE_HASH_ENTRY_HEADER + length + 8);
  entry->HashType = type;
  entry->HashLength = length;
  std::memcpy(entry->Hash, input.data() + kHashRecordHead, length);
  KList list(&fcb->HashEaList, offsetof(FILE_HASH_ENTRY, Links), TRUE);
  list.AddTail(entry);

  fcb->AdsOffset = static_cast<USHORT>(fcb->AdsOffset + size + kEaHeaderSize);
  fcb->FeRsn = kNewPlace;
  if (fcb->ParentDcb) fcb->ParentDcb->FcbState |= kParentChanged;
  if (fcb->FcbState & FCB_STATE_HAS_STREAMS) {
    if (!IsListEmpty(&fcb->StreamEntryList)) {
      fcb->StreamDirIcbLbn = kNewPlace;
      fcb->StreamDirState |= kEntryRewritten;
    }
    if (fcb->StreamDcb) {
      fcb->StreamDcb->FeRsn = kNewPlace;
      fcb->StreamDcb->FcbState |= kEntryRewritten;
    }
  }
  MarkChanged(IrpContext, fcb, kHashAdded);
  return r.Complete(STATUS_SUCCESS);
}

NTSTATUS YmfsCtrlRemoveFileHashInfo(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  HashChange change(r);
  std::vector<UCHAR> input;
  if (NTSTATUS s = change.Start(sizeof(USHORT), sizeof(USHORT), &input); s != STATUS_SUCCESS) return s;
  PFCB fcb = r.Fcb;
  USHORT index = 0;
  std::memcpy(&index, input.data(), sizeof(index));
  PLIST_ENTRY link = fcb->HashEaList.Flink;
  for (USHORT i = 0; link != &fcb->HashEaList && i < index; ++i) link = link->Flink;
  if (link == &fcb->HashEaList) {
    YmfsLog(1, 'E', r.Vcb, u"Invalid Hash List Index=%d.", index);
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  const ULONG size = AttributesOf(fcb);
  fcb->AdsOffset = static_cast<USHORT>(fcb->AdsOffset - size - kEaHeaderSize);
  RemoveEntryList(link);
  MyFreePoolWithTag(CONTAINING_RECORD(link, FILE_HASH_ENTRY, Links), kHashEntryTag);
  MarkChanged(IrpContext, fcb, kEntryRewritten);
  return r.Complete(STATUS_SUCCESS);
}
