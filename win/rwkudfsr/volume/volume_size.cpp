// The size figures of a mounted cartridge volume, in 2048-byte blocks: the whole volume, its free
// part, the disc written last and that disc's free part.
//
// Reckoned in clusters of 32 blocks: each disc's data track less a margin kept free at its end and
// 256 clusters, every disc still to come less one copy of the metadata; with parity on, every figure
// is scaled by the share of data blocks in a write cluster. The write policy that gives the margins
// and the cluster shape is filled here when the mount has not filled it. A disc smaller than its
// margins (a test cartridge's) holds no data clusters: its figures stop at 0 rather than wrap.
#include <algorithm>

#include "drive/cartridge_memory.h"
#include "drive/drive_command.h"
#include "structures/alloc_type.h"
#include "support/error_log.h"
#include "volume/volume_writers.h"

namespace {

constexpr ULONG kParityOn = 0x2;
constexpr ULONG kVerifyOnWrite = 0x1;
constexpr ULONG kReservedClusters = 256;

void FillWritePolicy(PVCB Vcb) {
  RWKFS_WRITE_POLICY_INFORMATION& policy = Vcb->WritePolicy;
  const UCHAR medium = Vcb->MountInfo.MediumType;
  const bool parity = medium == YMFS_MEDIUM_F2 || medium == YMFS_MEDIUM_F1 || !RwkfsrIsVolumeType1(Vcb);
  if (medium == YMFS_MEDIUM_F2 || medium == YMFS_MEDIUM_F1) {
    policy.DiscFullMarginBlocks = 0x180000;
    policy.DiscFullMarginBlocksForLastDisc = medium == YMFS_MEDIUM_F2 ? 0x400000 : 0x300000;
  } else {
    policy.DiscFullMarginBlocks = policy.DiscFullMarginBlocksForLastDisc = 0x80000;
  }
  policy.WriteClusterBlocks = parity ? 66048 : 0x4000;
  policy.ParityInClusterBlocks = parity ? 512 : 0;
  policy.ModeFlags = (parity ? kParityOn : 0) | (Vcb->VerifyOnWrite ? kVerifyOnWrite : 0);
  policy.OptimalReadWriteBlocks = 32;
  policy.ReserveWriteBlocks = 0x4200;
}

// a - b, or 0 when b is larger.
ULONG Less(ULONG a, ULONG b) { return a > b ? a - b : 0; }

void Store(PULONG64 target, ULONG64 value) {
  if (target) *target = value;
}

}  // namespace

