// Stand-ins for the services of the request dispatch and file operations that are not built yet
// (named below). They record their calls in StandInCalls and answer as DispatchStandIns sets. The
// header defines them: include it in exactly one source of a test program.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mount/mount_checks.h"
#include "structures/fcb_lifecycle.h"
#include "structures/file_entry.h"
#include "structures/name_tree.h"
#include "support/driver_pool.h"
#include "support/global_buffer_use_file.h"
#include "testing/stand_in_calls.h"

struct DispatchStandIns {
  // YmfsIsIrpTopLevel's answer.
  static inline BOOLEAN topLevel = TRUE;
  // YmfsPerformDirectoryRead: a directory's identifiers by its FeRsn, unless `directoryRead` answers.
  static inline std::map<ULONG, std::vector<UCHAR>> directories;
  static inline std::function<BOOLEAN(PDCB, KPooledBuffer*, PUCHAR*, ULONG64*, KGlobalBufferUseFile*)> directoryRead;
  // YmfsCreateNewDirectory and YmfsCreateNewFile: the status they give.
  static inline NTSTATUS createStatus = STATUS_SUCCESS;
  // The file-system control entry's answer to a volume verification, and what it does to the volume first.
  static inline NTSTATUS verifyVolumeStatus = STATUS_SUCCESS;
  static inline void (*onVerifyVolume)(PDEVICE_OBJECT) = nullptr;

  static void Reset() {
    StandInCalls::calls.clear();
    topLevel = TRUE;
    directories.clear();
    directoryRead = nullptr;
    createStatus = STATUS_SUCCESS;
    verifyVolumeStatus = STATUS_SUCCESS;
    onVerifyVolume = nullptr;
  }
};

// YmfsDecodeFileObject: the tests' file objects point at an FCB (FsContext) and a CCB (FsContext2).
TYPE_OF_OPEN YmfsDecodeFileObject(PFILE_OBJECT FileObject, PVCB* Vcb, PFCB* Fcb, PCCB* Ccb) {
  auto fcb = FileObject ? static_cast<PFCB>(FileObject->FsContext) : nullptr;
  *Vcb = fcb ? fcb->Vcb : nullptr;
  *Fcb = fcb;
  *Ccb = fcb ? static_cast<PCCB>(FileObject->FsContext2) : nullptr;
  return fcb ? UserFileOpen : UnopenedFileObject;
}

// YmfsSetFileObject: records "set file object".
void YmfsSetFileObject(PFILE_OBJECT, TYPE_OF_OPEN, PVOID, PCCB) { StandInCalls::Add("set file object"); }

// YmfsCompleteRequest: records "complete <status as unsigned>" and stores the status in the IRP.
void YmfsCompleteRequest(PIRP_CONTEXT, PIRP Irp, NTSTATUS Status) {
  if (Irp) Irp->IoStatus.Status = Status;
  StandInCalls::Add("complete " + std::to_string(static_cast<ULONG>(Status)));
}

// YmfsFsdPostRequest: records "post"; the request is pending.
NTSTATUS YmfsFsdPostRequest(PIRP_CONTEXT, PIRP) {
  StandInCalls::Add("post");
  return STATUS_PENDING;
}

// YmfsExceptionFilter and YmfsProcessException: every raise is handled; the request completes with it.
BOOLEAN YmfsExceptionFilter(PIRP_CONTEXT, NTSTATUS) { return TRUE; }
NTSTATUS YmfsProcessException(PIRP_CONTEXT, PIRP Irp, NTSTATUS ExceptionCode) {
  YmfsCompleteRequest(nullptr, Irp, ExceptionCode);
  return ExceptionCode;
}

// YmfsNormalizeAndRaiseStatus: raises the status, an unexpected one as STATUS_UNEXPECTED_IO_ERROR.
void YmfsNormalizeAndRaiseStatus(PIRP_CONTEXT IrpContext, NTSTATUS Status) {
  YmfsRaiseStatus(IrpContext, FsRtlNormalizeNtstatus(Status, STATUS_UNEXPECTED_IO_ERROR));
}

// YmfsIsIrpTopLevel: as the test sets.
BOOLEAN YmfsIsIrpTopLevel(PIRP) { return DispatchStandIns::topLevel; }

// RwkfsrUnicodeAlloccateAndCopy: a copy of the string, terminated, in pool of the tag.
NTSTATUS RwkfsrUnicodeAlloccateAndCopy(PUNICODE_STRING Destination, PCUNICODE_STRING Source, ULONG Tag) {
  auto buffer = static_cast<PWSTR>(YmfsRtlAllocatePoolWithTag(YMFS_POOL_PAGED, Source->Length + sizeof(WCHAR), Tag));
  RtlCopyMemory(buffer, Source->Buffer, Source->Length);
  buffer[Source->Length / sizeof(WCHAR)] = 0;
  *Destination = UNICODE_STRING{Source->Length, static_cast<USHORT>(Source->Length + sizeof(WCHAR)), buffer};
  return STATUS_SUCCESS;
}

