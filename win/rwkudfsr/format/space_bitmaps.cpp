// The space bitmaps a rewritable volume's metadata close writes at the disc's next writable address:
// the metadata bitmap, the metadata bitmap file's entry, and the partition's unallocated space bitmap.
// Each is a fresh copy after everything written before; a failed write, flush or verify is retried one
// window further on (the failed copy stays on the disc unreferenced).
//
// The unallocated space bitmap is streamed through one 64 KiB buffer, N pieces of 32 sectors; its
// defect window and verify range cover all N pieces, and a retry gives back only the sectors this pass
// took for it.
#include <algorithm>
#include <cstring>
#include <functional>

#include "drive/drive_medium.h"
#include "format/format.h"
#include "kernel/seh.h"
#include "metadata_writer/space_bitmap.h"
#include "metadata_writer/volume_flush.h"
#include "structures/metadata_map.h"
#include "structures/udf_crc.h"
#include "support/error_log.h"
#include "volume/volume_descriptors.h"
#include "volume/volume_writers.h"

namespace {

constexpr ULONG kSector = YMFS_SECTOR_SIZE;
constexpr ULONG kRub = 32;
constexpr ULONG kRubBytes = kRub * kSector;
constexpr ULONG kHeader = 24;  // the Space Bitmap Descriptor before its bits
constexpr USHORT kSpaceBitmapTag = 264;
constexpr UCHAR kMetadataBitmapFileType = 252;
constexpr ULONG kGuardBits = 0x80000003;

KSpaceBitmap& UsbPool(PVCB Vcb) { return Vcb->SpaceBitmaps[YMFS_SPACE_BITMAP_UNALLOCATED]; }
KSpaceBitmap& MetadataPool(PVCB Vcb) { return Vcb->SpaceBitmaps[YMFS_SPACE_BITMAP_METADATA]; }

void Put32(PUCHAR p, ULONG v) { std::memcpy(p, &v, sizeof(v)); }

// A Space Bitmap Descriptor's header at Rsn.
void SpaceBitmapHeader(PVCB Vcb, PUCHAR Buffer, ULONG Rsn, ULONG Bits, ULONG Bytes) {
  Put32(Buffer + 16, Bits);
  Put32(Buffer + 20, Bytes);
  UdfFinishDescriptorTag(Buffer, kHeader, kSpaceBitmapTag, Vcb->TagSerialNumber, Rsn);
}

// The texts of one writer.
struct WriterTexts {
  PCWSTR name;
  PCWSTR changedNwa;  // (from, to, sectors[, ceil])
  PCWSTR writeFailed;
  PCWSTR syncFailed;
  PCWSTR verifyFailed;
  PCWSTR exhausted;
};

// The retried write passes of one structure at the NWA.
class BitmapWriter {
 public:
  BitmapWriter(PIRP_CONTEXT IrpContext, PVCB Vcb, const WriterTexts& Texts, ULONG Window, bool Guard)
      : irpContext_(IrpContext), vcb_(Vcb), t_(Texts), window_(Window), guard_(Guard) {}

  // Runs Body (which builds and writes the structure from First()) until a pass is written, flushed and
  // verified, at most MaxWriteMetaRetry + 1 passes; Body sets *Final for a failure no retry can mend.
  // Undo runs before each retry.
  NTSTATUS Run(const std::function<NTSTATUS(bool* Final)>& Body, const std::function<void()>& Undo = {}) {
    for (ULONG retry = 0;; ++retry) {
      retry_ = retry;
      NTSTATUS status = Place();
      if (!NT_SUCCESS(status)) return status;
      bool final = false;
      status = Body(&final);
      if (final) return status;
      if (NT_SUCCESS(status)) status = SyncAndVerify();
      if (NT_SUCCESS(status)) return status;
      if (retry >= vcb_->MaxWriteMetaRetry) {
        YmfsLog(1, 'E', vcb_, t_.exhausted, vcb_->MaxWriteMetaRetry, retry, vcb_->NWA);
        return STATUS_FILE_CORRUPT_ERROR;
      }
      if (guard_ && (vcb_->MountInfo.MountStatus & kGuardBits)) {
        YmfsLog(1, 'E', vcb_, u"Change disk system guard mode.");
        return status;
      }
      if (Undo) Undo();
      YmfsLog(1, 'W', vcb_, u"Retry Write: Vcb->NWA[0x%x] RetryCount[%d]", vcb_->NWA, retry + 1);
    }
  }
  ULONG First() const { return first_; }
  ULONG Retry() const { return retry_; }
  // Moves the NWA past Sectors; FALSE (logged) when it passes the partition's end.
  bool Advance(ULONG Sectors) {
    const auto& p = vcb_->PhysicalPartition;
    const ULONG64 next = static_cast<ULONG64>(vcb_->NWA) + Sectors;
    vcb_->NWA = next > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<ULONG>(next);
    if (!p.StartLsn || !p.LenSects || static_cast<ULONG64>(p.StartLsn) + p.LenSects > next) return true;
    YmfsLog(1, 'E', vcb_, u"NWA=0x%X over PhysicalPartition StartLsn=%X + LenSects=%X", vcb_->NWA, p.StartLsn,
            p.LenSects);
    return false;
  }
  NTSTATUS Write(PVOID Buffer, ULONG Lsn, ULONG Sectors, BOOLEAN Direct) {
    const NTSTATUS status =
        YmfsPerformDiskVerifyWrite(irpContext_, vcb_, vcb_->LastWrittenSlot, Buffer, Lsn, Sectors, kRub, TRUE, Direct);
    if (!NT_SUCCESS(status)) {
      LogWriteFailure(status, Lsn, Sectors);
      YmfsSyncDriveCache(irpContext_, vcb_, vcb_->LastWrittenSlot);
    }
    return status;
  }
  std::function<void(NTSTATUS, ULONG, ULONG)> LogWriteFailure;

