// Drive and medium operations around the disc in the drive:
//   - the disc change between the slots of a cartridge, its watch and guard mode, the load log and
//     the read-stride read (disc_change.cpp);
//   - the medium information of the last written disc and its disc layout (disc_layout.cpp);
//   - the write-side drive commands: write enabling, reserve, verify, cache flush, defect list
//     (write_side.cpp);
//   - the volume metadata flush entry (metadata_flush_entry.cpp) and the caller's process name
//     (process_name.cpp);
//   - the disk read on a work item, the flush of the lower device and the defect status query
//     (lower_device.cpp).
//
// A command for a disc runs under the Vcb's DriveCommandMutex: the disc change first, then the command,
// then the mutex goes (SlotCommand below). Lock order: the Vcb resource, DriveIoResource,
// DriveCommandMutex, then WriteEnableMutex or CMCacheMutex (which guards the media-information copies);
// CMCacheMutex is never held while a command runs.
//
// The drive's answers are untrusted: every length and offset taken from them is bounded by the buffer
// it was read into.
#pragma once

#include "drive/diagnostic_logs.h"
#include "drive/drive_command.h"
#include "structures/fcb_lifecycle.h"
#include "fs_cache/fs_cache.h"
#include "support/global_buffer_use_file.h"
#include "support/kbuffer.h"
#include "drive/low_level_io.h"
#include "structures/name_tree.h"
#include "structures/ymfs_procs.h"

constexpr ULONG YMFS_IOCTL_DISK_GET_DRIVE_GEOMETRY = 0x00070000;

// Write-protect reason bits and mount status values of the drive's and the disc's failures.
constexpr ULONG RWKFS_WRITE_PROTECT_DRIVE_ERROR = 0x00000001;
constexpr ULONG RWKFS_WRITE_PROTECT_MEDIA_DEFECT = 0x00000100;
constexpr ULONG RWKFS_WRITE_PROTECT_CARTRIDGE_SWITCH = 0x00000400;
constexpr ULONG RWKFS_WRITE_PROTECT_FROM_CHANGE = 0x00100000;
constexpr ULONG RWKFS_MOUNT_STATUS_INTERNAL_ERROR = 0x80000002;
constexpr ULONG RWKFS_MOUNT_STATUS_DISC_CHANGE_GUARD = 0x80000003;
constexpr ULONG RWKFS_MOUNT_STATUS_CANNOT_HANDLE = 0x80000020;
// VcbState bit: the volume was taken out of writing because its writer handler's port went, not for
// anything the medium showed; a reloaded cartridge mounts afresh.
constexpr ULONG VCB_STATE_FLAG_WRITER_LOST = 0x08000000;

// Input of the reserve and verify of a range.
struct RWKFS_BLOCK_RANGE {
  LONG ZoneId;  // slot
  ULONG BlockOffset;
  ULONG NumberOfBlocks;
};
using PRWKFS_BLOCK_RANGE = RWKFS_BLOCK_RANGE*;

// The sizes of the disc structures and the defect-list package the drive answers with.
constexpr ULONG YMFS_DDS_SIZE = 64;
constexpr ULONG YMFS_TL_DDS_SIZE = 100;
constexpr ULONG YMFS_DI_SIZE = 4100;
constexpr ULONG YMFS_DFL_PACKAGE_SIZE = 32772;

// Every status the body raises becomes its result.
template <typename Body>
NTSTATUS RwkfsrStatusOf(Body&& body) {
  return FsCacheCatchAll(body, [](NTSTATUS code) { return code; });
}
// One 12-byte command to the volume's drive.
NTSTATUS RwkfsrSendCdb(PIRP_CONTEXT IrpContext, PVCB Vcb, const UCHAR (&Cdb)[12], UCHAR DataIn, PVOID Data,
                       ULONG Length, ULONG TimeOutValue);

// Big-endian fields of commands and answers.
inline ULONG YmfsGetBe32(const UCHAR* p) {
  return static_cast<ULONG>(p[0]) << 24 | static_cast<ULONG>(p[1]) << 16 | static_cast<ULONG>(p[2]) << 8 | p[3];
}
inline void YmfsPutBe32(UCHAR* p, ULONG value) {
  p[0] = static_cast<UCHAR>(value >> 24);
  p[1] = static_cast<UCHAR>(value >> 16);
  p[2] = static_cast<UCHAR>(value >> 8);
  p[3] = static_cast<UCHAR>(value);
}

// ---- Disc change (disc_change.cpp) ----

// Counts a disc change and trips guard mode when too many fall into the configured window.
NTSTATUS RwkfsrCheckDiscChangeNum(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot);
// Guard mode: the volume goes raw and the medium may be removed.
void RwkfsrSystemGurdDiscChange(PIRP_CONTEXT IrpContext, PVCB Vcb);
NTSTATUS RwkfsrOutputLogDiscUniqueID(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PVCB Vcb, PVOID Sense,
                                     ULONG Slot, PCWSTR CallerName);
NTSTATUS RwkfsrGetDiscUniqueID(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PVCB Vcb, PUCHAR Buffer,
                               ULONG Length, PVOID Sense);
// Reads the last 32-sector block of the previous read from the disc in the drive.
NTSTATUS RwkfsrBlankReadforReadStride(PIRP_CONTEXT IrpContext, PIRP Irp, PVCB Vcb, LONGLONG Lbo, ULONG ByteCount);

// Marks the volume raw with MountStatus and write-protect bits, logging the change and making the
// volume status report; the drive alarm and the medium removal are the caller's.
void RwkfsrMarkVolumeRawWith(PVCB Vcb, ULONG MountStatus, ULONG ProtectBits);
// While the volume is good: logs the drive's alarm code and allows the medium's removal.
void RwkfsrLogAlarmAndAllowRemoval(PIRP_CONTEXT IrpContext, PVCB Vcb);

