// The checks the mount runs on a drive and its cartridge before and around the UDF parse.
//
//   settings.cpp          the per-mount registry settings (Settings and jovudfsr keys), the single-value
//                         reader YmfsRegRead, the raw-mount readers and the sensitive alarm mode
//   recognition.cpp       which drive model (DriveType), which medium (MODE SENSE), how large (the
//                         lower device's length, the volume size)
//   capacity.cpp          READ CAPACITY, READ FORMAT CAPACITIES, the direct read
//   light_readers.cpp     anchor -> VDS -> LVIS of the disc in the drive or of the FS-management cache,
//                         without touching the Vcb's partition record
//   rollback_parse.cpp    the rollback's full anchor and VDS parses
//   disc_state.cpp        blank, formatted, finalized and finalizing discs; the all-erase check
//   last_written.cpp      the search for the last written disc of the cartridge
//   dead_volumes.cpp      the clean-up of volumes whose medium is gone
//   housekeeping.cpp      auto loading, the cartridge's write protection, the lower device
//   cm_checks.cpp         the cartridge memory against the medium, and the driver's own record 1500h
//   drive_setup.cpp       vendor mode pages 20h and 21h, raw-mount device information, USB transfer size,
//                         MECHANISM STATUS
//
// The mount calls these in the order its road gives and decides from their outputs; apart from the raw
// markings named at each routine, the checks leave decisions to it. Everything read from the drive, the
// medium, the cartridge memory or the registry is untrusted: slots are checked against the cartridge's
// slot count, lengths against the buffers they size.
#pragma once

#include "rwkfs_limits.h"
#include "drive/cartridge_memory.h"
#include "drive/drive_medium.h"
#include "support/error_log.h"
#include "volume/volume_descriptors.h"

// ---- Drive models and media ----------------------------------------------------------------------------

constexpr ULONG RWKFS_DRIVE_TYPE_NONE = 0;
constexpr ULONG RWKFS_DRIVE_TYPE_FIRST_GEN3 = 11;  // 11 to 13: the third-generation drives

struct RWKFS_DRIVE_MODEL {
  ULONG DriveType;
  const char* ProductPrefix;  // compared over its own length
  const char16_t* UsbId;      // USB vendor and product id (8 hex digits) for the USB models, else null
  ULONG MaximumTransferLength;  // what the USB storage driver is to use, 0: not set
};
// Every model the driver serves, in the order product identifiers are compared.
extern const RWKFS_DRIVE_MODEL RwkfsDriveModels[9];

// The medium type codes the driver handles; FALSE for any other.
BOOLEAN RwkfsIsSupportedMedium(UCHAR MediumType, PUCHAR IsRewritable);

// The storage device descriptor's identification, judged from the 132 bytes the query returns.
NTSTATUS RwkfsrClassifyDeviceDescriptor(PVCB Vcb, const UCHAR* Descriptor, ULONG Length, PULONG DriveType);

// ---- Recognition (recognition.cpp) ----------------------------------------------------------------------

NTSTATUS RwkfsrCheckVIdAndPId(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PVPB Vpb, PIO_STATUS_BLOCK IoStatus,
                              PULONG DriveType);
NTSTATUS RwkfsrCheckMediumTypeToModeSense(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PVCB Vcb,
                                          PUCHAR MediumType, PUCHAR IsRewritableMedium, PIO_STATUS_BLOCK IoStatus,
                                          BOOLEAN RefuseUnsupported, PUCHAR IsUnrecordable, PULONG ModePageValue,
                                          PUCHAR CommandFailed);
NTSTATUS RwkfsrCheckLengthMedia(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PIO_STATUS_BLOCK IoStatus,
                                PUCHAR SizeRecognized, PLONGLONG VolumeLength, PULONG VolumeSectors, ULONG DriveType,
                                PUCHAR NoMedia);

// ---- Capacity (capacity.cpp) ------------------------------------------------------------------------------