 private:
  // Steps before a pass: the defect map rebuilt when due, the NWA moved past defects for the window.
  NTSTATUS Place() {
    PVCB Vcb = vcb_;
    if (Vcb->DefectMapUpdatePending) {
      YmfsLog(1, 'I', Vcb, u"Update DefectMap: Vcb->NWA[0x%x] RetryCount[%d]", Vcb->NWA, retry_);
      const NTSTATUS status = RwkfsrMakeDefectMap(irpContext_, Vcb);
      if (!NT_SUCCESS(status)) {
        YmfsLog(1, 'E', Vcb, u"Failed to make DFL with Status %08X", status);
        return status;
      }
      Vcb->DefectMapUpdatePending = 0;
    }
    const ULONG before = Vcb->NWA;
    if (!NT_SUCCESS(RwkfsrSearchDefectAndChangeNWA(irpContext_, Vcb, Vcb->NWA, window_))) {
      YmfsLog(1, 'I', Vcb, t_.changedNwa, before, Vcb->NWA, window_, window_);
    }
    first_ = Vcb->NWA;
    return STATUS_SUCCESS;
  }
  NTSTATUS SyncAndVerify() {
    PVCB Vcb = vcb_;
    NTSTATUS status = YmfsSyncDriveCache(irpContext_, Vcb, Vcb->LastWrittenSlot);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'I', Vcb, t_.syncFailed, status, retry_, first_, window_);
      return status;
    }
    if (Vcb->VerifyOnWrite) return status;
    RWKFS_BLOCK_RANGE range{static_cast<LONG>(Vcb->LastWrittenSlot), first_, window_};
    status = YmfsVerifyRange(irpContext_, Vcb, Vcb->LastWrittenSlot, &range);
    if (!NT_SUCCESS(status)) YmfsLog(1, 'I', Vcb, t_.verifyFailed, status, first_, window_, retry_, first_, window_);
    return status;
  }

  PIRP_CONTEXT irpContext_;
  PVCB vcb_;
  const WriterTexts& t_;
  ULONG window_;
  bool guard_;
  ULONG first_ = 0;
  ULONG retry_ = 0;
};

NTSTATUS Guard(PIRP_CONTEXT IrpContext, PVCB Vcb, PCWSTR NullLine) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, NullLine);
    return STATUS_INVALID_PARAMETER;
  }
  return RwkfsrCheckRewritableMedium(IrpContext, Vcb);
}

const WriterTexts kMetadataBitmapTexts{
    u"RwkfsrUpdateMetadataBitmap",
    u"Hit defect. Change NWA. From[0x%X] To[0x%X] (SectorCount[0x%x])",
    u"YmfsPerformDiskVerifyWrite %08X RetryCount=%d Lsn[0x%x] SectorCount[0x%x]",
    u"Failed to SyncDriveCache with status %08X RetryCount=%d Lsn[0x%x] SectorCount[0x%x]",
    u"Failed to VerifyRange with status %08X BlockOffset=%d,Size=%d RetryCount=%d Lsn[0x%x] SectorCount[0x%x]",
    u"RwkfsrUpdateMetadataBitmap Fail. MaxRetryCount>=%d!! RetryCount=%d Vcb->NWA[0x%x]"};
