// The medium format of the driver.
//
//   format_io.cpp     the drive primitives of a format: FORMAT UNIT, track padding, track information,
//                     RESERVE TRACK, WRITE(10) in chunks, SYNCHRONIZE CACHE and VERIFY, each on a
//                     named disc of the cartridge
//   layout.cpp        the sector images of a new, empty volume: the ten parts of a write-once disc and
//                     the six rows of a rewritable disc
//   image_flush.cpp   the copy of a metadata extent image onto a freshly formatted disc
//   auto_format.cpp   the automatic format of a blank write-once disc, with its second attempt and the
//                     repairs between the attempts
//   auto_format_re.cpp  the automatic format of a blank rewritable disc
//   defect_map.cpp    the defect map of a rewritable disc and the move of its next writable address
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

constexpr ULONG YMFS_RUB_SECTORS = 32;            // recording unit block
constexpr ULONG YMFS_FORMAT_METADATA_HEAD = 0x1100;  // first metadata-head LSN of a fresh format
constexpr ULONG YMFS_DFL_MAP_BITS = 0x200000;     // RUBs covered by the defect map

BOOLEAN YmfsIsWriteOnceMedium(UCHAR MediumType);
BOOLEAN YmfsIsRewritableMedium(UCHAR MediumType);
// The medium-kind guards: a refused medium is logged, the volume marked raw (0x80000100, bit 0x80000)
// and STATUS_UNRECOGNIZED_VOLUME returned; STATUS_SUCCESS otherwise.
NTSTATUS RwkfsrCheckWriteOnceMedium(PIRP_CONTEXT IrpContext, PVCB Vcb);
NTSTATUS RwkfsrCheckRewritableMedium(PIRP_CONTEXT IrpContext, PVCB Vcb);
// The slot a selector names: -1 the last written disc, 99 the disc in the drive, else itself.
ULONG YmfsResolveSlot(PVCB Vcb, ULONG Slot);
// The format time: local time and its type-and-zone word (0x1000 | minutes east of UTC & 0xFFF); the
// volume's format time when the disc in the drive is slot 0.
void YmfsTakeFormatTime(PVCB Vcb, TIME_FIELDS* LocalTime, PUSHORT TypeAndZone);
// The MS-DOS packed date and time that opens the volume set identifier.
ULONG YmfsDosDateTime(const TIME_FIELDS& Time);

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

struct YMFS_FORMAT_ROW {
  ULONG Lsn;  // 0xFFFFFFFF: the caller computes it
  ULONG Sectors;
};
constexpr ULONG YMFS_FORMAT_COMPUTED = 0xFFFFFFFF;
extern const YMFS_FORMAT_ROW YmfsWriteOnceLayout[10];
extern const YMFS_FORMAT_ROW YmfsWriteOnceLayoutF2[10];
extern const YMFS_FORMAT_ROW YmfsRewritableLayout[6];
// The write-once rows for the medium type.
const YMFS_FORMAT_ROW* YmfsWriteOnceRows(UCHAR MediumType);
// End area of a write-once disc (track 2): 512 sectors (F2), 128 (F1), 288 (others).
ULONG YmfsEndAreaSectors(UCHAR MediumType);

BOOLEAN RwkfsrAutoFormatSetUpWriteBuffer(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Part, PUCHAR Buffer, ULONG Length,
                                         const TIME_FIELDS* Time, USHORT TypeAndZone, BOOLEAN ZeroFill, ULONG LastLsn,
                                         ULONG MetadataHeadLsn, ULONG MetadataEntryLsn, ULONG Nwa,
                                         BOOLEAN MetadataImage, BOOLEAN LvidOpen, BOOLEAN UseStamp, ULONG Stamp,
                                         BOOLEAN PreviousLocation);
BOOLEAN RwkfsrAutoFormatSetUpWriteBufferRE(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Row, PUCHAR Buffer,
                                           ULONG BufferBytes, const TIME_FIELDS* Time, USHORT TypeAndZone,
                                           ULONG LastLsn, ULONG NwaOfRow0, ULONG NwaOfRow1, ULONG CurrentNwa,
                                           BOOLEAN HasMetadataImage, BOOLEAN OpenIntegrity, BOOLEAN IsErase,
                                           ULONG VolumeStamp, BOOLEAN WithPreviousLocation);

// ---- Metadata extent image flush (image_flush.cpp) ------------------------------------------------------------

NTSTATUS RwkfsrMetadataExtentImageFlush(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT Device, PVCB Vcb, ULONG Slot,
                                        ULONG StartLsn, KGlobalBufferUseFile* Image, ULONG DriveType,
                                        BOOLEAN Verify);

// ---- Automatic formats (auto_format.cpp, auto_format_re.cpp) -----------------------------------------------------

NTSTATUS RwkfsrAutoFormat(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT Device, ULONG DriveType,
                          PIO_STATUS_BLOCK IoStatus, PUCHAR MediumAccepted, PUCHAR Damaged, BOOLEAN LvidOpen,
                          KGlobalBufferUseFile* Image, PULONG MetadataHeadLsn, BOOLEAN Skip,
                          BOOLEAN PreviousLocation);
NTSTATUS RwkfsrAutoFormatAndMountVolume(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT Device, ULONG DriveType,
                                        BOOLEAN Skip, PULONG CompletedSteps, PIO_STATUS_BLOCK IoStatus,
                                        KGlobalBufferUseFile* Image, PUCHAR MediumAccepted, PUCHAR Damaged,
                                        BOOLEAN LvidOpen, PULONG MetadataHeadLsn, BOOLEAN PreviousLocation);
NTSTATUS RwkfsrAutoFormatRE(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT Device, ULONG DriveType,
                            PIO_STATUS_BLOCK IoStatus, PUCHAR SerialNumberResult, BOOLEAN OpenIntegrity,
                            KGlobalBufferUseFile* Image, PULONG FirstNwa, BOOLEAN WithPreviousLocation);
NTSTATUS RwkfsrAutoFormatAndMountVolumeRE(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT Device, ULONG DriveType,
                                          BOOLEAN IsRetry, PIO_STATUS_BLOCK IoStatus, KGlobalBufferUseFile* Image,
                                          PUCHAR SerialNumberResult, BOOLEAN OpenIntegrity, PULONG FirstNwa,
                                          PUCHAR FormatUnitFailed, BOOLEAN WithPreviousLocation);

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
