// Commands to the drive unit.
//
// Every command the driver sends to a drive, other than the data transfers of low_level_io.h, goes
// through YmfsPerformScsiCmd (one CDB as an IOCTL_SCSI_PASS_THROUGH_DIRECT request) or
// YmfsPerformDevIoCtrl (any device control request). Neither sends from the caller's thread: the
// request is built, sent and waited for on a worker thread of the delayed work queue, and the caller
// waits for that. Commands are synchronous for the caller and take no lock of their own.
//
// Above the transport sit the small unit commands (identity, clock, eject lock, stop, event status) and
// the readers of disc, track and OPC information with their copies of the last written disc's answers.
// The copies are the Vcb's Lw fields (LwRdi0 disc information, LwRdi2 POW resources, LwTrackInfo and
// LwTrackInfo1 tracks 1 and 2, LwOrd OPC resources) and the Mi fields loaded from the management
// cache; both sets are guarded by CMCacheMutex, which is never held while DriveCommandMutex is taken
// or a command runs.
#pragma once

#include "storage/control_codes.h"
#include "structures/ymfs_procs.h"

// ---- Transport -----------------------------------------------------------------------------------------

// The pass-through block: SCSI_PASS_THROUGH_DIRECT in its 64-bit layout, a filler, the sense buffer.
constexpr ULONG YMFS_SPTI_SENSE_OFFSET = 60;
constexpr UCHAR YMFS_SPTI_SENSE_LENGTH = 32;
struct YMFS_SPTI_BLOCK {
  SCSI_PASS_THROUGH_DIRECT Spt;
  ULONG Filler;
  UCHAR SenseBuffer[YMFS_SPTI_SENSE_LENGTH];
  ULONG Reserved;
};
static_assert(sizeof(YMFS_SPTI_BLOCK) == 96 && offsetof(YMFS_SPTI_BLOCK, SenseBuffer) == YMFS_SPTI_SENSE_OFFSET);

// Sends one CDB (at most 16 bytes; a longer one is refused with STATUS_INVALID_PARAMETER). A non-zero
// SCSI status gives STATUS_IO_DEVICE_ERROR and the "CMD fail" line; a MEDIUM ERROR also counts a
// defect report in the IrpContext's Vcb. Otherwise the control request's own status. IoStatus and
// ScsiStatus are optional.
NTSTATUS YmfsPerformScsiCmd(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, const UCHAR* Cdb, UCHAR CdbLength,
                            UCHAR DataIn, PVOID DataBuffer, ULONG DataTransferLength, ULONG TimeOutValue,
                            PIO_STATUS_BLOCK IoStatus, PUCHAR ScsiStatus);
// The same with the caller's block, which holds the port's answer (sense data included) on return.
NTSTATUS RwkfsPerformScsiCmdWithSptiBlock(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, const UCHAR* Cdb,
                                          UCHAR CdbLength, UCHAR DataIn, PVOID DataBuffer, ULONG DataTransferLength,
                                          ULONG TimeOutValue, YMFS_SPTI_BLOCK* Block, PIO_STATUS_BLOCK IoStatus,
                                          PUCHAR ScsiStatus);
// Sends a device control request to DeviceObject from a work item and waits for it; the completion
// status, or STATUS_INSUFFICIENT_RESOURCES when the work item, its context or the IRP cannot be had.
NTSTATUS YmfsPerformDevIoCtrl(PIRP_CONTEXT IrpContext, ULONG IoControlCode, PDEVICE_OBJECT Device, PVOID InputBuffer,
                              ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength,
                              BOOLEAN InternalDeviceIoControl, BOOLEAN OverrideVerify, PIO_STATUS_BLOCK Iosb,
                              BOOLEAN ForceDirectWrite);