// RwkfsrReadCapacity is declared in volume_writers.h (the VDS writer reads the last LBA with it).
NTSTATUS RwkfsrReadFormatCapacity(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot, PUCHAR DescriptorType);
NTSTATUS RwkfsrRecognizeGetVolumeSize(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT TargetDevice, ULONG Slot,
                                      ULONG DriveType, BOOLEAN NoDiscChange, PUCHAR LowerRecognized,
                                      PLONGLONG VolumeLength, PULONG VolumeSectors);
NTSTATUS RwkfsrPerformDiskReadDirect(PIRP_CONTEXT IrpContext, PVCB Vcb, PVOID Buffer, ULONG Lsn, USHORT SectorCount);

// RWKFS_SL_MIN_SECTORS (rwkfs_limits.h), the smallest disc: a device of unknown model must be at least this large.
// Length and size from the lower device (IOCTL_DISK_GET_LENGTH_INFO confirmed by the partition
// information); refuses an unknown model's device below the smallest disc. Shared by the two size checks.
NTSTATUS RwkfsrLowerVolumeLength(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, ULONG DriveType,
                                 PLONGLONG VolumeLength, PULONG VolumeSectors);
// The first sector of the last whole 32-sector block of a disc of VolumeSectors sectors (0 below 32).
inline ULONG RwkfsLastBlockLsn(ULONG VolumeSectors) { return VolumeSectors < 32 ? 0 : (VolumeSectors - 31) & ~31u; }

// ---- Volume structure readers (light_readers.cpp) ---------------------------------------------------------

NTSTATUS RwkfsrReadAVDPForLWDSWO(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG VolumeSectors, PULONG MvdsLsn,
                                 PULONG RvdsLsn, PULONG VdsSize, PUSHORT TagSerialNumber);
NTSTATUS RwkfsrReadAVDPFromFSCache(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG VolumeSectors, PULONG MvdsLsn,
                                   PULONG RvdsLsn, PULONG VdsSize, PUSHORT TagSerialNumber);
NTSTATUS RwkfsrReadVDSForLWDSWO(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG MvdsLsn, ULONG RvdsLsn, ULONG VdsSize,
                                PULONG LvidsLsn, PULONG LvidsSize, PUCHAR MaxVolumeSequenceNumber);
NTSTATUS RwkfsrReadVDSFromFSCache(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG MvdsLsn, ULONG RvdsLsn, ULONG VdsSize,
                                  PULONG LvidsLsn, PULONG LvidsSize, PUCHAR MaxVolumeSequenceNumber);
NTSTATUS RwkfsrReadLVIDSForLWDSWO(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG LvidsLsn, ULONG LvidsSize,
                                  USHORT TagSerialNumber, PUCHAR IsFinalized, PUCHAR IsFinalizing);
NTSTATUS RwkfsrReadLVIDSFromFSCache(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG LvidsLsn, ULONG LvidsSize,
                                    USHORT TagSerialNumber, PUCHAR IsFinalized, PUCHAR IsFinalizing);
NTSTATUS RwkfsrParseAVDP_VDS(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG VolumeSectors, PUCHAR VdsFailed,
                             PUCHAR AvdpFailed, PUCHAR DiscChangeNeeded);
// The largest integrity sequence the disc reader takes: what the FS-management cache keeps of it.
constexpr ULONG RWKFS_MAX_LVIS_BYTES = 0x10000;

// ---- Disc-state checks (disc_state.cpp) -------------------------------------------------------------------

BOOLEAN RwkfsrIsBlankVRSArea(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PBOOLEAN Known = nullptr);
BOOLEAN RwkfsrIsFormatDisc(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG VolumeSectors, BOOLEAN DefaultResult,
                           NTSTATUS* Status);
BOOLEAN RwkfsrIsFormatedDiscForR_And_RE(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PVCB Vcb,
                                        ULONG VolumeSectors, PUCHAR IsChecked, PULONG FormatStatus,
                                        PULONG NumberOfTracks, PIO_STATUS_BLOCK IoStatus);
