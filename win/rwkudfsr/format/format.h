// The medium format of the driver.
//
//   format_io.cpp     the drive primitives of a format: FORMAT UNIT, track padding, track information,
//                     RESERVE TRACK, WRITE(10) in chunks, SYNCHRONIZE CACHE and VERIFY, each on a
//                     named disc of the cartridge
//   defect_map.cpp    the defect map of a rewritable disc, built from the drive's defect list
//   nwa_search.cpp    the medium-kind guards and the move of a rewritable disc's next writable address
//
// Every drive command of a format names the disc it is for (a slot, never "the disc in the drive"), so
// that a disc change by another request between two commands cannot send a later part to another disc.
// Each command takes DriveCommandMutex for its disc change and itself only; the format holds no lock
// across its steps. Everything the drive answers is untrusted: lengths and counts are bounded by the
// buffers they were read into, and LSN sums are made in 64 bits.
#pragma once

#include "drive/drive_medium.h"
#include "structures/ymfs_procs.h"

// ---- Shared values ----------------------------------------------------------------------------------------

constexpr ULONG YMFS_DFL_MAP_BITS = 0x200000;     // RUBs covered by the defect map

BOOLEAN YmfsIsWriteOnceMedium(UCHAR MediumType);
BOOLEAN YmfsIsRewritableMedium(UCHAR MediumType);
// The medium-kind guards: a refused medium is logged, the volume marked raw (0x80000100, bit 0x80000)
// and STATUS_UNRECOGNIZED_VOLUME returned; STATUS_SUCCESS otherwise.
NTSTATUS RwkfsrCheckWriteOnceMedium(PIRP_CONTEXT IrpContext, PVCB Vcb);
NTSTATUS RwkfsrCheckRewritableMedium(PIRP_CONTEXT IrpContext, PVCB Vcb);
// A paged pooled buffer of Size bytes; FALSE (nothing raised) when the pool is short.
BOOLEAN YmfsTryAllocate(KPooledBuffer* Buffer, ULONG Size, ULONG Tag);
// The slot a selector names: -1 the last written disc, 99 the disc in the drive, else itself.
ULONG YmfsResolveSlot(PVCB Vcb, ULONG Slot);

// ---- Drive primitives (format_io.cpp) ---------------------------------------------------------------------

NTSTATUS RwkfsrAutoFormatFormatUnit(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT Device, PVCB Vcb, ULONG Slot,
                                    ULONG DriveType, const UCHAR* NumberOfBlocks, const UCHAR* TypeParameter,
                                    PIO_STATUS_BLOCK IoStatus);
NTSTATUS RwkfsrAutoFormatLOWInitTrack(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT Device, PVCB Vcb, ULONG DriveType,
                                      ULONG TrackNumber, ULONG NwaLimit, PIO_STATUS_BLOCK IoStatus);
NTSTATUS RwkfsrAutoFormatReadTrackInfomation(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT Device, PVCB Vcb, ULONG Slot,
                                             ULONG TrackNumber, PULONG Nwa, PULONG RemainSectors,
                                             PULONG TrackSectors, PUCHAR Damage, PIO_STATUS_BLOCK IoStatus);
NTSTATUS RwkfsrAutoFormatReserveTrack(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT Device, PVCB Vcb, ULONG Slot,
                                      ULONG DriveType, ULONG ReservationLba, PIO_STATUS_BLOCK IoStatus);
// Total sectors must be a multiple of the chunk, and the buffer must hold one chunk (same buffer) or
// all of them; otherwise STATUS_INVALID_PARAMETER with nothing sent.
NTSTATUS RwkfsrAutoFormatWrite(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT Device, PVCB Vcb, ULONG Slot, ULONG DriveType,
                               const void* Buffer, ULONG BufferLength, ULONG StartLsn, ULONG TotalSectors,
                               ULONG ChunkSectors, BOOLEAN SameBuffer, PIO_STATUS_BLOCK IoStatus);
NTSTATUS RwkfsrAutoFormatSyncDriveCache(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT Device, PVCB Vcb, ULONG Slot,
                                        ULONG DriveType, PIO_STATUS_BLOCK IoStatus);
// Ranges of more than 0xFFFF blocks go as several VERIFY(10) commands.
NTSTATUS RwkfsrAutoFormatVerifyRange(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT Device, PVCB Vcb, ULONG DriveType,
                                     const RWKFS_BLOCK_RANGE* Range, PIO_STATUS_BLOCK IoStatus);

// ---- Defect map and next writable address (defect_map.cpp) -----------------------------------------------------

// Rebuilds DFLSpacePool from the drive's defect list; failures are raised, except the refusal of a
// medium that is not rewritable (STATUS_UNRECOGNIZED_VOLUME). Runs under the Vcb's DFL lock.
NTSTATUS RwkfsrMakeDefectMap(PIRP_CONTEXT IrpContext, PVCB Vcb);
// RwkfsrSearchDefectAndChangeNWA is declared in drive/drive_command.h.
inline KSpaceBitmap& YmfsDflPool(PVCB Vcb) { return Vcb->SpaceBitmaps[YMFS_SPACE_BITMAP_DEFECT]; }
// The defect map's mutex (recursive for its owner) held over a rebuild, a search and its NWA moves.
class YmfsDflLock {
 public:
  explicit YmfsDflLock(PVCB Vcb) : mutex_(&YmfsDflPool(Vcb).Mutex) {
    KeWaitForSingleObject(mutex_, Executive, KernelMode, FALSE, nullptr);
  }
  ~YmfsDflLock() { KeReleaseMutex(mutex_, FALSE); }
  YmfsDflLock(const YmfsDflLock&) = delete;
  YmfsDflLock& operator=(const YmfsDflLock&) = delete;

 private:
  PKMUTEX mutex_;
};
// The defect entries of one DFL package, decoded into the map; exposed for the decoder's tests.
struct YMFS_DISC_LAYERS {
  ULONG S0, S1, B1, E1, S2, B2;
};
NTSTATUS RwkfsrDecodeDflPackage(PVCB Vcb, ULONG Package, const UCHAR* Data, ULONG Length, const YMFS_DISC_LAYERS& L,
                                PULONG PackageLimit);