// YmfsCreateNewDirectory: records "directory <attributes>[ stream]" and gives createStatus.
IO_STATUS_BLOCK YmfsCreateNewDirectory(PIRP_CONTEXT, PFILE_OBJECT, PVCB, PDCB, PUNICODE_STRING, PYMFS_CREATE_ACCESS,
                                       ULONG, ULONG FileAttributes, ULONG, ULONG, BOOLEAN StreamDirectory, PFCB,
                                       PVOID) {
  StandInCalls::Add("directory " + std::to_string(FileAttributes) + (StreamDirectory ? " stream" : ""));
  IO_STATUS_BLOCK io{};
  io.Status = DispatchStandIns::createStatus;
  return io;
}
// YmfsCreateNewFile: records "file" and gives createStatus.
IO_STATUS_BLOCK YmfsCreateNewFile(PIRP_CONTEXT, PFILE_OBJECT, PVCB, PDCB, PUNICODE_STRING, PYMFS_CREATE_ACCESS, USHORT,
                                  LONGLONG, ULONG, BOOLEAN, BOOLEAN, BOOLEAN, BOOLEAN, PFCB) {
  StandInCalls::Add("file");
  IO_STATUS_BLOCK io{};
  io.Status = DispatchStandIns::createStatus;
  return io;
}

// YmfsPerformDirectoryRead: the directory's identifiers as the test sets them.
BOOLEAN YmfsPerformDirectoryRead(PIRP_CONTEXT, PDCB Dcb, KPooledBuffer* Buffer, PUCHAR* Data, ULONG64* Size,
                                 KGlobalBufferUseFile* Image, BOOLEAN) {
  if (DispatchStandIns::directoryRead) return DispatchStandIns::directoryRead(Dcb, Buffer, Data, Size, Image);
  auto it = DispatchStandIns::directories.find(Dcb->FeRsn);
  if (it == DispatchStandIns::directories.end()) return FALSE;
  Buffer->Allocate(KPOOL_PAGED, static_cast<ULONG>(std::max<size_t>(it->second.size(), 1)), jov::PoolTag("MqDR"));
  std::copy(it->second.begin(), it->second.end(), static_cast<PUCHAR>(Buffer->Buffer));
  *Data = static_cast<PUCHAR>(Buffer->Buffer);
  *Size = it->second.size();
  return TRUE;
}

// YmfsSetFullFileNameInFcb: the parent's full name, a backslash, the node's long name.
void YmfsSetFullFileNameInFcb(PIRP_CONTEXT, PFCB Fcb) {
  std::u16string full;
  if (Fcb->ParentDcb && Fcb->ParentDcb->FullFileName.Buffer) {
    full.assign(Fcb->ParentDcb->FullFileName.Buffer, Fcb->ParentDcb->FullFileName.Length / 2);
    if (full != u"\\") full += u"\\";
  }
  full.append(Fcb->ExactCaseLongName.Buffer, Fcb->ExactCaseLongName.Length / 2);
  if (Fcb->FullFileName.Buffer) MyFreePool(Fcb->FullFileName.Buffer);
  const auto bytes = static_cast<USHORT>(full.size() * 2);
  auto buffer = static_cast<PWSTR>(YmfsRtlAllocatePoolWithTag(YMFS_POOL_PAGED, bytes + 2u, jov::PoolTag("MqFB")));
  std::copy(full.begin(), full.end(), buffer);
  buffer[full.size()] = 0;
  Fcb->FullFileName = UNICODE_STRING{bytes, static_cast<USHORT>(bytes + 2), buffer};
}

// YmfsGetFullPathNameInFcb: the FCB's FullFileName, copied into a buffer of the caller's ("MqFB").
void YmfsGetFullPathNameInFcb(PFCB Fcb, PUNICODE_STRING Name) {
  *Name = UNICODE_STRING{};
  const USHORT bytes = Fcb->FullFileName.Length;
  if (!bytes) return;
  Name->Buffer = static_cast<PWCH>(YmfsRtlAllocatePoolWithTag(YMFS_POOL_PAGED, bytes, jov::PoolTag("MqFB")));
  RtlCopyMemory(Name->Buffer, Fcb->FullFileName.Buffer, bytes);
  Name->Length = Name->MaximumLength = bytes;
}

// YmfsSyncUninitializeCacheMap: records "uninitialize cache map".
void YmfsSyncUninitializeCacheMap(PIRP_CONTEXT, PFILE_OBJECT) { StandInCalls::Add("uninitialize cache map"); }

// YmfsPurgeReferencedFileObjects: records "purge".
void YmfsPurgeReferencedFileObjects(PIRP_CONTEXT, PDCB, BOOLEAN) { StandInCalls::Add("purge"); }

// YmfsVolumeCleanerDpc: the cleaner does nothing.
void YmfsVolumeCleanerDpc(PKDPC, PVOID, PVOID, PVOID) {}

// The file-system control entry (IRP_MN_VERIFY_VOLUME, which IoVerifyVolume sends to the mounted
// volume): records "verify volume[ raw allowed]" and answers as the test sets.
inline NTSTATUS StandInVerifyVolumeRequest(PDEVICE_OBJECT, PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
  if (stack->MinorFunction == IRP_MN_VERIFY_VOLUME) {
    StandInCalls::Add((stack->Flags & SL_ALLOW_RAW_MOUNT) ? "verify volume raw allowed" : "verify volume");
    PDEVICE_OBJECT real = stack->Parameters.VerifyVolume.Vpb->RealDevice;
    if (DispatchStandIns::onVerifyVolume) DispatchStandIns::onVerifyVolume(real);
    status = DispatchStandIns::verifyVolumeStatus;
  }
  Irp->IoStatus.Status = status;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return status;
}