const WriterTexts kFileEntryTexts{
    u"YmfsFlushMetadataBitmapFileEntry",
    u"Hit defect. Change NWA. From[0x%X] To[0x%X] (BLOCK_SECTOR_SIZE)",
    u"Exception occured with status %08X RetryCount=%d Lsn[0x%x]",
    u"Failed to SyncDriveCache with status %08X RetryCount=%d Lsn[0x%x]",
    u"Failed to VerifyRange with status %08X BlockOffset=%d,Size=%d RetryCount=%d Lsn[0x%x]",
    u"YmfsFlushMetadataBitmapFileEntry Fail. MaxRetryCount>=%d!! RetryCount=%d Vcb->NWA[0x%x]"};
const WriterTexts kUsbTexts{
    u"RwkfsrUpdateUSB",
    u"Hit defect. Change NWA. From[0x%X] To[0x%X] (SectorCount[0x%x] -> Ceil[0x%x])",
    u"YmfsPerformDiskVerifyWrite %08X RetryCount=%d WriteLsn[0x%x]/WriteSectorCount[0x%x] Lsn[0x%x]/SectorCount[0x%x]",
    u"Failed to SyncDriveCache with status %08X RetryCount=%d Lsn[0x%x] SectorCount[0x%x]",
    u"Failed to VerifyRange with status %08X BlockOffset=%d,Size=%d RetryCount=%d Lsn[0x%x] SectorCount[0x%x]",
    u"RwkfsrUpdateUSB Fail. MaxRetryCount>=%d!! RetryCount=%d Vcb->NWA[0x%x]"};

}  // namespace

NTSTATUS RwkfsrInitUSB(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  if (!Vcb || !NT_SUCCESS(RwkfsrCheckRewritableMedium(IrpContext, Vcb))) return STATUS_UNSUCCESSFUL;
  const ULONG sectors = Vcb->PhysicalPartition.LenSects;
  Vcb->UsbLength = static_cast<ULONG>((static_cast<ULONG64>(sectors) + 7) / 8);
  NTSTATUS status = STATUS_SUCCESS;
  if (!UsbPool(Vcb).InitalizeAllUnalllocatedForUSB(Vcb->PhysicalPartition.StartLsn, YmfsRoundUp(sectors, 32))) {
    YmfsLog(1, 'E', Vcb, u"Failed initialize UsbSpacePool");
    status = STATUS_UNSUCCESSFUL;
  }
  YmfsLog(3, 'D', Vcb, u"Function End(retStatus=value is %08X", status);
  return status;
}

