// The defect map of a rewritable disc and the move of its next writable address past defects.
//
// The drive's defect list (READ DISC STRUCTURE format 12h, packages of 0x8004 bytes) becomes
// DFLSpacePool, one bit per 32-sector recording unit block (RUB), set for a defective RUB. Every writer
// at the NWA first raises the NWA to a RUB boundary and has RwkfsrSearchDefectAndChangeNWA move it to
// the start of a window free of defects.
//
// The rebuild, the search and the NWA move run under the defect map's own mutex (recursive for its
// owner, so the bitmap operations inside take it again freely): a writer never searches a map that is
// half rebuilt. A rebuild that fails leaves the map due again, and the search rebuilds a map that is
// due (a new defect reported, or a failed rebuild) before it reads it, whichever writer calls it. The list is the drive's and untrusted: every length is checked against the package it
// came in, a package count above 16 is refused, and an entry that runs past the map marks the part of
// it that lies inside.
#include <algorithm>
#include <cstring>

#include "format/format.h"
#include "kernel/seh.h"
#include "support/error_log.h"

namespace {

constexpr ULONG kPackageTag = jov::PoolTag("MqDF");
constexpr ULONG kTempTag = jov::PoolTag("Mq15");
constexpr ULONG kPackageLimit = YMFS_MAX_DFL_PACKAGES;

void MarkEntry(PVCB Vcb, UCHAR Type, ULONG FirstRub, ULONG64 Count) {
  KSpaceBitmap& pool = YmfsDflPool(Vcb);
  const ULONG64 end = std::min<ULONG64>(static_cast<ULONG64>(FirstRub) + Count, YMFS_DFL_MAP_BITS);
  if (Count == 0) return;
  if (FirstRub < YMFS_DFL_MAP_BITS && pool.PopSpace({FirstRub, static_cast<ULONG>(end - FirstRub)}, FALSE) &&
      end - FirstRub == Count) {
    return;
  }
  YmfsLog(1, 'W', Vcb, u"Illegal DFL entry detected (Type=0x%x Lsn=0x%08X Len=%d)", Type, FirstRub * 32,
          static_cast<ULONG>(Count * 32));
  // The part inside the map is marked; what lies past it cannot be.
  if (FirstRub >= YMFS_DFL_MAP_BITS || !pool.PopSpace({FirstRub, static_cast<ULONG>(end - FirstRub)}, TRUE)) {
    YmfsLog(1, 'E', Vcb, u"Illegal DFL entry retry fail (Type=0x%x Lsn=0x%08X Len=%d)", Type, FirstRub * 32,
            static_cast<ULONG>(Count * 32));
  }
}

}  // namespace

NTSTATUS RwkfsrDecodeDflPackage(PVCB Vcb, ULONG Package, const UCHAR* Data, ULONG Length, const YMFS_DISC_LAYERS& L,
                                PULONG PackageLimit) {
  const bool tripleLayer = Vcb->MountInfo.MediumType == 0xE6;
  const ULONG entryOffset = tripleLayer ? 132 : 68;
  const ULONG dataLength = static_cast<ULONG>(Data[0]) << 8 | Data[1];
  if (dataLength % 8 != 2 || dataLength < 2 || dataLength > 0x8002 || dataLength + 2 > Length) {
    YmfsLog(1, 'E', Vcb, u"DataStructureLen(%d) err with status %08X, MediaInfo:%x", dataLength,
            STATUS_DISK_CORRUPT_ERROR, Vcb->IsUseMediaInfo);
    return STATUS_DISK_CORRUPT_ERROR;
  }
  // The length counts the bytes after its own two: the entries end at byte dataLength + 2.
  ULONG first = 4;
  if (Package == 0) {
    if (dataLength + 2 < entryOffset) {
      YmfsLog(1, 'E', Vcb, u"DataStructureLen(%d) < DflEntryOffset(%d), MediaInfo:%x", dataLength, entryOffset,
              Vcb->IsUseMediaInfo);
      return STATUS_DISK_CORRUPT_ERROR;
    }
    const ULONG packages = Data[3];
    if (packages > kPackageLimit) {
      YmfsLog(1, 'E', Vcb, u"NumOfPackage(%d,%d) err with status %08X, MediaInfo:%x", kPackageLimit, packages,
              STATUS_DISK_CORRUPT_ERROR, Vcb->IsUseMediaInfo);
      return STATUS_DISK_CORRUPT_ERROR;
    }
    *PackageLimit = packages;
    first = entryOffset;
  }
  const ULONG count = (dataLength + 2 - first) / 8;
  for (ULONG i = 0; i < count; ++i) {
    const UCHAR* entry = Data + first + 8 * i;
    const UCHAR type = entry[0] & 0xF0;
    if (type != 0x00 && type != 0x10 && type != 0x40 && type != 0x80) continue;
    const ULONG psn = YmfsGetBe32(entry) & 0x0FFFFFFF;
    const ULONG length = YmfsGetBe32(entry + 4) & 0x07FFFFFF;
    ULONG64 lsn;
    if (tripleLayer && psn >= L.S2) {
      lsn = static_cast<ULONG64>(L.B2) + (psn - L.S2);
    } else if (psn >= L.S1) {
      lsn = static_cast<ULONG64>(L.B1) + (psn - L.S1);
    } else {
      lsn = psn >= L.S0 ? psn - L.S0 : 0;
    }
    ULONG64 rubs = 1;
    if (type == 0x40) {
      rubs = length;
      if (tripleLayer) {
        ULONG64 sectors = static_cast<ULONG64>(length) * 32;
        if (psn >= L.S1 && psn < L.S2) {
          if (psn + sectors > L.S2) {
            const ULONG64 gap = static_cast<ULONG64>(L.S2) - L.E1 - 1;
            sectors = sectors > gap ? sectors - gap : 0;
          } else if (psn + sectors > L.E1) {
            sectors = L.E1 >= psn ? static_cast<ULONG64>(L.E1) - psn + 1 : 0;
          }
        }
        rubs = (sectors + 31) / 32;
      }
    }
    const ULONG64 firstRub = lsn / 32;
    MarkEntry(Vcb, type, firstRub > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<ULONG>(firstRub), rubs);
  }
  return STATUS_SUCCESS;
}

