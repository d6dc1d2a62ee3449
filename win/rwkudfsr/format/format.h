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

// ---- Volume layouts (layout.cpp) ---------------------------------------------------------------------------

// One part of a layout: its first sector and length; a computed place is YMFS_LAYOUT_COMPUTED (the
// next writable address, or the end of the disc).
struct YMFS_LAYOUT_ROW {
  ULONG Lsn;
  ULONG Sectors;
};
constexpr ULONG YMFS_LAYOUT_COMPUTED = 0xFFFFFFFF;
constexpr ULONG YMFS_WO_PARTS = 10;
constexpr ULONG YMFS_RE_ROWS = 6;
constexpr ULONG YMFS_FIRST_NWA = 0x1100;  // the first sector after track 1's padding
// Write-once parts 0-9: 0 recognition sequence, 1 zeros, 2 first anchor, 3 zeros, 4 metadata partition
// head, 5 metadata file entries, 6 main and reserve sequences, 7 integrity sequence, 8 zeros, 9 second
// anchor. The 0xF2 table has no zero parts (sector count 0).
extern const YMFS_LAYOUT_ROW YmfsWoLayoutStandard[YMFS_WO_PARTS];
extern const YMFS_LAYOUT_ROW YmfsWoLayoutF2[YMFS_WO_PARTS];
const YMFS_LAYOUT_ROW* YmfsWoLayout(UCHAR MediumType);
// Rewritable rows 0-5: 0 metadata partition head, 1 metadata file entries, 2 integrity sequence,
// 3 reserve sequence and second anchor, 4 first anchor and main sequence, 5 recognition sequence.
extern const YMFS_LAYOUT_ROW YmfsReLayout[YMFS_RE_ROWS];
// The end area of a write-once disc, track 2: 512 sectors (0xF2), 128 (0xF1), 288 (others).
ULONG YmfsEndAreaSectors(UCHAR MediumType);

// Builds write-once part Part in Buffer (Length bytes, cleared first; with ZeroFill only its first
// 64 KiB). FALSE when the buffer is too short for the part or the part cannot be built whole: such a
// buffer must not be written.
BOOLEAN RwkfsrAutoFormatSetUpWriteBuffer(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Part, PVOID Buffer, ULONG Length,
                                         const TIME_FIELDS* Time, USHORT TypeAndZone, BOOLEAN ZeroFill, ULONG Last,
                                         ULONG MetadataHeadLsn, ULONG MetadataEntryLsn, ULONG Nwa, BOOLEAN HasImage,
                                         BOOLEAN OpenIntegrity, BOOLEAN UseStamp, ULONG Stamp,
                                         BOOLEAN WithPreviousLocation);
// The same for rewritable row Row (every row needs 64 KiB; a row above 5 is all zeros).
BOOLEAN RwkfsrAutoFormatSetUpWriteBufferRE(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Row, PVOID Buffer,
                                           ULONG BufferBytes, const TIME_FIELDS* TimeFields, USHORT TypeAndTimezone,
                                           ULONG LastLsn, ULONG NwaOfRow0, ULONG NwaOfRow1, ULONG CurrentNwa,
                                           BOOLEAN HasMetadataImage, BOOLEAN OpenIntegrity, BOOLEAN IsErase,
                                           ULONG VolumeStamp, BOOLEAN WithPreviousLocation);

// ---- Automatic formats (auto_format.cpp, auto_format_re.cpp, image_flush.cpp) ----------------------------

class KGlobalBufferUseFile;

// The time of a format: local time and its type-and-zone word (0x1000 | minutes east of UTC). Taken
// on slot 0, it is also kept in the Vcb as the cartridge's format time.
struct YMFS_FORMAT_TIME {
  TIME_FIELDS fields;
  USHORT typeAndZone;
};
YMFS_FORMAT_TIME YmfsTakeFormatTime(PVCB Vcb);

// Copies the metadata extent image onto the disc of Slot from StartLsn; the first failure ends it.
NTSTATUS RwkfsrMetadataExtentImageFlush(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PVCB Vcb, ULONG Slot,
                                        ULONG StartLsn, KGlobalBufferUseFile* Image, ULONG DriveType,
                                        BOOLEAN Verify);
// The automatic format of the write-once disc in the drive: at most two attempts with a repair
// between them. *MediumAccepted: 0 when the medium's serial number could not be had; *Damaged: track 1
// carries the damage bit.
NTSTATUS RwkfsrAutoFormat(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT Device, ULONG DriveType,
                          PIO_STATUS_BLOCK IoStatus, PUCHAR MediumAccepted, PUCHAR Damaged, BOOLEAN OpenIntegrity,
                          KGlobalBufferUseFile* Image, PULONG MetadataHeadLsn, BOOLEAN Skip, BOOLEAN PreviousLocation);
// One attempt; *CompletedSteps counts this attempt's steps only.
NTSTATUS RwkfsrAutoFormatAndMountVolume(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT Device, ULONG DriveType,
                                        BOOLEAN Skip, PULONG CompletedSteps, PIO_STATUS_BLOCK IoStatus,
                                        KGlobalBufferUseFile* Image, PUCHAR MediumAccepted, PUCHAR Damaged,
                                        BOOLEAN OpenIntegrity, PULONG MetadataHeadLsn, BOOLEAN PreviousLocation);
// The automatic format of the rewritable disc in the drive; *SerialNumberResult as *MediumAccepted.
NTSTATUS RwkfsrAutoFormatRE(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT TargetDevice, ULONG DriveType,
                            PIO_STATUS_BLOCK IoStatus, PUCHAR SerialNumberResult, BOOLEAN OpenIntegrity,
                            KGlobalBufferUseFile* MetadataImage, PULONG FirstNwa, BOOLEAN WithPreviousLocation);
NTSTATUS RwkfsrAutoFormatAndMountVolumeRE(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT TargetDevice,
                                          ULONG DriveType, BOOLEAN IsRetry, PIO_STATUS_BLOCK IoStatus,
                                          KGlobalBufferUseFile* MetadataImage, PUCHAR SerialNumberResult,
                                          BOOLEAN OpenIntegrity, PULONG FirstNwa, PUCHAR FormatUnitFailed,
                                          BOOLEAN WithPreviousLocation);

// ---- Defect map and next writable address (defect_map.cpp) -----------------------------------------------------

// Rebuilds DFLSpacePool from the drive's defect list; failures are raised, except the refusal of a
// medium that is not rewritable (STATUS_UNRECOGNIZED_VOLUME). Runs under the Vcb's DFL lock.
NTSTATUS RwkfsrMakeDefectMap(PIRP_CONTEXT IrpContext, PVCB Vcb);
// The same from the defect list of the disc of Slot (a format of another disc than the last written).
NTSTATUS RwkfsrMakeDefectMapOfDisc(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot);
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