NTSTATUS RwkfsrUpdateMetadataBitmap(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  NTSTATUS status = Guard(IrpContext, Vcb, u"RwkfsrUpdateMetadataBitmap Vcb=NULL");
  if (!NT_SUCCESS(status)) return status;
  const ULONG bytes = (Vcb->Metadata.BitmapSize + 0x10018) & 0xFFFF0000;
  // Pooled, not a global buffer: the unallocated space bitmap of the same close may hold the global
  // buffer this one would wait for.
  KPooledBuffer buffer;
  jov::TerminationHandler release([&](bool) { buffer.Free(); });
  if (!YmfsTryAllocate(&buffer, bytes, jov::PoolTag("Mq15"))) {
    YmfsLog(1, 'E', Vcb, u"Buffer Allocation Failed[Size=%08X]", bytes);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  const ULONG sectors = bytes / kSector;
  BitmapWriter writer(IrpContext, Vcb, kMetadataBitmapTexts, sectors, true);
  writer.LogWriteFailure = [&](NTSTATUS s, ULONG lsn, ULONG count) {
    YmfsLog(1, 'I', Vcb, kMetadataBitmapTexts.writeFailed, s, writer.Retry(), lsn, count);
  };
  status = writer.Run([&](bool* Final) {
    auto* b = static_cast<PUCHAR>(buffer.Buffer);
    std::memset(b, 0, bytes);
    const ULONG rsn = YmfsGetRsnFromLsn(IrpContext, Vcb, writer.First());
    Vcb->Metadata.BitmapRsn = rsn;
    SpaceBitmapHeader(Vcb, b, rsn, Vcb->Metadata.BitmapBits, Vcb->Metadata.BitmapBytes);
    const ULONG room = bytes - kHeader;
    const ULONG synced = MetadataPool(Vcb).Sync(room, b + kHeader);
    if (synced == 0 || synced > room) {
      YmfsLog(1, 'E', Vcb, u"Failed to get Metadata Bitmap Extent Image.[SyncSize=%08X][RemainBuffSize=%08X][BmpBufferSize=%08X]",
              synced, room, bytes);
      *Final = true;
      return STATUS_DISK_CORRUPT_ERROR;
    }
    // The header's CRC covers its own 8 bytes only: the bits after it do not change it.
    if (!writer.Advance(sectors)) {
      *Final = true;
      return STATUS_UNSUCCESSFUL;
    }
    return writer.Write(b, writer.First(), sectors, TRUE);
  });
  YmfsLog(3, 'D', Vcb, u"Function End %08X", status);
  return status;
}

NTSTATUS YmfsFlushMetadataBitmapFileEntry(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  NTSTATUS status = Guard(IrpContext, Vcb, u"YmfsFlushMetadataBitmapFileEntry Vcb=NULL");
  if (!NT_SUCCESS(status)) return status;
  KPooledBuffer buffer;
  jov::TerminationHandler release([&](bool) { buffer.Free(); });
  if (!YmfsTryAllocate(&buffer, kRubBytes, jov::PoolTag("Mq23"))) {
    YmfsLog(1, 'E', Vcb, u"Buffer Allocation Failed[Size=%08X]", kRubBytes);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  BitmapWriter writer(IrpContext, Vcb, kFileEntryTexts, kRub, true);
  writer.LogWriteFailure = [&](NTSTATUS s, ULONG lsn, ULONG) {
    YmfsLog(1, 'I', Vcb, kFileEntryTexts.writeFailed, s, writer.Retry(), lsn);
  };
  ULONG entryRsn = 0;
  status = jov::SehTry(
      [&] {
        return writer.Run([&](bool* Final) {
          auto* b = static_cast<PUCHAR>(buffer.Buffer);
          std::memset(b, 0, kRubBytes);
          const ULONG rsn = YmfsGetRsnFromLsn(IrpContext, Vcb, writer.First());
          auto* efe = reinterpret_cast<UdfExtendedFileEntry*>(b);
          const ULONG length = Vcb->Metadata.BitmapBytes + kHeader;
          efe->StrategyType = 4;
          efe->MaximumNumberOfEntries = 1;
          efe->FileType = kMetadataBitmapFileType;
          efe->Uid = efe->Gid = 0xFFFFFFFF;
          efe->Permissions = 0x7FFF;
          efe->InformationLength = efe->ObjectSize = length;
          efe->LogicalBlocksRecorded = (static_cast<ULONG64>(length) + kSector - 1) / kSector;
          LARGE_INTEGER now;
          KeQuerySystemTime(&now);
          UdfTimestamp stamp;
          YmfsNtTimeToUdfTimestamp(Vcb->FormatTypeAndZone, &now.QuadPart, &stamp);
          efe->AccessTime = efe->ModificationTime = efe->CreationTime = efe->AttributeTime = stamp;
          efe->Checkpoint = 1;
          std::memcpy(efe->ImplementationIdentifier, Vcb->ImplementationIdentifier,
                      sizeof(efe->ImplementationIdentifier));
          efe->LengthOfAllocationDescriptors = sizeof(UdfShortAd);
          const UdfShortAd ad{length, Vcb->Metadata.BitmapRsn};
          std::memcpy(b + sizeof(UdfExtendedFileEntry), &ad, sizeof(ad));
          UdfFinishDescriptorTag(b, sizeof(UdfExtendedFileEntry) + sizeof(ad), UDF_TAG_EFE, Vcb->TagSerialNumber,
                                 rsn);
          if (!writer.Advance(kRub)) {
            *Final = true;
            return STATUS_UNSUCCESSFUL;
          }
          entryRsn = rsn;
          return writer.Write(b, writer.First(), kRub, FALSE);
        });
      },
      [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; },
      [&](NTSTATUS code) {
        YmfsLog(1, 'E', Vcb, u"YmfsFlushMetadataBitmapFileEntry EXCEPTION %x", code);
        return code;
      });
  if (NT_SUCCESS(status)) Vcb->Metadata.BitmapFeRsn = entryRsn;
  YmfsLog(3, 'D', Vcb, u"Function End %08X", status);
  return status;
}

NTSTATUS RwkfsrUpdateUSB(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  NTSTATUS status = Guard(IrpContext, Vcb, u"RwkfsrUpdateUSB Vcb=NULL");
  if (!NT_SUCCESS(status)) return status;
  const ULONG usbBytes = Vcb->UsbLength;
  const ULONG imageBytes = (usbBytes + 0x818) & 0xFFFFF800;
  const ULONG pieces = static_cast<ULONG>((static_cast<ULONG64>(usbBytes) + kHeader + kRubBytes - 1) / kRubBytes);
  // The whole image, header included, N pieces of one block each.
  const ULONG window = pieces * kRub;
  KPooledBuffer buffer;
  jov::TerminationHandler release([&](bool) { buffer.Free(); });
  if (!YmfsTryAllocate(&buffer, kRubBytes, jov::PoolTag("Mq23"))) {
    YmfsLog(1, 'E', Vcb, u"Buffer Allocation Failed[Size=%08X]", imageBytes);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  KSpaceBitmap& pool = UsbPool(Vcb);
  const ULONG ownSectors = (usbBytes + kSector - 1) / kSector;
  // The sectors this pass took for the bitmap; a retry gives back these and no others.
  SpaceRange taken{0, 0};
  BitmapWriter writer(IrpContext, Vcb, kUsbTexts, window, false);
  ULONG pieceLsn = 0;
  writer.LogWriteFailure = [&](NTSTATUS s, ULONG lsn, ULONG count) {
    YmfsLog(1, 'I', Vcb, kUsbTexts.writeFailed, s, writer.Retry(), lsn, count, writer.First(), window);
  };
  auto undo = [&] {
    if (!taken.LenSects) return;
    if (!pool.PoolSpace(taken, TRUE)) {
      YmfsLog(1, 'I', Vcb, u"Failed PoolSpace6 Lsn=%d LenSects=%d Vcb->NWA[0x%x]", taken.Lsn, taken.LenSects, Vcb->NWA);
    }
    taken = {0, 0};
  };
  status = writer.Run(
      [&](bool* Final) {
        const ULONG rsn = YmfsGetRsnFromLsn(IrpContext, Vcb, writer.First());
        Vcb->UsbLocation = rsn;
        const SpaceRange own{Vcb->PhysicalPartition.StartLsn + rsn, ownSectors};
        // Only sectors still free become this pass's own.
        if (pool.PopSpace(own, FALSE)) {
          taken = own;
        } else {
          YmfsLog(1, 'I', Vcb, u"Failed PopSpace6 Lsn=%d LenSects=%d", own.Lsn, own.LenSects);
        }
        auto* b = static_cast<PUCHAR>(buffer.Buffer);
        const ULONG bits = Vcb->PhysicalPartition.LenSects;
        const ULONG slot = std::min<ULONG>(Vcb->SlotNumber + 1, std::size(Vcb->FreeSpaceTable) - 1);
        Vcb->FreeSpaceTable[slot] = pool.GetFreeCount(FALSE) + bits - YmfsRoundUp(bits, 32);
        ULONG offset = 0;
        for (ULONG i = 0; i < pieces; ++i) {
          std::memset(b, 0, kRubBytes);
          ULONG at = 0;
          ULONG asked;
          if (i == 0) {
            SpaceBitmapHeader(Vcb, b, rsn, bits, usbBytes);
            at = kHeader;
            asked = std::min<ULONG>(kRubBytes - kHeader, imageBytes - kHeader);
          } else {
            asked = std::min<ULONG>(kRubBytes, imageBytes - kHeader - offset);
          }
          const ULONG exported = asked ? pool.ExportBytes(offset, asked, b + at) : 0;
          if (exported == 0 || exported > asked) {
            YmfsLog(1, 'I', Vcb,
                    u"Failed to get USB Image. SyncSize[0x%X] ReadBitmapOffset[0x%X] ReadBitmapSize[0x%X] "
                    u"[RemainBuffSize=%08X][BmpBufferSize=%08X] RetryCount=%d",
                    exported, offset, asked, kRubBytes - at, imageBytes, writer.Retry());
            return STATUS_DISK_CORRUPT_ERROR;
          }
          offset += exported;
          pieceLsn = writer.First() + kRub * i;
          if (!writer.Advance(kRub)) {
            *Final = true;
            return STATUS_UNSUCCESSFUL;
          }
          const NTSTATUS written = writer.Write(b, pieceLsn, kRub, FALSE);
          if (!NT_SUCCESS(written)) return written;
        }
        return STATUS_SUCCESS;
      },
      undo);
  YmfsLog(3, 'D', Vcb, u"Function End %08X", status);
  return status;
}