// The work item's routine and the build-send-wait it runs.
void RwkfsrPerformDevIoCtrlWorkerRoutine(PDEVICE_OBJECT DeviceObject, PVOID Context);
NTSTATUS RwkfsrPerformDevIoCtrlUseWorkItem(PIRP_CONTEXT IrpContext, ULONG IoControlCode, PDEVICE_OBJECT DeviceObject,
                                           PVOID InputBuffer, ULONG InputBufferLength, PVOID OutputBuffer,
                                           ULONG OutputBufferLength, BOOLEAN InternalDeviceIoControl,
                                           BOOLEAN OverrideVerify, PIO_STATUS_BLOCK IoStatus, BOOLEAN ForceDirectWrite);
// Completion of a user's device control request passed down to the drive (Context = the Vcb): follows
// a load of a slot.
NTSTATUS DeviceControlCompletionRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
// A storage property query passed down: the volume and the property asked for. The completion routine
// frees it.
struct YMFS_STORAGE_QUERY_CONTEXT {
  PVCB Vcb;
  ULONG PropertyId;
};
using PYMFS_STORAGE_QUERY_CONTEXT = YMFS_STORAGE_QUERY_CONTEXT*;
// Null when the pool has none.
PYMFS_STORAGE_QUERY_CONTEXT YmfsAllocateStorageQueryContext(PVCB Vcb, ULONG PropertyId);
// Completion of a storage property query (Context from YmfsAllocateStorageQueryContext): a device
// descriptor without a serial number gets the drive's when it fits; then as DeviceControlCompletionRoutine.
NTSTATUS StorageQueryCompletionRoutine(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
// A LOAD/UNLOAD MEDIUM CDB that loads (LoEj and Start set), not one that unloads.
bool YmfsIsLoadCdb(const UCHAR* Cdb);

// ---- Unit commands ---------------------------------------------------------------------------------------

// INQUIRY: vendor (8), product (16) and revision (4) bytes, each cut to the caller's size.
NTSTATUS RwkfsrGetStdData(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PVCB Vcb, PUCHAR VendorId,
                          ULONG VendorIdSize, PUCHAR ProductId, ULONG ProductIdSize, PUCHAR Revision,
                          ULONG RevisionSize, PIO_STATUS_BLOCK IoStatus);
// INQUIRY page 80h: at most 16 serial-number bytes, cut to the caller's size.
NTSTATUS RwkfsrGetProductSNO(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PVCB Vcb, PUCHAR SerialNumber,
                             ULONG Size, PIO_STATUS_BLOCK IoStatus);
// MODE SENSE page 22h: the three big-endian values; the outputs stay as they were on failure.
NTSTATUS RwkfsrGetReadWriteBlockSizeModePage(PIRP_CONTEXT IrpContext, PVCB Vcb, PUSHORT Value1, PUSHORT Value2,
                                             PUSHORT ReadWriteBlockSize);
// Sets the drive's clock to the system time (seconds since 2003-01-01).
NTSTATUS YmfsSetCurrentTime(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice);
NTSTATUS YmfsSetTime(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, ULONG Seconds);
// YmfsPerformMediaRemoval is declared in ymfs_procs.h.
// Counts the volume's eject locks: PREVENT on the first enable, ALLOW on the last disable; with Eject a
// disable also asks the drive to eject. 0 when nothing was sent.
NTSTATUS YmfsToggleMediaEjectDisable(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN Enable, BOOLEAN Eject);
NTSTATUS YmfsrStartStopUnit(PIRP_CONTEXT IrpContext, PVCB Vcb, UCHAR PowerByte, PIO_STATUS_BLOCK IoStatus);
// GET EVENT STATUS NOTIFICATION (media class): whether the user pressed eject (drive types 5 to 13).
NTSTATUS YmfsGetMediaEventStatus(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT TargetDevice, BOOLEAN ControlFlag,
                                 PBOOLEAN EjectRequested, PIO_STATUS_BLOCK IoStatus);

// ---- Disc, track and OPC information -------------------------------------------------------------------------

// READ DISC INFORMATION of a slot: standard information when DiscStatus or LastTrackNumber is asked
// for, POW resources when PowMapEntries or PowRemainingUpdates is. NoLock: the caller holds
// DriveCommandMutex with the right disc loaded (or has no Vcb); the raw answers go to DiscInfo (36
// bytes) and PowInfo (16 bytes). Force: ask the drive even when a copy could answer.
NTSTATUS YmfsrReadDiscInfomation(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PVCB Vcb, ULONG Slot,
                                 PULONG DiscStatus, PULONG LastTrackNumber, PULONG PowMapEntries,
                                 PULONG PowRemainingUpdates, PIO_STATUS_BLOCK IoStatus, BOOLEAN NoLock,
                                 PUCHAR DiscInfo, PUCHAR PowInfo, BOOLEAN Force);
// READ TRACK INFORMATION of a logical track; unless NoCheck, track 1 is checked for NWA_V and damage.
NTSTATUS YmfsrReadTrackInfomation(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, ULONG TrackNumber, PVCB Vcb,
                                  ULONG Slot, PULONG Nwa, PULONG FreeBlocks, PULONG TrackSize, PUCHAR Damage,
                                  PIO_STATUS_BLOCK IoStatus, BOOLEAN NoCheck, PULONG TrackStart, BOOLEAN Force);
// The remaining OPC resources (vendor D5h).
NTSTATUS YmfsrGetOPCResourceData(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PVCB Vcb, ULONG Slot,
                                 PULONG OpcCount, BOOLEAN Force);

// ---- Media resources and the track record ---------------------------------------------------------------

// Whether the last written disc can still be written. During the mount, failures make the volume
// read-only instead of failing the check.
NTSTATUS YmfsrCheckMediaResources(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN MountProcess, PUCHAR Damage,
                                  PUCHAR ReadOnly, PUCHAR WornOut);

// What RWKFSCTL_GET_VOLUME_TRACK_INFORMATION returns to the writer.
struct RWKFS_TRACK_INFORMATION {
  ULONG MaxCreatableTrackCount;
  ULONG TrackId;
  ULONG NextWritableBlockOffset;
  ULONG NumberOfBlocks;
};
using PRWKFS_TRACK_INFORMATION = RWKFS_TRACK_INFORMATION*;
NTSTATUS YmfsrGetTrackInfomation(PIRP_CONTEXT IrpContext, PVCB Vcb, PRWKFS_TRACK_INFORMATION TrackInfo, ULONG Length,
                                 PULONG ReturnedLength);

// ---- Services of other parts of the driver ------------------------------------------------------------------

// Moves the drive to the disc of Slot (LAST_WRITTEN_SLOT, SLOT_NO_CHANGE or a slot number); the
// caller holds DriveCommandMutex. CallerName may be null.
NTSTATUS RwkfsrDiscChangeforVarious(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot, PWSTR CallerName);
// Moves NWA of a rewritable medium to the start of a window of SectorCount sectors free of defects
// (format/defect_map.cpp): STATUS_SUCCESS no defect in the window at StartLsn; STATUS_UNSUCCESSFUL the
// NWA moved (or reached the end of the map or of the partition: the caller checks the new NWA);
// STATUS_UNRECOGNIZED_VOLUME not a rewritable medium (the volume is marked raw).
NTSTATUS RwkfsrSearchDefectAndChangeNWA(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG StartLsn, ULONG SectorCount);

// ---- Shared by the senders that change the disc first ---------------------------------------------------------

// The level-D lines announcing a disc change to Slot, when it moves the drive.
void YmfsLogDiscChange(PVCB Vcb, ULONG Slot);
// A pool copy ("MqGF") of the caller name handed to RwkfsrDiscChangeforVarious; null when pool is short.
PWSTR YmfsAllocateCallerName(PCWSTR Name);
void YmfsFreeCallerName(PWSTR Name);