NTSTATUS RwkfsrIsLVIDFinalizedForLWDSWO(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG VolumeSectors, PUCHAR IsFinalized,
                                        PUCHAR MaxVolumeSequenceNumber);
NTSTATUS RwkfsrIsLVIDFinalizedFromFSCache(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG VolumeSectors,
                                          PUCHAR IsFinalized, PUCHAR MaxVolumeSequenceNumber);
NTSTATUS RwkfsrIsFinalizedOrFinalizingDisc(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG VolumeSectors,
                                           PUCHAR IsFinalizedOrFinalizing);
NTSTATUS RwkfsrIsFinalizedForAllEraseAndRollBack(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT TargetDevice);

// ---- Last written disc search (last_written.cpp) --------------------------------------------------------------

void RwkfsrLastWrittenDiscSearch(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PVCB Vcb, ULONG VolumeSectors,
                                 PULONG FormatStatus, PULONG NumberOfTracks, PUCHAR WSLN_WD, PUCHAR DiscLoaded,
                                 PIO_STATUS_BLOCK IoStatus, PUCHAR MSLN_WD);
// MECHANISM STATUS: the slot in the drive (-1 when no disc is in it) and the slots of the cartridge.
NTSTATUS RwkfsrMechanismStatus(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PLONG CurrentSlot,
                               PUCHAR SlotsAvailable);

// ---- Mount settings and housekeeping (dead_volumes.cpp, housekeeping.cpp, settings.cpp) -------------------------

NTSTATUS RwkfsrGetRegistrySettings(PCWSTR ValueName, PULONG Value);
void RwkfsrGcExistingVCB(PIRP_CONTEXT IrpContext);
NTSTATUS RwkfsrGetAutoLoadingMode(PIRP_CONTEXT IrpContext, PVCB Vcb, PIO_STATUS_BLOCK IoStatus, PUCHAR AutoLoadingMode);
NTSTATUS RwkfsrCtrlModeSelectSet(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT TargetDevice,
                                 PIO_STATUS_BLOCK IoStatus);
NTSTATUS RwkfsrGetWriteProtect(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR IsWriteProtect);
NTSTATUS RwkfsrFixTargetDeviceObject(PIRP_CONTEXT IrpContext, PVCB Vcb);

// ---- Cartridge-memory medium checks (cm_checks.cpp) --------------------------------------------------------------

NTSTATUS RwkfsrIsCorrespondMedia(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PVCB Vcb, PUCHAR IsReadOnly,
                                 PIO_STATUS_BLOCK IoStatus, PUCHAR CmMediumType, PUSHORT CmMediumTypeInfo,
                                 PUCHAR CmSlotGroupUnread, PUCHAR MSLN_WD);
struct RWKFS_CM_BACK_INFO {
  USHORT Code;
  ULONG64 Value;
};
NTSTATUS RwkfsrIsCorrespondFormat(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PVCB Vcb, PUCHAR IsRawMount,
                                  PUCHAR FormatMismatch, PIO_STATUS_BLOCK IoStatus, PUCHAR CmRecordNotUsable,
                                  RWKFS_CM_BACK_INFO* BackInfo, PUCHAR BackInfoAllOnes);

// ---- Drive set-up (drive_setup.cpp) ----------------------------------------------------------------------------

// RwkfsrNonReplaceAreaSet is declared in drive_medium.h (the disc change calls it after each load).
NTSTATUS RwkfsrJovDtaCtrlModePageUseModeSelectSet(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT TargetDevice,
                                                  BOOLEAN SetSlot, UCHAR ucSetMSNData, BOOLEAN SetSecondValue,
                                                  UCHAR SecondValue, PIO_STATUS_BLOCK IoStatus);
NTSTATUS RwkfsrSetDeviceInfoForRawMountFlags(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PVCB Vcb,
                                             PIO_STATUS_BLOCK IoStatus);
