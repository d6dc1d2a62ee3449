// Routines of the file-system driver that its library does not define yet. The host links the whole
// driver library, so each definition here is weak: the driver's own definition replaces it as soon as
// the driver has one. Until then each answers as a road that is not there: writes, creations and the
// rewritable volume structures fail, the volume stays readable, nothing claims to have been written.
#include "drive/drive_medium.h"
#include "mount/mount_checks.h"
#include "mount/mount_sequence.h"
#include "structures/fcb_lifecycle.h"
#include "structures/file_entry.h"
#include "structures/name_tree.h"
#include "volume/volume_writers.h"

#define JOV_DRIVER_GAP __attribute__((weak))

JOV_DRIVER_GAP void RwkfsGetCallerProcessName(PVCB Vcb, PWSTR Buffer) {
  RtlZeroMemory(Buffer, 64);
  ULONG length = 62;
  RwkfsrGetProcessImageName(Vcb, Buffer, &length, FALSE);
}

JOV_DRIVER_GAP NTSTATUS RwkfsrBackTrackRoutineRE(PIRP_CONTEXT, PVCB, ULONG, BOOLEAN) { return STATUS_NOT_IMPLEMENTED; }
JOV_DRIVER_GAP NTSTATUS RwkfsrMountNextTrack(PIRP_CONTEXT, PVCB, BOOLEAN) { return STATUS_NOT_IMPLEMENTED; }

JOV_DRIVER_GAP void RwkfsrClearCMCache(PIRP_CONTEXT, PVCB Vcb) {
  KeWaitForSingleObject(&Vcb->CMCacheMutex, Executive, KernelMode, FALSE, nullptr);
  Vcb->IsStoredLwRdi0 = Vcb->IsStoredLwRdi2 = Vcb->IsStoredLwTrackInfo = Vcb->IsStoredLwTrackInfo1 = 0;
  Vcb->IsStoredLwRds8 = Vcb->IsStoredLwRds0 = Vcb->IsStoredLwOrd = 0;
  KeReleaseMutex(&Vcb->CMCacheMutex, FALSE);
}

// Rewritable volume structures are not read yet: such a volume is unreadable to the mount.
JOV_DRIVER_GAP NTSTATUS RwkfsrParseAVDPRE(PIRP_CONTEXT, PVCB, ULONG, ULONG, UCHAR, UCHAR, UCHAR) {
  return STATUS_DISK_CORRUPT_ERROR;
}
JOV_DRIVER_GAP NTSTATUS RwkfsrParseVDSRE(PIRP_CONTEXT, PVCB, ULONG, ULONG, ULONG, PUCHAR, UCHAR, UCHAR, UCHAR) {
  return STATUS_DISK_CORRUPT_ERROR;
}
JOV_DRIVER_GAP NTSTATUS RwkfsrRepairVDSRE(PIRP_CONTEXT, PVCB, PDEVICE_OBJECT, PUCHAR, ULONG, const TIME_FIELDS*, USHORT,
                                          ULONG, ULONG, PVOID, NTSTATUS* Status) {
  if (Status) *Status = STATUS_NOT_IMPLEMENTED;
  return STATUS_NOT_IMPLEMENTED;
}

JOV_DRIVER_GAP void YmfsCloseNotifyEvent(PCWSTR) {}
// The metadata writer's flush and close: nothing was opened for writing by this host, so nothing is
// written; the volume's state is left as it is.
JOV_DRIVER_GAP void YmfsFlushVolumeMetadataSub(PIRP_CONTEXT, PVCB, ULONG, ULONG, BOOLEAN) {}
JOV_DRIVER_GAP void YmfsCloseVolumeMetadataSub(PIRP_CONTEXT, PVCB, BOOLEAN, ULONG, BOOLEAN, PVOID) {}
JOV_DRIVER_GAP void YmfsCloseVolumeMetadataSubRE(PIRP_CONTEXT, PVCB, BOOLEAN, ULONG, BOOLEAN, BOOLEAN) {}

JOV_DRIVER_GAP IO_STATUS_BLOCK YmfsCreateNewDirectory(PIRP_CONTEXT, PFILE_OBJECT, PVCB, PDCB, PUNICODE_STRING,
                                                      PYMFS_CREATE_ACCESS, ULONG, ULONG, ULONG, ULONG, BOOLEAN, PFCB,
                                                      PVOID) {
  IO_STATUS_BLOCK io{};
  io.Status = STATUS_MEDIA_WRITE_PROTECTED;
  return io;
}
JOV_DRIVER_GAP IO_STATUS_BLOCK YmfsCreateNewFile(PIRP_CONTEXT, PFILE_OBJECT, PVCB, PDCB, PUNICODE_STRING,
                                                 PYMFS_CREATE_ACCESS, USHORT, LONGLONG, ULONG, BOOLEAN, BOOLEAN,
                                                 BOOLEAN, BOOLEAN, PFCB) {
  IO_STATUS_BLOCK io{};
  io.Status = STATUS_MEDIA_WRITE_PROTECTED;
  return io;
}

JOV_DRIVER_GAP void YmfsLaunchVolumeCleaner(PIRP_CONTEXT, PVCB, ULONG) {}
JOV_DRIVER_GAP void YmfsVolumeCleanerDpc(PKDPC, PVOID, PVOID, PVOID) {}
