// The mount of a cartridge volume and what follows from it.
//
//   mount_volume.cpp    YmfsMountVolume: the drive, cartridge and disc checks, the choice between the
//                       FS-management cache and the disc, the structure reading, the completion work on
//                       the medium and the finish (write policy, report, queueing, notification)
//   verify_volume.cpp   YmfsVerifyVolume: is the cartridge in the drive still the mounted one
//   restore_point.cpp   the rollback request and the mount at a restore point
//   mount_report.cpp    the mount's result report, the finalizing state, the writability query and the
//                       drive's write protection for paths outside a mounted volume
//
// A raw mount is a normal outcome: the volume exists without a file system, so that the cartridge
// programs still reach the drive and the cartridge memory. The mount fails only when the drive or the
// medium cannot be identified, when its objects cannot be built, or when the medium changed under it.
#pragma once

#include "format/format.h"

#include "mount/mount_checks.h"

// Mount information values of the mount.
constexpr ULONG RWKFS_ACCESS_MODE_FINALIZING = 1;
constexpr ULONG RWKFS_MOUNT_STATUS_INTERNAL = 0x80000001;
constexpr ULONG RWKFS_MOUNT_STATUS_DEVICE_COMMAND = 0x80000002;
constexpr ULONG RWKFS_MOUNT_STATUS_NO_FS_CACHE = 0x80000004;
constexpr ULONG RWKFS_WRITE_PROTECT_FINALIZED_MEDIA = 0x00001000;
constexpr ULONG RWKFS_WRITE_PROTECT_CM_SETTING = 0x00002000;
constexpr ULONG RWKFS_WRITE_PROTECT_RESTORE_POINT = 0x00020000;
constexpr ULONG RWKFS_WRITE_PROTECT_BY_DRIVER = 0x00080000;
// Reasons that protect the medium itself: no mount step writes to a cartridge that carries one.
constexpr ULONG RWKFS_WRITE_PROTECT_MEDIUM_LOCKS =
    RWKFS_WRITE_PROTECT_CARTRIDGE_SWITCH | RWKFS_WRITE_PROTECT_CM_SETTING | RWKFS_WRITE_PROTECT_REC_INHIBIT;

constexpr ULONG VCB_STATE_FLAG_MIRROR_FE_VALID = 0x00800000;

// IRP_MN_MOUNT_VOLUME: STATUS_SUCCESS when a volume was kept (whatever its access mode),
// STATUS_UNRECOGNIZED_VOLUME otherwise, or the failure of a check made before any volume object exists.
NTSTATUS YmfsMountVolume(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, PVPB Vpb);
// IRP_MN_VERIFY_VOLUME: completes the request with success (the same cartridge) or STATUS_WRONG_VOLUME.
NTSTATUS YmfsVerifyVolume(PIRP_CONTEXT IrpContext, PIRP Irp);

// The rollback request of the RollbackPoint key, taken into the VCB when it names the loaded cartridge
// (restore_point.cpp); the key of another cartridge's request stays.
NTSTATUS YmfsParseRegistrySettingsForRollback(PIRP_CONTEXT IrpContext, PVCB Vcb);
// Loads the restore point's disc, checks the cartridge and builds the metadata file, the file set and the
// label from the request's locations. Out32 and Out12 receive the metadata entry's location and
// modification time. A failure (also a drive that does not hold the disc) fails the restore-point mount.
NTSTATUS MountFromRestorePoint(PIRP_CONTEXT IrpContext, PVCB Vcb, PULONG Out32, PUCHAR Out12);
// The volume label from a NUL-terminated name, cut to 126 bytes; an empty name leaves the label.
void RwkfsrCopyVolumeLabel(PVCB Vcb, PCWSTR Name);

void YmfsOutputMountProcessResult(PIRP_CONTEXT IrpContext, PVCB Vcb, UCHAR Success, PCWSTR Text);
void RwkfsrVolumeStatusFinalizing(PIRP_CONTEXT IrpContext, PVCB Vcb);
BOOLEAN YmfsIsMediaWriteProtected(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, BOOLEAN OverrideVerify);

// ---- Services of other parts of the driver that the mount calls ----

// The defect map of a rewritable disc.
NTSTATUS RwkfsrMakeDefectMap(PIRP_CONTEXT IrpContext, PVCB Vcb);
// The back-track of a rewritable volume of Policy 4 or 5 (format/backtrack.cpp) on the volume's target
// device. SkipFinalStep: the cartridge memory records the final step as done; ClearRecord: the
// record is cleared at a successful end (the mount's resume).
NTSTATUS RwkfsrBackTrackRoutineRE(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT DeviceObject, ULONG Policy,
                                  BOOLEAN SkipFinalStep, BOOLEAN ClearRecord);
// Mounts the next track of a volume that continues on another disc.
NTSTATUS RwkfsrMountNextTrack(PIRP_CONTEXT IrpContext, PVCB Vcb, BOOLEAN IntegrityOpen);
// Arms the volume cleaner of the volume.
void YmfsLaunchVolumeCleaner(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Reason);
