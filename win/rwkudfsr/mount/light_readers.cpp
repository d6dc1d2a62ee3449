// Light readers of a write-once volume's anchor -> VDS -> integrity sequence, from the disc in the drive
// or from the FS-management cache, for the disc-state checks: they hand values back and change nothing
// on the disc or in the Vcb's partition record. The disc readers refuse a medium that is not write-once
// (marking the volume raw); the cache readers mark the volume raw when the cache cannot be read.
//
// Every length and location comes from the medium: the descriptor-sequence length is bounded by the
// 32 KiB copy it is checked in, the integrity sequence by the 64 KiB the cache keeps of it.
#include <algorithm>
#include <cstring>

#include "mount/mount_checks.h"
#include "structures/udf_tag.h"

namespace {

constexpr ULONG kSector = 2048;
constexpr ULONG kBlock = 0x10000;
constexpr ULONG kCopy = 0x8000;
constexpr ULONG kF2VdsBytes = 0x80000;

USHORT Le16(const UCHAR* p) { return static_cast<USHORT>(p[0] | p[1] << 8); }
ULONG Le32(const UCHAR* p) {
  ULONG v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

class PooledBlock {
 public:
  PooledBlock(ULONG size, ULONG tag) { buffer_.Allocate(KPOOL_PAGED_CACHE_ALIGNED, size, tag); }
  ~PooledBlock() { buffer_.Free(); }
  PUCHAR get() const { return static_cast<PUCHAR>(buffer_.Buffer); }

 private:
  KPooledBuffer buffer_;
};

bool GoodAnchor(PIRP_CONTEXT IrpContext, const UCHAR* sector) {
  return Le16(sector) == 2 && YmfsCheckDescriptorCRCAndChecksum(IrpContext, sector, kSector);
}

NTSTATUS StoreAnchor(PVCB Vcb, const UCHAR* anchor, PCWSTR zeroFormat, PULONG MvdsLsn, PULONG RvdsLsn,
                     PULONG VdsSize, PUSHORT TagSerialNumber) {
  const ULONG main = Le32(anchor + 20), reserve = Le32(anchor + 28), size = Le32(anchor + 16);
  if (main == 0 || reserve == 0 || size == 0) {
    YmfsLog(1, 'E', Vcb, zeroFormat, main, reserve, size);
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  if (MvdsLsn) *MvdsLsn = main;
  if (RvdsLsn) *RvdsLsn = reserve;
  if (VdsSize) *VdsSize = size;
  if (TagSerialNumber) *TagSerialNumber = Le16(anchor + 6);
  return STATUS_SUCCESS;
}

// Steps shared by both VDS readers once the two copies are in Block (main, then reserve).
NTSTATUS WalkVds(PIRP_CONTEXT IrpContext, PVCB Vcb, const UCHAR* Block, ULONG VdsSize, PCWSTR useReserveText,
                 PCWSTR zeroFormat, bool haveCopies, PULONG LvidsLsn, PULONG LvidsSize, PUCHAR MaxVsn) {
  UCHAR maxVsn = 0;
  ULONG lvidsLsn = 0, lvidsSize = 0;
  const ULONG length = std::min(VdsSize, kCopy);
  if (haveCopies) {
    const UCHAR* copy = Block;
    bool accepted = YmfsCheckVdsCRCAndChecksum(IrpContext, Vcb, length, copy);
    if (!accepted) {
      YmfsLog(1, 'I', Vcb, useReserveText);
      copy = Block + kCopy;
      accepted = YmfsCheckVdsCRCAndChecksum(IrpContext, Vcb, length, copy);
      if (!accepted) YmfsLog(1, 'E', Vcb, u"RVDS Read or CRC or Check Sum error.");
    }
    if (accepted) {
      for (ULONG at = 0; at + kSector <= length; at += kSector) {
        const USHORT tag = Le16(copy + at);
        if (tag == 0 || tag == 8) break;
        if (tag == 1) maxVsn = copy[at + 58];
        if (tag == 6) {
          lvidsSize = Le32(copy + at + 432);
          lvidsLsn = Le32(copy + at + 436);
        }
      }
    }
  }
  if (MaxVsn) *MaxVsn = maxVsn;
  if (lvidsLsn == 0 || lvidsSize == 0) {
    YmfsLog(1, 'E', Vcb, zeroFormat, lvidsLsn, lvidsSize);
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  if (LvidsLsn) *LvidsLsn = lvidsLsn;
  if (LvidsSize) *LvidsSize = lvidsSize;
  return STATUS_SUCCESS;
}

// The integrity sequence's walk: its one LVID (or null) and why it failed.
struct LvisWalk {
  const UCHAR* lvid = nullptr;
  bool failed = false;
  bool duplicate = false;
  bool endedByTd = false;
};

LvisWalk WalkLvis(PVCB Vcb, const UCHAR* block, ULONG length, bool fromCache) {
  LvisWalk walk;
  for (ULONG at = 0; at + kSector <= length; at += kSector) {
    const USHORT tag = Le16(block + at);
    if (at == 0 && tag != 9) {
      YmfsLog(1, 'E', Vcb, u"LVID is not the first LB. Do Raw Mount");
      walk.failed = true;
      return walk;
    }
    if (tag == 0 || tag == 8) {
      walk.endedByTd = tag == 8;
      break;
    }
    if (tag != 9) {
      if (fromCache) {
        YmfsLog(1, 'E', Vcb, u"Tag ID is wrong. DescContainer->tag.usId[0x%X]", tag);
      } else {
        YmfsLog(1, 'E', Vcb, u"Tag ID is Wrong. DescContainer->tag.usId[0x%x]", tag);
      }
      walk.failed = true;
      return walk;
    }
    if (walk.lvid) {
      YmfsLog(1, 'E', Vcb, u"LVID is existed already.");
      walk.duplicate = true;
      if (!fromCache) {
        walk.failed = true;
        return walk;
      }
    }
    walk.lvid = block + at;
  }
  return walk;
}

// The volume state of the LVID's implementation use: 3 finalized, 2 finalizing.
void StoreVolumeState(PVCB Vcb, const UCHAR* implementationUse, PCWSTR neitherText, PUCHAR IsFinalized,
                      PUCHAR IsFinalizing) {
  const UCHAR state = implementationUse[28];
  UCHAR finalized = 0, finalizing = 0;
  if (state == 3) {
    finalized = 1;
    YmfsLog(2, 'D', Vcb, u"LocalIsFinalized Media");
  } else if (state == 2) {
    finalizing = 1;
    YmfsLog(2, 'D', Vcb, u"LocalIsFinalizing Media");
  } else {
    YmfsLog(2, 'D', Vcb, neitherText);
  }
  if (IsFinalized) *IsFinalized = finalized;
  if (IsFinalizing) *IsFinalizing = finalizing;
}

// The implementation use of an LVID whose partition count has been checked to lie in 2..13.
const UCHAR* ImplementationUse(const UCHAR* lvid) { return lvid + 80 + 8 * Le32(lvid + 72); }
bool PartitionCountInRange(const UCHAR* lvid) { return Le32(lvid + 72) >= 2 && Le32(lvid + 72) <= 13; }

}  // namespace

NTSTATUS RwkfsrReadAVDPForLWDSWO(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG VolumeSectors, PULONG MvdsLsn,
                                 PULONG RvdsLsn, PULONG VdsSize, PUSHORT TagSerialNumber) {
  if (!YmfsCheckWriteOnceMedium(IrpContext, Vcb)) return STATUS_UNRECOGNIZED_VOLUME;
  PooledBlock first(kBlock, jov::PoolTag("Mq21")), second(kBlock, jov::PoolTag("Mq23"));
  NTSTATUS status = YmfsPerformDiskRead(IrpContext, Vcb, SLOT_NO_CHANGE, first.get(), 256, 32, TRUE, 0, FALSE);
  const bool firstRead = NT_SUCCESS(status);
  bool firstGood = false;
  if (!firstRead) {
    YmfsLog(1, 'E', Vcb, u"Read AVDP1 failed. LSN=0x%X", 256);
  } else if (!(firstGood = GoodAnchor(IrpContext, first.get()))) {
    YmfsLog(1, 'E', Vcb, u"AVDP1 is Illegal. LSN=0x%X", 256);
  }
  // The second anchor is the disc's last sector, read with the rest of its 32-sector block.
  bool secondRead = false, secondGood = false;
  const UCHAR* secondAnchor = nullptr;
  if (VolumeSectors > 0) {
    const ULONG start = (VolumeSectors - 1) & ~31u;
    status = YmfsPerformDiskRead(IrpContext, Vcb, SLOT_NO_CHANGE, second.get(), start, VolumeSectors - start, TRUE, 0,
                                 FALSE);
    secondRead = NT_SUCCESS(status);
    secondAnchor = second.get() + (VolumeSectors - 1 - start) * kSector;
    if (!secondRead) {
      YmfsLog(1, 'E', Vcb, u"Read AVDP2 failed. LSN=0x%X", start);
      status = STATUS_UNRECOGNIZED_VOLUME;
    } else if (!(secondGood = GoodAnchor(IrpContext, secondAnchor))) {
      YmfsLog(1, 'E', Vcb, u"AVDP2 is Illegal. LSN=0x%X", start);
    }
  }
  const UCHAR* anchor = nullptr;
  if (firstGood) {
    anchor = first.get();
    YmfsLog(2, 'D', Vcb, u"Read from AVDP1");
  } else if (secondGood) {
    anchor = secondAnchor;
    YmfsLog(2, 'D', Vcb, u"Read from AVDP2");
  } else if (!firstRead && !secondRead) {
    YmfsLog(2, 'D', Vcb, u"AVDP1 and AVPD2 read failed.");
  }
  if (!anchor) {
    YmfsLog(1, 'E', Vcb, u"AVDP Read error with Status  %08X", status);
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  return StoreAnchor(Vcb, anchor, u"MvdsLsn[0x%X] or RvdsLsn[0x%x] LocalVdsSize[0x%x] is Zero.", MvdsLsn, RvdsLsn,
                     VdsSize, TagSerialNumber);
}

NTSTATUS RwkfsrReadAVDPFromFSCache(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG, PULONG MvdsLsn, PULONG RvdsLsn,
                                   PULONG VdsSize, PUSHORT TagSerialNumber) {
  PooledBlock block(kBlock, jov::PoolTag("Mq21"));
  NTSTATUS status = RwkfsrFsManagementCacheRead(Vcb, kBlock, block.get(), YMFS_FS_CACHE_AVDP1);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Read AVDP1 failed.");
    YmfsMarkVolumeRaw(IrpContext, Vcb, RWKFS_MOUNT_STATUS_RAW, FALSE);
    status = STATUS_UNRECOGNIZED_VOLUME;
  } else if (!GoodAnchor(IrpContext, block.get())) {
    YmfsLog(1, 'E', Vcb, u"AVDP1 is Illegal.");
    status = STATUS_UNRECOGNIZED_VOLUME;
  }
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"AVDP Read error with Status %08X", status);
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  return StoreAnchor(Vcb, block.get(), u"MvdsLsn[0x%X], RvdsLsn[0x%X] or LocalVdsSize[0x%X] is Zero.", MvdsLsn,
                     RvdsLsn, VdsSize, TagSerialNumber);
}

NTSTATUS RwkfsrReadVDSForLWDSWO(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG MvdsLsn, ULONG, ULONG VdsSize,
                                PULONG LvidsLsn, PULONG LvidsSize, PUCHAR MaxVolumeSequenceNumber) {
  if (!YmfsCheckWriteOnceMedium(IrpContext, Vcb)) return STATUS_UNRECOGNIZED_VOLUME;
  PooledBlock block(kBlock, jov::PoolTag("MqVD"));
  NTSTATUS status;
  if (Vcb->MountInfo.MediumType == 0xF2) {
    // On this medium the reserve sequence lies 128 sectors after the main one.
    KPooledBuffer large;
    jov::TerminationHandler release([&] { large.Free(); });
    status = RwkfsrStatusOf([&] {
      large.Allocate(KPOOL_PAGED_CACHE_ALIGNED, kF2VdsBytes, jov::PoolTag("Mq47"));
      return STATUS_SUCCESS;
    });
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Failed to allocation of memory. size=0x%X", kF2VdsBytes);
    } else {
      status = YmfsPerformDiskRead(IrpContext, Vcb, SLOT_NO_CHANGE, large.Buffer, MvdsLsn, 256, TRUE, 0, FALSE);
      if (NT_SUCCESS(status)) {
        std::memcpy(block.get(), large.Buffer, kCopy);
        std::memcpy(block.get() + kCopy, static_cast<PUCHAR>(large.Buffer) + 0x40000, kCopy);
      } else {
        YmfsLog(1, 'E', Vcb, u"Failed to read VDS with status %08X", status);
      }
    }
  } else {
    status = YmfsPerformDiskRead(IrpContext, Vcb, SLOT_NO_CHANGE, block.get(), MvdsLsn, 32, TRUE, 0, FALSE);
    if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"Failed to read VDS with status %08X", status);
  }
  return WalkVds(IrpContext, Vcb, block.get(), VdsSize, u"MVDS Read or CRC or Check Sum. Use RVDS.",
                 u"LvidsLsn[0x%X] or LvidsSize[0x%x] is Zero.", NT_SUCCESS(status), LvidsLsn, LvidsSize,
                 MaxVolumeSequenceNumber);
}

