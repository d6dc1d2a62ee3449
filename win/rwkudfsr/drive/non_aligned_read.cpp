// Non-aligned and embedded-data reads of synchronous requests. The drive moves whole sectors: the
// sectors that hold the start and the end of a non-aligned range are read into a bounce buffer and the
// wanted bytes copied out; the aligned middle goes through YmfsNonCachedIo with a partial MDL over the
// caller's buffer. A file whose data is embedded in its file entry is read by reading that entry.
//
// The file entry lies on the last written disc, where the metadata is, whatever disc the drive holds;
// its size and the offset of its embedded data come from the medium, so the bytes copied are held
// within the entry before they are copied.
#include <algorithm>

#include "drive/non_cached_io.h"
#include "support/driver_pool.h"
#include "support/error_log.h"
#include "kernel/seh.h"
#include "structures/metadata_map.h"
#include "structures/ymfs_procs.h"

namespace {

constexpr ULONG kBounceTag = jov::PoolTag("MqRB");
constexpr ULONG kSectorSize = 2048;
constexpr ULONG kPage = 4096;
// A file entry with embedded data occupies one block; a larger size on the medium is damage.
constexpr ULONG kMaxEmbeddedEntrySize = 65536;

[[noreturn]] void Raise(PIRP_CONTEXT IrpContext, PVCB Vcb, NTSTATUS Status) {
  YmfsLog(1, 'E', Vcb, u"Exception occured with status %08X", Status);
  YmfsRaiseStatus(IrpContext, Status);
}

// A bounce buffer freed on every exit.
class Bounce {
 public:
  explicit Bounce(SIZE_T size)
      : buffer_(static_cast<PUCHAR>(YmfsRtlAllocatePoolWithTag(YMFS_POOL_NONPAGED_CACHE_ALIGNED, size, kBounceTag))) {}
  ~Bounce() { MyFreePoolWithTag(buffer_, kBounceTag); }
  Bounce(const Bounce&) = delete;
  Bounce& operator=(const Bounce&) = delete;
  PUCHAR get() const { return buffer_; }

 private:
  PUCHAR buffer_;
};

bool Failed(PIRP Irp, PVCB Vcb) {
  if (NT_SUCCESS(Irp->IoStatus.Status)) return false;
  YmfsLog(3, 'D', Vcb, u"try_return go to try_exit.");
  return true;
}

// The end of a read that finished without an exception.
void Finish(PIRP Irp, ULONG Total) {
  if (Irp->IoStatus.Status < 0) return;
  Irp->IoStatus.Information = Total;
  if (Irp->MdlAddress) KeFlushIoBuffers(Irp->MdlAddress, TRUE, FALSE);
}

// The aligned middle: YmfsNonCachedIo over a partial MDL of the caller's buffer, the IRP's own MDL and
// user buffer restored afterwards, also when the transfer raised.
void ReadMiddle(PIRP_CONTEXT IrpContext, PIRP Irp, PFCB Fcb, LONGLONG StartingOffset, ULONG ByteCount,
                ULONG BufferOffset) {
  PMDL kept = Irp->MdlAddress;
  PVOID keptUserBuffer = Irp->UserBuffer;
  Irp->MdlAddress = nullptr;
  PVOID address = static_cast<PUCHAR>(MmGetMdlVirtualAddress(kept)) + BufferOffset;
  PMDL partial = IoAllocateMdl(address, ByteCount, FALSE, FALSE, Irp);
  if (!partial) {
    Irp->MdlAddress = kept;
    Irp->UserBuffer = keptUserBuffer;
    Raise(IrpContext, Fcb->Vcb, STATUS_INSUFFICIENT_RESOURCES);
  }
  IoBuildPartialMdl(kept, partial, address, ByteCount);
  Irp->UserBuffer = address;
  jov::TerminationHandler restore([&] {
    IoFreeMdl(partial);
    Irp->MdlAddress = kept;
    Irp->UserBuffer = keptUserBuffer;
  });
  YmfsNonCachedIo(IrpContext, Irp, Fcb, StartingOffset, ByteCount);
}

}  // namespace

void YmfsNonCachedNonAlignedRead(PIRP_CONTEXT IrpContext, PIRP Irp, PFCB Fcb, LONGLONG StartingOffset,
                                 ULONG ByteCount) {
  PVCB vcb = Fcb->Vcb;
  const LONGLONG requestStart = StartingOffset;
  const ULONG total = ByteCount;
  YmfsLockUserBuffer(IrpContext, Irp, IoWriteAccess, ByteCount);
  const PUCHAR user = static_cast<PUCHAR>(YmfsMapUserBuffer(IrpContext, Irp));
  Bounce bounce(kPage);

  {
    YmfsIoRunList runs(IrpContext, Fcb, StartingOffset, ByteCount);
    const IO_RUN& first = runs.Runs[0];
    const IO_RUN& last = runs.Runs[runs.Count - 1];
    const ULONG lastSlot = runs.Slots[runs.Count - 1];

    if (StartingOffset & 0xFFFF) {
      const ULONG within = static_cast<ULONG>(StartingOffset % kSectorSize);
      YmfsSingleNonAlignedSync(IrpContext, vcb, Fcb, bounce.get(), first.Lbo - first.Lbo % kSectorSize, kSectorSize,
                               Irp, runs.Slots[0]);
      if (Failed(Irp, vcb)) return;
      const ULONG n = std::min(kSectorSize - within, ByteCount);
      RtlCopyMemory(user, bounce.get() + within, n);
      StartingOffset += n;
      ByteCount -= n;
      if (ByteCount == 0) return Finish(Irp, total);
    }

    if (const ULONG tail = ByteCount % kSectorSize) {
      const LONGLONG diskEnd = last.Lbo + last.ByteCount;
      const LONGLONG fileEnd = last.Vbo + last.ByteCount;
      YmfsSingleNonAlignedSync(IrpContext, vcb, Fcb, bounce.get(), diskEnd - diskEnd % kSectorSize, kSectorSize, Irp,
                               lastSlot);
      if (Failed(Irp, vcb)) return;
      RtlCopyMemory(user + (fileEnd - fileEnd % kSectorSize - requestStart), bounce.get(), tail);
      ByteCount -= tail;
      if (ByteCount == 0) return Finish(Irp, total);
    }
  }

  ReadMiddle(IrpContext, Irp, Fcb, StartingOffset, ByteCount, static_cast<ULONG>(StartingOffset - requestStart));
  Finish(Irp, total);
}

