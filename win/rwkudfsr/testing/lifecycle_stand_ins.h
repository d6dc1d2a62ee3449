// Stand-ins for the services of other driver parts (and of the I/O manager) that the control-block
// lifecycle calls and that are not built yet. Each records its call and answers as the test sets. The
// header defines them: include it in exactly one source of a program.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/driver_pool.h"
#include "structures/fcb_lifecycle.h"
#include "testing/silent_drive_services.h"

namespace jov::rwkudfsr::testing {

struct LifecycleStandIns {
  static inline std::vector<std::string> calls;
  // RwkfsrClearRecoveryReqFileForCMData and RwkfsrWriteAttributeForCM answers.
  static inline NTSTATUS clearRecoveryStatus = STATUS_SUCCESS;
  static inline NTSTATUS writeAttributeStatus = STATUS_SUCCESS;
  // IOCTL_DISK_CHECK_VERIFY: its status and the media change count it reports.
  static inline NTSTATUS checkVerifyStatus = STATUS_SUCCESS;
  static inline ULONG mediaChangeCount = 0;
  // The answer to a volume verification, and what it does to the volume first (a medium change, say).
  static inline NTSTATUS verifyVolumeStatus = STATUS_SUCCESS;
  static inline void (*onVerifyVolume)(PDEVICE_OBJECT) = nullptr;
  static inline BOOLEAN topLevel = TRUE;

  static void Reset() {
    calls.clear();
    clearRecoveryStatus = STATUS_SUCCESS;
    writeAttributeStatus = STATUS_SUCCESS;
    checkVerifyStatus = STATUS_SUCCESS;
    mediaChangeCount = 0;
    verifyVolumeStatus = STATUS_SUCCESS;
    onVerifyVolume = nullptr;
    topLevel = TRUE;
  }
  static void Call(std::string what) { calls.push_back(std::move(what)); }
};

using S = LifecycleStandIns;

}  // namespace jov::rwkudfsr::testing

using jov::rwkudfsr::testing::S;

// The full name of a node: the parent's, a backslash, the node's long name.
void YmfsSetFullFileNameInFcb(PIRP_CONTEXT, PFCB Fcb) {
  std::u16string full;
  if (Fcb->ParentDcb && Fcb->ParentDcb->FullFileName.Buffer) {
    full.assign(Fcb->ParentDcb->FullFileName.Buffer, Fcb->ParentDcb->FullFileName.Length / 2);
    if (full != u"\\") full += u"\\";
  }
  full.append(Fcb->ExactCaseLongName.Buffer, Fcb->ExactCaseLongName.Length / 2);
  if (Fcb->FullFileName.Buffer) MyFreePool(Fcb->FullFileName.Buffer);
  auto buffer = static_cast<PWSTR>(YmfsRtlAllocatePoolWithTag(YMFS_POOL_PAGED, (full.size() + 1) * 2, jov::PoolTag("MqFB")));
  std::copy(full.begin(), full.end(), buffer);
  buffer[full.size()] = 0;
  Fcb->FullFileName = UNICODE_STRING{static_cast<USHORT>(full.size() * 2), static_cast<USHORT>(full.size() * 2 + 2), buffer};
}
void YmfsSyncUninitializeCacheMap(PIRP_CONTEXT, PFILE_OBJECT) { S::Call("uninitialize cache map"); }
void YmfsSetFileObject(PFILE_OBJECT, TYPE_OF_OPEN, PVOID, PCCB) { S::Call("set file object"); }
void RwkfsrClearCMCache(PIRP_CONTEXT, PVCB) {}
void YmfsVolumeCleanerDpc(PKDPC, PVOID, PVOID, PVOID) {}
BOOLEAN YmfsIsIrpTopLevel(PIRP) { return S::topLevel; }
void YmfsCloseNotifyEvent(PCWSTR) { S::Call("close notify event"); }
void YmfsUtilLogUnMountSuccessReal(PVCB, ULONG Code, PCWSTR) { S::Call("unmount report " + std::to_string(Code)); }
void RwkfsGetCallerProcessName(PVCB, PWSTR Buffer) {
  RtlZeroMemory(Buffer, 64);
  std::char_traits<char16_t>::copy(Buffer, u"lifecycle.exe", 13);
}
void YmfsNormalizeAndRaiseStatus(PIRP_CONTEXT IrpContext, NTSTATUS Status) { YmfsRaiseStatus(IrpContext, Status); }
NTSTATUS YmfsFsdPostRequest(PIRP_CONTEXT, PIRP) {
  S::Call("post");
  return STATUS_PENDING;
}
void YmfsCompleteRequest(PIRP_CONTEXT, PIRP Irp, NTSTATUS Status) {
  Irp->IoStatus.Status = Status;
  S::Call("complete " + std::to_string(static_cast<ULONG>(Status)));
}
BOOLEAN YmfsExceptionFilter(PIRP_CONTEXT, NTSTATUS) { return TRUE; }
NTSTATUS YmfsProcessException(PIRP_CONTEXT, PIRP Irp, NTSTATUS ExceptionCode) {
  YmfsCompleteRequest(nullptr, Irp, ExceptionCode);
  return ExceptionCode;
}
// Stands in for the driver's file-system control entry, not built yet: answers the I/O manager's
// IRP_MN_VERIFY_VOLUME (which IoVerifyVolume sends to the mounted volume) as the test sets.
inline NTSTATUS StandInVerifyVolumeRequest(PDEVICE_OBJECT, PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
  if (stack->MinorFunction == IRP_MN_VERIFY_VOLUME) {
    S::Call((stack->Flags & SL_ALLOW_RAW_MOUNT) ? "verify volume raw allowed" : "verify volume");
    PDEVICE_OBJECT real = stack->Parameters.VerifyVolume.Vpb->RealDevice;
    if (S::onVerifyVolume) S::onVerifyVolume(real);
    status = S::verifyVolumeStatus;
  }
  Irp->IoStatus.Status = status;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return status;
}
TYPE_OF_OPEN YmfsDecodeFileObject(PFILE_OBJECT FileObject, PVCB* Vcb, PFCB* Fcb, PCCB* Ccb) {
  *Vcb = nullptr;
  *Fcb = static_cast<PFCB>(FileObject->FsContext);
  *Ccb = static_cast<PCCB>(FileObject->FsContext2);
  return *Fcb ? UserFileOpen : UnopenedFileObject;
}
// The management cache's drive and registry services: no medium serial number, no defect list, no
// settings.
BOOLEAN RwkfsrSetMediumSerialNum(PIRP_CONTEXT, PVCB, USHORT, USHORT, USHORT, USHORT, USHORT, USHORT, PVOID) {
  return FALSE;
}
NTSTATUS YmfsReadDefectList(PIRP_CONTEXT, PVCB, UCHAR, PVOID, USHORT, ULONG) { return STATUS_UNSUCCESSFUL; }