NTSTATUS RwkfsrReadVDSFromFSCache(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG, ULONG, ULONG VdsSize, PULONG LvidsLsn,
                                  PULONG LvidsSize, PUCHAR MaxVolumeSequenceNumber) {
  PooledBlock block(kBlock, jov::PoolTag("MqVD"));
  NTSTATUS status = RwkfsrFsManagementCacheRead(Vcb, kBlock, block.get(), YMFS_FS_CACHE_VDS);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Failed to read VDS with status %08X", status);
    YmfsMarkVolumeRaw(IrpContext, Vcb, RWKFS_MOUNT_STATUS_RAW, FALSE);
  }
  return WalkVds(IrpContext, Vcb, block.get(), VdsSize, u"MVDS Read or CRC or Check Sum error. Use RVDS.",
                 u"LvidsLsn[0x%x] or LvidsSize[0x%x] is Zero.", NT_SUCCESS(status), LvidsLsn, LvidsSize,
                 MaxVolumeSequenceNumber);
}

NTSTATUS RwkfsrReadLVIDSForLWDSWO(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG LvidsLsn, ULONG LvidsSize,
                                  USHORT TagSerialNumber, PUCHAR IsFinalized, PUCHAR IsFinalizing) {
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"RwkfsrReadLVIDSForLWDSWO Vcb=NULL");
    return STATUS_INVALID_PARAMETER;
  }
  if (!YmfsCheckWriteOnceMedium(IrpContext, Vcb)) return STATUS_UNRECOGNIZED_VOLUME;
  // The sequence's length comes from the medium: at most what the cache keeps of it, in whole sectors.
  const ULONG bytes = std::min(LvidsSize, RWKFS_MAX_LVIS_BYTES) & ~(kSector - 1);
  if (bytes == 0) {
    YmfsLog(1, 'E', Vcb, u"LVID is not existed.");
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  PooledBlock block(bytes, jov::PoolTag("Mq29"));
  NTSTATUS status =
      YmfsPerformDiskRead(IrpContext, Vcb, SLOT_NO_CHANGE, block.get(), LvidsLsn, bytes / kSector, TRUE, 0, FALSE);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Failed YmfsPerformDiskRead. LvidsLsn[0x%x] LvidsSize[0x%x] Status[0x%08X]", LvidsLsn,
            LvidsSize, status);
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  const LvisWalk walk = WalkLvis(Vcb, block.get(), bytes, false);
  if (walk.failed) return STATUS_UNRECOGNIZED_VOLUME;
  if (!walk.lvid) {
    YmfsLog(1, 'E', Vcb, u"LVID is not existed.");
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  if (!walk.endedByTd) {
    YmfsLog(1, 'E', Vcb, u"TD was not end of LVIS.");
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  const UCHAR* lvid = walk.lvid;
  if (!YmfsCheckDescriptorCRCAndChecksum(IrpContext, lvid, kSector)) {
    YmfsLog(1, 'E', Vcb, u"CRC CheckSum Error");
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  // The partition count places the implementation use: it is checked before anything there is read.
  if (!PartitionCountInRange(lvid)) {
    YmfsLog(1, 'E', Vcb, u"NumPartitions err. Num=%d", Le32(lvid + 72));
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  const UCHAR* use = ImplementationUse(lvid);
  const ULONG integrity = Le32(lvid + 28);
  if (use[26] > 12) {
    if (integrity != 1) {
      YmfsLog(1, 'E', Vcb, u"Dirty Volume and unrecoverable writer version.  Value is %08X", use[26]);
      return STATUS_UNRECOGNIZED_VOLUME;
    }
    YmfsLog(1, 'W', Vcb, u"[%wc:UniqueID %08X] This volume is future version [%d/%d].", Vcb->DosName, Vcb->UniqueID,
            use[26], 12);
  }
  if (Le16(lvid) != 9) {
    YmfsLog(1, 'E', Vcb, u"LVID Tag ID %08X", Le16(lvid));
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  if (Le16(lvid + 6) != TagSerialNumber) {
    YmfsLog(1, 'E', Vcb, u"LVID tag serial number %08X", Le16(lvid + 6));
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  if (integrity > 1) {
    YmfsLog(1, 'E', Vcb, u"Invalid Integrity Type %d", integrity);
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  if (std::memcmp(use + 1, "*Zarv JOVFS", 11) != 0) YmfsLog(1, 'W', Vcb, u"LVID ImplementationID is invalid.");
  StoreVolumeState(Vcb, use, u"Not LocalIsFinalized and LocalIsFinalizing Media", IsFinalized, IsFinalizing);
  return STATUS_SUCCESS;
}

NTSTATUS RwkfsrReadLVIDSFromFSCache(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG, ULONG LvidsSize, USHORT,
                                    PUCHAR IsFinalized, PUCHAR IsFinalizing) {
  PooledBlock block(kBlock, jov::PoolTag("Mq29"));
  NTSTATUS status = RwkfsrFsManagementCacheRead(Vcb, kBlock, block.get(), YMFS_FS_CACHE_LVIS);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Failed to read LVID with Status %08X.", status);
    YmfsMarkVolumeRaw(IrpContext, Vcb, RWKFS_MOUNT_STATUS_RAW, FALSE);
    return STATUS_FILE_CORRUPT_ERROR;
  }
  const LvisWalk walk = WalkLvis(Vcb, block.get(), std::min(LvidsSize, kBlock), true);
  if (walk.failed) return STATUS_UNRECOGNIZED_VOLUME;
  if (!walk.lvid) {
    YmfsLog(1, 'E', Vcb, u"LVID is not existed.");
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  if (!walk.endedByTd) {
    YmfsLog(1, 'E', Vcb, u"TD is not end of LVIS");
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  if (!YmfsCheckDescriptorCRCAndChecksum(IrpContext, walk.lvid, kSector)) {
    YmfsLog(1, 'E', Vcb, u"CRC Checksum Error");
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  if (walk.duplicate) return STATUS_UNRECOGNIZED_VOLUME;
  // The implementation use lies within the sector only for a partition count the writers use.
  if (!PartitionCountInRange(walk.lvid)) {
    YmfsLog(1, 'E', Vcb, u"NumPartitions err. Num=%d", Le32(walk.lvid + 72));
    return STATUS_UNRECOGNIZED_VOLUME;
  }
  StoreVolumeState(Vcb, ImplementationUse(walk.lvid), u"Neither LocalIsFinalized nor LocalIsFinalizing Media",
                   IsFinalized, IsFinalizing);
  return STATUS_SUCCESS;
}
