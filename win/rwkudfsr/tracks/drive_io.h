// Sector transfers on a chosen disc of the cartridge and the drive settings a mounted volume applies.
//
// YmfsPerformDiskRead (declared in drive/drive_medium.h) and YmfsPerformDiskVerifyWrite (declared in
// volume/volume_descriptors.h) bring the slot's disc into the drive and transfer under the Vcb's
// DriveCommandMutex, so that no other thread's disc change can come between the change and the
// transfer. Slot 99 is the disc in the drive, -1 the last written disc. With the no-raise flag clear a
// failure is raised (normalised); set, it is returned. They never retry: callers count their own
// attempts. Verification after writing is a drive setting (VerifyOnWrite, applied by
// RwkfsrSetAutomaticallyVerify); the direct-command path (VCB_STATE_FLAG_DIRECT_WRITE_COMMAND) sends
// WRITE AND VERIFY instead.
//
// RwkfsrSetAlarm (declared in structures/ymfs_procs.h) raises the drive's alarm once per volume on the
// drives and firmware that support it, when the SensitiveAlarmMode setting is on.
// RwkfsrSetMediumSerialNum (declared in fs_cache/fs_cache.h) reads the medium identifier from the
// cartridge memory, or makes one up for discs changed by hand.
#pragma once

#include "structures/ymfs_struc.h"

// One request carries at most this many sectors.
constexpr ULONG YMFS_MAX_SECTORS_PER_REQUEST = 0xFFFF;

// Makes the lower disk driver refresh its idea of the medium's size (drive geometry, then length).
NTSTATUS YmfsRecognizeVolSizeToLower(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice);

// The handle changed the drive's write-verify mode and has not yet reset it.
constexpr ULONG CCB_FLAG_WRITE_VERIFY_MODE_SET = 0x00800000;
// Applies NewValue (or, with Restore, the value saved by the last change) as the drive's
// verify-after-write. A value the drive refuses is not kept: VerifyOnWrite keeps its old value.
NTSTATUS RwkfsrSetAutomaticallyVerify(PIRP_CONTEXT IrpContext, PVCB Vcb, PCCB Ccb, UCHAR NewValue, UCHAR Restore);
// The firmware revision number of a 4-character product revision: leading blanks skipped, then the
// decimal digits in order, every other character ignored ("1.06" is 106).
ULONG YmfsFirmwareRevisionNumber(const UCHAR (&Revision)[4]);

// ---- Services of other parts of the driver ----

// The Settings value SensitiveAlarmMode: *Enabled 1 when it reads as a non-zero 32-bit number.
NTSTATUS RwkfsrParseRegistrySettingsForSensitiveAlarmMode(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR Enabled);