NTSTATUS YmfsGetVolumeSizeInfo(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR Damage, PULONG64 VolumeSize,
                               PULONG64 FreeSize, PULONG64 CurrentDiscSize, PULONG64 CurrentDiscFreeSize) {
  RWKFS_WRITE_POLICY_INFORMATION& policy = Vcb->WritePolicy;
  if (policy.WriteClusterBlocks == 0) FillWritePolicy(Vcb);
  const UCHAR medium = Vcb->MountInfo.MediumType;
  const bool f2 = medium == YMFS_MEDIUM_F2;

  ULONG64 crntDiscSize = 0, crntDiscFreeSize = 0, discSize = 0, discFreeSize = 0;
  ULONG nextWritableArea = 0;
  if ((Vcb->MountInfo.VolumeStatus & 0xF) != 0 && Vcb->TrackCount != 0) {
    ULONG trackSize = 0;
    if (!Vcb->IsREMedium) {
      ULONG freeBlocks = 0;
      IO_STATUS_BLOCK ioStatus{};
      const NTSTATUS status = YmfsrReadTrackInfomation(IrpContext, Vcb->TargetDeviceObject, 1, Vcb, LAST_WRITTEN_SLOT,
                                                       &nextWritableArea, &freeBlocks, &trackSize, Damage, &ioStatus,
                                                       TRUE, nullptr, TRUE);
      if (!NT_SUCCESS(status)) {
        YmfsLog(1, 'E', Vcb, u"Faild To Read Track with %08X", status);
        return status;
      }
    } else {
      nextWritableArea = Vcb->NWA;
      trackSize = YmfsWriterTrackSize(Vcb);
    }
    YmfsLog(4, 'D', Vcb, u"Vcb->LastWrittenSlot : %08X, NextWritableArea : %08X, TrackSize : %08X",
            Vcb->LastWrittenSlot, nextWritableArea, trackSize);
    YmfsLog(4, 'D', Vcb, u"DiscFullMarginBlocks %08X", policy.DiscFullMarginBlocks);
    YmfsLog(4, 'D', Vcb, u"DiscFullMarginBlocksForLastDisc %08X", policy.DiscFullMarginBlocksForLastDisc);
    YmfsLog(4, 'D', Vcb, u"WriteClusterBlocks %08X", policy.WriteClusterBlocks);
    YmfsLog(4, 'D', Vcb, u"ParityInClusterBlocks %08X", policy.ParityInClusterBlocks);
    YmfsLog(4, 'D', Vcb, u"ModeFlags %08X", policy.ModeFlags);

    const ULONG clusterDfmb = policy.DiscFullMarginBlocks / 32;
    const ULONG clusterDfmbLast = policy.DiscFullMarginBlocksForLastDisc / 32;
    YmfsLog(4, 'D', Vcb, u"ClusterDFMB %08X", clusterDfmb);
    YmfsLog(4, 'D', Vcb, u"ClusterDFMB %08X", clusterDfmbLast);
    ULONG clusterNwbo = 0;
    if (nextWritableArea >= YMFS_PARTITION_START) {
      clusterNwbo = (nextWritableArea - YMFS_PARTITION_START) / 32;
      YmfsLog(4, 'D', Vcb, u"ClusterNWBO %08X", clusterNwbo);
    } else {
      YmfsLog(4, 'D', Vcb, u"NextWritableArea < 0x1000 NextWritableArea: %d", nextWritableArea);
    }

    const ULONG endArea = f2 ? 2048 : medium == YMFS_MEDIUM_F1 ? 1024 : 0;
    const ULONG trackClusters = Less(trackSize, YMFS_PARTITION_START + endArea) / 32;
    const ULONG ndb = Less(Less(trackClusters, clusterDfmb), kReservedClusters);
    const ULONG ndbLastDisc = Less(Less(trackClusters, clusterDfmbLast), kReservedClusters);
    YmfsLog(4, 'D', Vcb, u"NDB %08llX", static_cast<ULONG64>(ndb));
    YmfsLog(4, 'D', Vcb, u"NDBLastDisc %08llX", static_cast<ULONG64>(ndbLastDisc));
    const ULONG64 nvs = static_cast<ULONG64>(Vcb->TotalNumberOfDiscs - 1) * ndb + ndbLastDisc;
    YmfsLog(4, 'D', Vcb, u"NVS %08llX", nvs);

    const bool lastDisc = Vcb->LastWrittenSlot == static_cast<ULONG>(Vcb->TotalNumberOfDiscs) - 1;
    const ULONG margin = lastDisc ? clusterDfmbLast : clusterDfmb;
    const ULONG discClusters = lastDisc ? ndbLastDisc : ndb;
    // The clusters the disc can still take (up to its margin), in the share of its data clusters: every
    // cluster written counts from the first one, and the figure reaches 0 when the disc is full. (The
    // disc's reserve of 256 clusters is not part of its data clusters; counting the clusters written
    // in it as free until it was used up left the first files of a fresh disc uncounted.)
    const ULONG writable = Less(trackClusters, margin);
    ULONG64 ndrs = 0;
    bool marginApplies = false;
    if (nextWritableArea >= YMFS_PARTITION_START && clusterNwbo < writable) {
      ndrs = static_cast<ULONG64>(writable - clusterNwbo) * discClusters / writable;
      marginApplies = clusterNwbo >= kReservedClusters;
    }
    YmfsLog(4, 'D', Vcb, u"NDRS %08llX", ndrs);

    ULONG totalExtSize = 0;
    for (ULONG index = 0;; ++index) {
      ULONG vsn = 0, lsn = 0, count = 0, adType = 0, slot = 0;
      if (!YmfsMcbGetNextEntryWithSector(&Vcb->Metadata.MetadataMCB, index, TRUE, &vsn, &lsn, &count, &adType, &slot)) {
        break;
      }
      if (lsn != YMFS_HOLE_LSN) totalExtSize += count;
    }
    YmfsLog(4, 'D', Vcb, u"TotalExtSize %08X", totalExtSize);
    ULONG cmab = 0;
    if (totalExtSize > 512) {
      cmab = (totalExtSize + 31) / 32;
      YmfsLog(4, 'D', Vcb, u"ClusterCMAB %08X", cmab);
    } else {
      YmfsLog(4, 'D', Vcb, u"CMAB %08X", cmab);
    }

    ULONG64 nvrs = ndrs;
    if (!lastDisc) {
      const LONG64 discsToCome = static_cast<LONG64>(Vcb->TotalNumberOfDiscs) - Vcb->LastWrittenSlot - 2;
      const LONG64 toCome = discsToCome * (static_cast<LONG64>(ndb) - cmab) - cmab + ndbLastDisc;
      nvrs = static_cast<ULONG64>(std::max<LONG64>(toCome, 0)) + ndrs;
    }
    YmfsLog(4, 'D', Vcb, u"NVRS %08llX", nvrs);

    const ULONG clusterBwb = policy.WriteClusterBlocks / 32;
    const ULONG clusterPb = policy.ParityInClusterBlocks / 32;
    auto blocks = [&](ULONG64 clusters) -> ULONG64 {
      if (!(policy.ModeFlags & kParityOn) || clusterPb == 0) return clusters * 32;
      ULONG64 value = clusters * (clusterBwb - clusterPb) / clusterBwb * 32;
      if (f2) value &= ~127ull;
      return value;
    };
    if (!(policy.ModeFlags & kParityOn) || clusterPb == 0) {
      YmfsLog(4, 'D', Vcb, u"parity OFF");
    } else {
      YmfsLog(4, 'D', Vcb, u"parity ON");
      YmfsLog(4, 'D', Vcb, u"ClusterBWB %d", clusterBwb);
      YmfsLog(4, 'D', Vcb, u"ClusterPB %d", clusterPb);
    }
    crntDiscSize = blocks(discClusters);
    crntDiscFreeSize = blocks(ndrs);
    discSize = blocks(nvs);
    discFreeSize = blocks(nvrs);
    YmfsLog(4, 'D', Vcb, u"CrntDiscSize %I64d", crntDiscSize);
    YmfsLog(4, 'D', Vcb, u"CrntDiscFreeSize %I64d", crntDiscFreeSize);
    YmfsLog(4, 'D', Vcb, u"DiscSize %I64d", discSize);
    YmfsLog(4, 'D', Vcb, u"DiscFreeSize %I64d", discFreeSize);

    const ULONG mountStatus = Vcb->MountInfo.MountStatus;
    if (marginApplies && ((mountStatus == 0 && !(Vcb->VcbState & VCB_STATE_FLAG_LVID_OPEN)) ||
                          mountStatus == RWKFS_MOUNT_STATUS_FILE_STRUCTURE)) {
      const ULONG64 p = f2 ? 128 : 32;
      if (crntDiscFreeSize > p) crntDiscFreeSize -= p;
      if (discFreeSize > p) discFreeSize -= p;
      YmfsLog(4, 'D', Vcb, u"CrntDiscFreeSize %08llX", crntDiscFreeSize);
      YmfsLog(4, 'D', Vcb, u"DiscFreeSize %08llX", discFreeSize);
    }
  }

  if ((Vcb->MountInfo.VolumeStatus & 0xF) != 1) {
    crntDiscFreeSize = discFreeSize = 0;
  } else if (Vcb->IsREMedium && nextWritableArea < YMFS_PARTITION_START) {
    YmfsLog(4, 'D', Vcb, u"1-1:NextWritableArea is %08X", nextWritableArea);
    crntDiscSize = crntDiscFreeSize = discSize = discFreeSize = 0;
  }
  Store(VolumeSize, discSize);
  Store(FreeSize, discFreeSize);
  Store(CurrentDiscSize, crntDiscSize);
  Store(CurrentDiscFreeSize, crntDiscFreeSize);
  return STATUS_SUCCESS;
}