// One command for the disc of a slot: takes DriveCommandMutex, logs the change frame and changes the
// disc (the caller's name travels in paged pool, "MqGF"); a failed change is logged with FailureFormat
// and the command runs only when Changed() holds. The mutex goes when the object does.
class SlotCommand {
 public:
  SlotCommand(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot, PCWSTR CallerName,
              PCWSTR FailureFormat = u"disc change error. error Status=%08X");
  ~SlotCommand();
  SlotCommand(const SlotCommand&) = delete;
  SlotCommand& operator=(const SlotCommand&) = delete;
  bool Changed() const { return NT_SUCCESS(changeStatus_); }
  NTSTATUS ChangeStatus() const { return changeStatus_; }

 private:
  PVCB vcb_;
  NTSTATUS changeStatus_;
};
// The media I/O error log of a slot after a failed command, when the thread is inside a transfer or
// the metadata flush (DriveIoResource held).
void RwkfsrLogMediaIoErrorIfInTransfer(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot);

// ---- Medium information and disc layout (disc_layout.cpp) ----

NTSTATUS RwkfsrGetMediaInfo(PIRP_CONTEXT IrpContext, PVCB Vcb, PVOID Sense);
// Buffer: at least 4100 bytes; holds the last structure read on return. Slot: the last written disc,
// or another disc of the cartridge, whose structures are read from the drive and kept nowhere.
NTSTATUS YmfsGetDiscLayout(PIRP_CONTEXT IrpContext, PVCB Vcb, KPooledBuffer* Buffer, PULONG L0StartPsn, PULONG Unused,
                           PULONG L1StartLsn, PULONG L1StartPsn, BOOLEAN Force, ULONG Slot = LAST_WRITTEN_SLOT);
NTSTATUS YmfsGetDiscLayoutTLRE(PIRP_CONTEXT IrpContext, PVCB Vcb, KPooledBuffer* Buffer, PULONG L0StartPsn,
                               PULONG Unused, PULONG L1StartLsn, PULONG L1StartPsn, PULONG L1EndPsn,
                               PULONG L2StartLsn, PULONG L2StartPsn, BOOLEAN Force,
                               ULONG Slot = LAST_WRITTEN_SLOT);
// Whether Slot names a disc other than the last written one.
inline bool YmfsIsOtherDisc(PVCB Vcb, ULONG Slot) { return Slot != LAST_WRITTEN_SLOT && Slot != Vcb->LastWrittenSlot; }
NTSTATUS RwkfsrMainteChangeUpdateCount(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot);

// ---- Write-side drive operations (write_side.cpp) ----

NTSTATUS YmfsControlWriteProtection(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN Challenge, BOOLEAN Enable, SHORT Value);
NTSTATUS RwkfsReserveWrite(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG FirstSector, ULONG SectorCount);
NTSTATUS YmfsReserveWriteRange(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot, PRWKFS_BLOCK_RANGE Range);
NTSTATUS YmfsSyncDriveCache(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot);
NTSTATUS YmfsVerifyRange(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot, PRWKFS_BLOCK_RANGE Range);

// ---- Volume metadata flush entry and process name ----

// The metadata writer's failure, which it has already logged and marked on the volume, is returned.
NTSTATUS RwkfsrFlushVolumeMetadata(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN Acquire);

// ---- Disk read on a work item, lower-device flush, defect status (lower_device.cpp) ----

NTSTATUS RwkfsrPerformDiskReadUseWorkItem(PIRP_CONTEXT IrpContext, PVCB Vcb, PVOID Buffer, ULONG Lsn,
                                          ULONG SectorCount, UCHAR Option1, UCHAR Option2, UCHAR Option3);
void RwkfsrPerformDiskReadWorkerRoutine(PDEVICE_OBJECT DeviceObject, PVOID Context);
NTSTATUS RwkfsrPerformFlushBuffers(PIRP_CONTEXT IrpContext, PVCB Vcb);
NTSTATUS RwkfsrGetPerformance(PIRP_CONTEXT IrpContext, PVCB Vcb, PULONG StartLba, PULONG Result);

// ---- Services of other parts of the driver that these operations call ----

NTSTATUS RwkfsrNonReplaceAreaSet(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT TargetDevice, ULONG Slot,
                                 PIO_STATUS_BLOCK IoStatus);
NTSTATUS YmfsPerformDiskRead(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot, PVOID Buffer, ULONG Lsn,
                             ULONG SectorCount, BOOLEAN ReturnErrors, UCHAR Unused, BOOLEAN NoDiscChange);
void YmfsOpenVolumeMetadata(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN OpenLvid);
// The volume metadata flush and the closes (metadata_writer/): MetadataExtImage may be null (the flush
// then uses its own); InTrackOperation is set by the track code only; VdsLinked (a UCHAR, optional) is
// cleared on entry and set when the volume descriptor sequence was written.
void YmfsFlushVolumeMetadataSub(PIRP_CONTEXT IrpContext, PVCB Vcb, KGlobalBufferUseFile* MetadataExtImage,
                                BOOLEAN InTrackOperation, BOOLEAN isBitmapUse);
void YmfsCloseVolumeMetadataSub(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN CloseLvid, ULONG InTrackOperation,
                                BOOLEAN MakeCacheCoherent, PVOID VdsLinked);
void YmfsCloseVolumeMetadataSubRE(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN CloseLvid, ULONG InTrackOperation,
                                  BOOLEAN UpdateDefectMap, BOOLEAN MakeCacheCoherent);
