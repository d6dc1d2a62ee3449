// The medium-kind guards of the format and the move of a rewritable disc's next writable address past
// the defective recording unit blocks of its defect map (built by defect_map.cpp). The search runs under
// the defect map's mutex, so that it never reads a map being rebuilt.
#include "format/format.h"
#include "support/error_log.h"

BOOLEAN YmfsIsWriteOnceMedium(UCHAR MediumType) {
  switch (MediumType) {
    case 0xE1: case 0xE3: case 0xE7: case 0xF1: case 0xF2:
      return TRUE;
    default:
      return FALSE;
  }
}

BOOLEAN YmfsIsRewritableMedium(UCHAR MediumType) {
  switch (MediumType) {
    case 0x53: case 0x57: case 0xC3: case 0xE2: case 0xE4: case 0xE6:
      return TRUE;
    default:
      return FALSE;
  }
}

namespace {
NTSTATUS RefuseMedium(PIRP_CONTEXT IrpContext, PVCB Vcb, PCWSTR Line) {
  YmfsLog(1, 'E', Vcb, Line, Vcb->MountInfo.MediumType);
  RwkfsrMarkVolumeRawWith(Vcb, RWKFS_MOUNT_STATUS_BAD_FILE_ENTRY, RWKFS_WRITE_PROTECT_FILE_STRUCTURE);
  RwkfsrLogAlarmAndAllowRemoval(IrpContext, Vcb);
  return STATUS_UNRECOGNIZED_VOLUME;
}
}  // namespace

NTSTATUS RwkfsrCheckWriteOnceMedium(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  if (YmfsIsWriteOnceMedium(Vcb->MountInfo.MediumType)) return STATUS_SUCCESS;
  return RefuseMedium(IrpContext, Vcb, u"Not WO Medium.  MediumType is %08X");
}

NTSTATUS RwkfsrCheckRewritableMedium(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  if (YmfsIsRewritableMedium(Vcb->MountInfo.MediumType)) return STATUS_SUCCESS;
  return RefuseMedium(IrpContext, Vcb, u"Not RE Medium.  MediumType is %08X");
}

NTSTATUS RwkfsrSearchDefectAndChangeNWA(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG StartLsn, ULONG SectorCount) {
  const NTSTATUS guard = RwkfsrCheckRewritableMedium(IrpContext, Vcb);
  if (!NT_SUCCESS(guard)) return guard;
  YmfsDflLock lock(Vcb);
  // A map that is due is rebuilt first (its failure raises, as the rebuild's own callers see it).
  if (Vcb->DefectMapUpdatePending) {
    YmfsLog(1, 'I', Vcb, u"Update DefectMap before the search: Vcb->NWA[0x%x]", Vcb->NWA);
    RwkfsrMakeDefectMap(IrpContext, Vcb);
    Vcb->DefectMapUpdatePending = 0;
  }
  KSpaceBitmap& pool = YmfsDflPool(Vcb);
  const ULONG64 mapRubs = pool.Bitmap.Buffer ? pool.NumberOfBits : 0;
  NTSTATUS result = STATUS_SUCCESS;
  bool hit = false;
  ULONG64 start = StartLsn;
  for (;;) {
    const ULONG64 firstRub = start / 32;
    const ULONG64 endRub = (start + SectorCount) / 32;
    bool restarted = false;
    for (ULONG64 i = firstRub; i < endRub; ++i) {
      if (i >= mapRubs) {
        Vcb->NWA = i * 32 > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<ULONG>(i * 32);
        YmfsLog(1, 'W', Vcb, u"location become over DFL");
        return STATUS_UNSUCCESSFUL;
      }
      if (!pool.IsAllocated({static_cast<ULONG>(i), 1})) continue;
      YmfsLog(2, 'D', Vcb, u"Hit defect in RUB. LSN[0x%X] (StartRUB[0x%X] EndRUB[0x%X] RUBPoint[0x%X])",
              static_cast<ULONG>(i * 32), static_cast<ULONG>(firstRub), static_cast<ULONG>(endRub),
              static_cast<ULONG>(i));
      result = STATUS_UNSUCCESSFUL;
      if (!hit) {
        hit = true;
        start = Vcb->NWA;
      } else {
        const ULONG64 next = (i + 1) * 32;
        Vcb->NWA = next > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<ULONG>(next);
        start = next;
        const ULONG64 partitionEnd =
            static_cast<ULONG64>(Vcb->PhysicalPartition.StartLsn) + Vcb->PhysicalPartition.LenSects;
        if (Vcb->PhysicalPartition.StartLsn && Vcb->PhysicalPartition.LenSects && partitionEnd <= next) {
          YmfsLog(1, 'E', Vcb, u"NWA=0x%X over PhysicalPartition StartLsn=%X + LenSects=%X", Vcb->NWA,
                  Vcb->PhysicalPartition.StartLsn, Vcb->PhysicalPartition.LenSects);
          return STATUS_UNSUCCESSFUL;
        }
      }
      restarted = true;
      break;
    }
    if (!restarted) break;
  }
  YmfsLog(2, 'D', Vcb, u"This routine complete safty");
  return result;
}