NTSTATUS RwkfsrMakeDefectMap(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  return RwkfsrMakeDefectMapOfDisc(IrpContext, Vcb, LAST_WRITTEN_SLOT);
}

NTSTATUS RwkfsrMakeDefectMapOfDisc(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot) {
  const NTSTATUS guard = RwkfsrCheckRewritableMedium(IrpContext, Vcb);
  if (!NT_SUCCESS(guard)) return guard;
  YmfsDflLock lock(Vcb);
  KPooledBuffer package;
  KPooledBuffer temp;
  jov::TerminationHandler release([&](bool abnormal) {
    package.Free();
    temp.Free();
    // A map left half built is never searched as it is: the next search rebuilds it first.
    if (abnormal) Vcb->DefectMapUpdatePending = TRUE;
  });
  if (!YmfsTryAllocate(&package, YMFS_DFL_PACKAGE_SIZE, kPackageTag)) {
    YmfsLog(1, 'E', Vcb, u"Allocate buffer of DFL for scsi error.");
    YmfsRaiseStatus(IrpContext, STATUS_INSUFFICIENT_RESOURCES);
  }
  if (!YmfsTryAllocate(&temp, YMFS_DFL_MAP_BITS / 8, kTempTag)) {
    YmfsLog(1, 'E', Vcb, u"Allocate buffer of DifectMap error for temp.");
    YmfsRaiseStatus(IrpContext, STATUS_INSUFFICIENT_RESOURCES);
  }
  std::memset(temp.Buffer, 0xFF, YMFS_DFL_MAP_BITS / 8);
  RTL_BITMAP source;
  RtlInitializeBitMap(&source, static_cast<PULONG>(temp.Buffer), YMFS_DFL_MAP_BITS);
  KSpaceBitmap& pool = YmfsDflPool(Vcb);
  pool.Release();
  if (!pool.Initialize(0, &source)) {
    YmfsLog(1, 'E', Vcb, u"Failed initialize DFLSpacePool");
    YmfsRaiseStatus(IrpContext, STATUS_INSUFFICIENT_RESOURCES);
  }

  YMFS_DISC_LAYERS layers{0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  KPooledBuffer layoutBuffer;
  jov::TerminationHandler releaseLayout([&](bool) { layoutBuffer.Free(); });
  NTSTATUS status = jov::SehTry(
      [&] {
        layoutBuffer.Allocate(KPOOL_PAGED, YMFS_DI_SIZE, kPackageTag);
        ULONG unused = 0;
        return Vcb->MountInfo.MediumType == 0xE6
                   ? YmfsGetDiscLayoutTLRE(IrpContext, Vcb, &layoutBuffer, &layers.S0, &unused, &layers.B1,
                                           &layers.S1, &layers.E1, &layers.B2, &layers.S2, FALSE, Slot)
                   : YmfsGetDiscLayout(IrpContext, Vcb, &layoutBuffer, &layers.S0, &unused, &layers.B1, &layers.S1,
                                       FALSE, Slot);
      },
      [](EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }, [](NTSTATUS code) { return code; });
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Exception occured with status %08X", status);
    YmfsRaiseStatus(IrpContext, status);
  }

  // Drives outside the cartridge models keep no defect list: the map stays empty.
  if (Vcb->DriveType < 5 || Vcb->DriveType > 13) return STATUS_SUCCESS;
  ULONG limit = kPackageLimit;
  for (ULONG i = 0; i < std::max<ULONG>(limit, 1); ++i) {
    status = YmfsReadDefectList(IrpContext, Vcb, static_cast<UCHAR>(i), package.Buffer,
                                static_cast<USHORT>(YMFS_DFL_PACKAGE_SIZE), 0, Slot);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Failed to read DFL. Status is %08X, MediaInfo:%x", status, Vcb->IsUseMediaInfo);
      YmfsRaiseStatus(IrpContext, status);
    }
    const NTSTATUS decoded = RwkfsrDecodeDflPackage(Vcb, i, static_cast<const UCHAR*>(package.Buffer),
                                                    YMFS_DFL_PACKAGE_SIZE, layers, &limit);
    if (!NT_SUCCESS(decoded)) YmfsRaiseStatus(IrpContext, decoded);
  }
  return status;
}
