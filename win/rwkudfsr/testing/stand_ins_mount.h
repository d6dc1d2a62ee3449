// Stand-ins for the neighbours of the mount that are not built yet. Include in exactly one source of a
// test program. Each call is counted so that tests can tell what the mount asked for.
#pragma once

#include "mount/mount_sequence.h"
#include "support/global_buffer_use_file.h"
#include "testing/stand_ins_dispatch.h"

struct MountStandIns {
  static inline int formats = 0, defectMaps = 0, backTracks = 0, nextTracks = 0, cleaners = 0;
  static inline NTSTATUS formatStatus = STATUS_UNSUCCESSFUL;
  static inline NTSTATUS nextTrackStatus = STATUS_SUCCESS;
};

// Stands in for the automatic format of a blank write-once medium (medium format issue).
NTSTATUS RwkfsrAutoFormat(PIRP_CONTEXT, PVCB, ULONG, BOOLEAN, PUCHAR Damaged, PUCHAR DamageBit) {
  ++MountStandIns::formats;
  *Damaged = 0;
  *DamageBit = 0;
  return MountStandIns::formatStatus;
}
// Stands in for the automatic format of a blank rewritable medium (medium format issue).
NTSTATUS RwkfsrAutoFormatRE(PIRP_CONTEXT, PVCB, ULONG, BOOLEAN, PUCHAR Damaged) {
  ++MountStandIns::formats;
  *Damaged = 0;
  return MountStandIns::formatStatus;
}
// Stands in for the defect map of a rewritable disc (medium format issue).
NTSTATUS RwkfsrMakeDefectMap(PIRP_CONTEXT, PVCB) {
  ++MountStandIns::defectMaps;
  return STATUS_SUCCESS;
}
// Stands in for the back-track of a rewritable volume (medium format issue).
NTSTATUS RwkfsrBackTrackRoutineRE(PIRP_CONTEXT, PVCB, ULONG, BOOLEAN) {
  ++MountStandIns::backTracks;
  return STATUS_UNSUCCESSFUL;
}
// Stands in for the next-track mount (track writing issue).
NTSTATUS RwkfsrMountNextTrack(PIRP_CONTEXT, PVCB, BOOLEAN) {
  ++MountStandIns::nextTracks;
  return MountStandIns::nextTrackStatus;
}
// Stands in for arming the volume cleaner (volume cleaner issue).
void YmfsLaunchVolumeCleaner(PIRP_CONTEXT, PVCB, ULONG) { ++MountStandIns::cleaners; }

// ---- Metadata close (metadata writer issue) ----
// YmfsCloseVolumeMetadataSub, YmfsCloseVolumeMetadataSubRE: counted, nothing written.
struct MetadataCloseStandIns {
  static inline int closes = 0;
};
void YmfsCloseVolumeMetadataSub(PIRP_CONTEXT, PVCB, BOOLEAN, ULONG, BOOLEAN, PVOID) { ++MetadataCloseStandIns::closes; }
void YmfsCloseVolumeMetadataSubRE(PIRP_CONTEXT, PVCB, BOOLEAN, ULONG, BOOLEAN, BOOLEAN) {
  ++MetadataCloseStandIns::closes;
}

// ---- Entry and dispatch (entry issue), beside testing/stand_ins_dispatch.h ----
// YmfsSetFileObject: records the contexts in the file object.
void YmfsSetFileObject(PFILE_OBJECT FileObject, TYPE_OF_OPEN, PVOID Context, PCCB Ccb) {
  if (!FileObject) return;
  FileObject->FsContext = Context;
  FileObject->FsContext2 = Ccb;
}
// YmfsSyncUninitializeCacheMap: uninitialises the stream's cache map.
void YmfsSyncUninitializeCacheMap(PIRP_CONTEXT, PFILE_OBJECT FileObject) {
  LARGE_INTEGER zero{};
  CcUninitializeCacheMap(FileObject, &zero, nullptr);
}
// YmfsPurgeReferencedFileObjects: no cached file objects on this road.
void YmfsPurgeReferencedFileObjects(PIRP_CONTEXT, PDCB, BOOLEAN) {}
// YmfsVolumeCleanerDpc: the cleaner is not armed on this road (see YmfsLaunchVolumeCleaner above).
void YmfsVolumeCleanerDpc(PKDPC, PVOID, PVOID, PVOID) {}
// YmfsIsIrpTopLevel: every request of these tests is top level.
BOOLEAN YmfsIsIrpTopLevel(PIRP) { return TRUE; }
// YmfsCloseNotifyEvent: no notification events on this road.
void YmfsCloseNotifyEvent(PCWSTR) {}