NTSTATUS RwkfsrSetMaximumTransferLength(PIRP_CONTEXT IrpContext, PVCB Vcb, PCWSTR UsbId, ULONG UsbIdLength,
                                        ULONG MaximumTransferLength);
// Whether the drive is to be left open for writes by the mount's set-up: FALSE for a volume that is raw
// or carries a write-protect reason, so that the drive stays protected for volumes not to be written.
BOOLEAN RwkfsrVolumeMayBeWritten(PVCB Vcb);
// For a volume that may be written: the drive's write protection cleared and its write commands enabled
// (with Renew, enabled afresh). The mode pages themselves need neither, so for any other volume nothing
// is sent and the drive stays protected. A failure of the enabling is logged and returned.
NTSTATUS RwkfsrOpenDriveForWrites(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN Renew);

// ---- Per-mount registry settings (settings.cpp) ---------------------------------------------------------------

#define RWKFS_PRODUCT_KEY u"\\Registry\\Machine\\Software\\Wow6432Node\\Zarv Corporation\\Velarion Software"
constexpr WCHAR RWKFS_SETTINGS_KEY[] = RWKFS_PRODUCT_KEY u"\\Settings";
constexpr WCHAR RWKFS_DRIVER_KEY[] = RWKFS_PRODUCT_KEY u"\\jovudfsr";
constexpr WCHAR RWKFS_ROLLBACK_KEY[] = RWKFS_PRODUCT_KEY u"\\RollbackPoint";
constexpr WCHAR RWKFS_DEFAULT_LOCAL_CACHE_FOLDER[] =
    u"\\DosDevices\\C:\\Program Files (x86)\\Zarv\\Velarion Software\\jovudfsr\\LocalCacheFile";

constexpr ULONG RWKFS_WRITE_PROTECT_REC_INHIBIT = 0x00040000;
constexpr ULONG VCB_STATE_FLAG_RAW_REQUESTED = 0x00000010;

// KeyName is not read; it names the key in callers' logs.
NTSTATUS YmfsRegRead(HANDLE Key, PCWSTR KeyName, PCWSTR ValueName, ULONG BufferSize, PVOID Buffer, PULONG Length);
NTSTATUS YmfsParseRegistrySettings(PIRP_CONTEXT IrpContext, PVCB Vcb);
NTSTATUS YmfsParseRegistrySettingsForYmudfsr(PIRP_CONTEXT IrpContext, PVCB Vcb);
NTSTATUS YmfsParseRegistrySettingsForRawMount(PIRP_CONTEXT IrpContext, PVCB Vcb, WCHAR DriveLetter, PUCHAR ForceRaw);
NTSTATUS YmfsParseRegistrySettingsForRawMountFlags(PIRP_CONTEXT IrpContext, PVCB Vcb, WCHAR DriveLetter,
                                                   PUCHAR RawFlag);
NTSTATUS RwkfsrParseRegistrySettingsForSensitiveAlarmMode(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR Enabled);

// ---- Services of other parts of the driver ------------------------------------------------------------------------

// Asks the lower driver for its geometry and length, so that it learns the medium's size.
NTSTATUS YmfsRecognizeVolSizeToLower(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice);
// Purges the cached file objects of the tree below Dcb.
void YmfsPurgeReferencedFileObjects(PIRP_CONTEXT IrpContext, PDCB Dcb, BOOLEAN Force);
// The rewritable medium's anchor and descriptor-sequence parses.
NTSTATUS RwkfsrParseAVDPRE(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot, ULONG VolumeSectors, UCHAR PassThroughFlag,
                           UCHAR FromFsCache, UCHAR ToFsCache);
NTSTATUS RwkfsrParseVDSRE(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG MvdsLsn, ULONG RvdsLsn, ULONG VdsSize,
                          PUCHAR DiscChangeNeeded, UCHAR PassThroughFlag, UCHAR FromFsCache, UCHAR ToFsCache);