void YmfsSingleNonAlignedSync(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Fcb, PVOID Buffer, LONGLONG DiskOffset,
                              ULONG ByteCount, PIRP Irp, ULONG IssueSlotNumber) {
  YmfsNonCachedWriteGate(IrpContext, Vcb);
  YmfsCheckWriteRun(IrpContext, Vcb, DiskOffset, IssueSlotNumber);
  YmfsReadStrideBeforeSlotChange(IrpContext, Irp, Vcb, IssueSlotNumber, -1);

  PMDL kept = Irp->MdlAddress;
  Irp->MdlAddress = nullptr;
  PMDL mdl = IoAllocateMdl(Buffer, ByteCount, FALSE, FALSE, Irp);
  if (!mdl) {
    Irp->MdlAddress = kept;
    Raise(IrpContext, Vcb, STATUS_INSUFFICIENT_RESOURCES);
  }
  bool locked = false;
  jov::TerminationHandler restore([&](bool abnormal) {
    if (abnormal) YmfsLog(3, 'D', Vcb, u"Detect AbnormalTermination");
    if (locked) MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    Irp->MdlAddress = kept;
  });
  MmProbeAndLockPages(mdl, KernelMode, IoWriteAccess);
  locked = true;

  PIO_CONTEXT context = static_cast<PIO_CONTEXT>(IrpContext->IoContext);
  context->Vcb = Vcb;
  IoSetCompletionRoutine(Irp, YmfsSingleSyncCompletionRoutine, context, TRUE, TRUE, TRUE);
  YmfsSetDriveStackLocation(IrpContext, Vcb, Irp, DiskOffset, ByteCount, false);
  const bool read = IrpContext->MajorFunction == IRP_MJ_READ;
  if (read && YmfsIsUnrecordedRun(DiskOffset)) RtlZeroMemory(Buffer, ByteCount);
  Vcb->LastReadOffset = DiskOffset;
  Vcb->LastReadLength = ByteCount;

  YMFS_RECOVERY_READ recovery{};
  const ULONG kind = YmfsChooseTransferKind(Vcb, Fcb, Irp, Buffer, DiskOffset, ByteCount, IssueSlotNumber, &recovery);
  YmfsLowLevelReadWrite(IrpContext, Vcb->TargetDeviceObject, Irp, Vcb, nullptr, kind,
                        read ? IssueSlotNumber : LAST_WRITTEN_SLOT, &recovery);
  YmfsWaitSync(IrpContext);
}

void YmfsNonCachedInlineExtRead(PIRP_CONTEXT IrpContext, PIRP Irp, PFCB Fcb, LONGLONG StartingOffset,
                                ULONG ByteCount) {
  PVCB vcb = Fcb->Vcb;
  YmfsLockUserBuffer(IrpContext, Irp, IoWriteAccess, ByteCount);
  const PUCHAR user = static_cast<PUCHAR>(YmfsMapUserBuffer(IrpContext, Irp));
  // The embedded bytes asked for must lie inside the entry as the medium describes it.
  const ULONG entrySize = Fcb->FeSize;
  const LONGLONG from = static_cast<LONGLONG>(Fcb->AdsOffset) + StartingOffset;
  if (entrySize == 0 || entrySize > kMaxEmbeddedEntrySize || StartingOffset < 0 ||
      from + ByteCount > static_cast<LONGLONG>(entrySize)) {
    YmfsLog(1, 'E', vcb, u"Embedded data outside the file entry. FeSize=%d AdsOffset=%d Offset=%I64d Length=%d",
            entrySize, Fcb->AdsOffset, StartingOffset, ByteCount);
    YmfsPopUpFileCorrupt(IrpContext, Fcb);
    Raise(IrpContext, vcb, STATUS_FILE_CORRUPT_ERROR);
  }
  Bounce entry((entrySize + kPage - 1) / kPage * kPage);
  const ULONG lsn = YmfsGetLsnFromMetadataRsn(IrpContext, vcb, Fcb->FeRsn, FALSE);
  const ULONG sectors = (entrySize + kSectorSize - 1) / kSectorSize;
  YmfsSingleNonAlignedSync(IrpContext, vcb, Fcb, entry.get(), static_cast<LONGLONG>(lsn) * kSectorSize,
                           sectors * kSectorSize, Irp, vcb->LastWrittenSlot);
  if (Failed(Irp, vcb)) return;
  RtlCopyMemory(user, entry.get() + from, ByteCount);
  Finish(Irp, ByteCount);
}