// ---- Rewritable volume structures (medium format issue) ----
// RwkfsrParseAVDPRE, RwkfsrParseVDSRE, RwkfsrRepairVDSRE, RwkfsrSearchDefectAndChangeNWA: a rewritable
// volume's structures are not read on this road; the mount treats them as unreadable.
NTSTATUS RwkfsrParseAVDPRE(PIRP_CONTEXT, PVCB, ULONG, ULONG, UCHAR, UCHAR, UCHAR) { return STATUS_DISK_CORRUPT_ERROR; }
NTSTATUS RwkfsrParseVDSRE(PIRP_CONTEXT, PVCB, ULONG, ULONG, ULONG, PUCHAR, UCHAR, UCHAR, UCHAR) {
  return STATUS_DISK_CORRUPT_ERROR;
}
NTSTATUS RwkfsrRepairVDSRE(PIRP_CONTEXT, PVCB, PDEVICE_OBJECT, PUCHAR, ULONG, const TIME_FIELDS*, USHORT, ULONG, ULONG,
                           PVOID, int*) {
  return STATUS_DISK_CORRUPT_ERROR;
}
NTSTATUS RwkfsrSearchDefectAndChangeNWA(PIRP_CONTEXT, PVCB, ULONG, ULONG) { return STATUS_SUCCESS; }

// ---- FCB names and directory reads (create issue) ----
// RwkfsrUnicodeAlloccateAndCopy: copies the name into pool.
NTSTATUS RwkfsrUnicodeAlloccateAndCopy(PUNICODE_STRING Destination, PCUNICODE_STRING Source, ULONG Tag) {
  auto buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, Source->Length + sizeof(WCHAR), Tag));
  if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
  RtlCopyMemory(buffer, Source->Buffer, Source->Length);
  buffer[Source->Length / sizeof(WCHAR)] = 0;
  *Destination = UNICODE_STRING{Source->Length, static_cast<USHORT>(Source->Length + sizeof(WCHAR)), buffer};
  return STATUS_SUCCESS;
}
// YmfsSetFullFileNameInFcb, YmfsFreeFcbEntryList: no full names or writer entries on this road.
void YmfsSetFullFileNameInFcb(PIRP_CONTEXT, PFCB) {}
void YmfsFreeFcbEntryList(PFCB) {}
// YmfsTruncateMcbToMetadataSpace: every extent lies in the metadata space.
BOOLEAN YmfsTruncateMcbToMetadataSpace(PIRP_CONTEXT, PFCB, ULONG, PLARGE_MCB) { return TRUE; }
// YmfsPerformDirectoryRead: the test volumes keep a directory's identifiers in the metadata sector
// after its entry.
BOOLEAN YmfsPerformDirectoryRead(PIRP_CONTEXT, PDCB Dcb, KPooledBuffer* Buffer, PUCHAR* Data, ULONG64* Size,
                                 KGlobalBufferUseFile* Image, BOOLEAN) {
  const ULONG length = static_cast<ULONG>(Dcb->Header.FileSize.QuadPart);
  if (!Image || length == 0 || length > 2048) return FALSE;
  Buffer->Allocate(KPOOL_PAGED, 2048, jov::PoolTag("MqDR"));
  if (!NT_SUCCESS(Image->Read(2048, Buffer->Buffer, (static_cast<LONGLONG>(Dcb->FeRsn) + 1) * 2048))) return FALSE;
  *Data = static_cast<PUCHAR>(Buffer->Buffer);
  *Size = length;
  return TRUE;
}

// ---- Metadata writer (metadata writer issue) ----
// YmfsGetRsnFromLsn: the metadata-relative sector of a physical one.
ULONG YmfsGetRsnFromLsn(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Lsn) {
  const ULONG start = Vcb->PhysicalPartition.StartLsn;
  if (Lsn < start) YmfsRaiseStatus(IrpContext, STATUS_FILE_CORRUPT_ERROR);
  return Lsn - start;
}
