// Stand-ins for the services of other driver parts that the disc change, the layout readers, the
// write-side commands, the flush entry and the work-item read call and that are not built yet. They
// record their calls; the disk read goes to the storage device for real (a read IRP of whole sectors),
// and the caller's process name is made from the real image-name routine. The header defines them:
// include it in exactly one source of a test program.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "drive/drive_medium.h"

struct DiscStandIns {
  // The calls made, in order ("report", "alarm-code", "set-alarm", "media-io-log 3", "clear lw", "open 1", "flush 1", "close", "close re", "read 99 4096 32").
  static inline std::vector<std::string> calls;
  static inline NTSTATUS flushRaises = STATUS_SUCCESS;  // a failure is raised by the metadata flush
  static inline std::function<void(PVCB)> onFlush;        // runs inside the metadata flush
  static inline PKTHREAD readThread = nullptr;            // the thread of the last disk read

  static void Reset() {
    calls.clear();
    flushRaises = STATUS_SUCCESS;
    onFlush = nullptr;
    readThread = nullptr;
  }
  static bool Called(const std::string& call) {
    for (const auto& c : calls) {
      if (c == call) return true;
    }
    return false;
  }
};

void YmfsUtilLogVolumeStatusIfChanged(PVCB, CHAR, PCWSTR) { DiscStandIns::calls.push_back("report"); }
NTSTATUS YmfsCheckDriveAlarmCodeForLog(PIRP_CONTEXT, PVCB, PDEVICE_OBJECT, BOOLEAN) {
  DiscStandIns::calls.push_back("alarm-code");
  return STATUS_SUCCESS;
}
NTSTATUS RwkfsrSetAlarm(PIRP_CONTEXT, PVCB, ULONG) {
  DiscStandIns::calls.push_back("set-alarm");
  return STATUS_SUCCESS;
}
NTSTATUS YmfsCheckMediaIoErrorLog(PIRP_CONTEXT, PVCB, ULONG Slot, UCHAR) {
  DiscStandIns::calls.push_back("media-io-log " + std::to_string(static_cast<LONG>(Slot)));
  return STATUS_SUCCESS;
}
void RwkfsrClearCMCache(PIRP_CONTEXT, PVCB Vcb) {
  DiscStandIns::calls.push_back("clear lw");
  KeWaitForSingleObject(&Vcb->CMCacheMutex, Executive, KernelMode, FALSE, nullptr);
  Vcb->IsStoredLwRds8 = Vcb->IsStoredLwRds0 = 0;
  KeReleaseMutex(&Vcb->CMCacheMutex, FALSE);
}
void RwkfsGetCallerProcessName(PVCB Vcb, PWSTR Buffer) {
  RtlZeroMemory(Buffer, 64);
  ULONG length = 62;
  RwkfsrGetProcessImageName(Vcb, Buffer, &length, FALSE);
  if (length == 0) {
    const std::u16string fallback =
        PsGetCurrentProcessId() == reinterpret_cast<HANDLE>(4) ? u"System process" : u"fail to get";
    RtlCopyMemory(Buffer, fallback.c_str(), fallback.size() * sizeof(WCHAR));
  }
}

// The sectors of the disc in the drive, read with a read IRP; a failure is raised unless ReturnErrors.
NTSTATUS YmfsPerformDiskRead(PIRP_CONTEXT, PVCB Vcb, ULONG Slot, PVOID Buffer, ULONG Lsn, ULONG SectorCount,
                             BOOLEAN ReturnErrors, UCHAR, BOOLEAN) {
  DiscStandIns::calls.push_back("read " + std::to_string(Slot) + " " + std::to_string(Lsn) + " " +
                                std::to_string(SectorCount));
  DiscStandIns::readThread = KeGetCurrentThread();
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus{};
  LARGE_INTEGER offset;
  offset.QuadPart = static_cast<LONGLONG>(Lsn) * 2048;
  PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_READ, Vcb->TargetDeviceObject, Buffer, SectorCount * 2048, &offset,
                                          &event, &ioStatus);
  IoGetNextIrpStackLocation(irp)->Flags |= SL_OVERRIDE_VERIFY_VOLUME;
  NTSTATUS status = IoCallDriver(Vcb->TargetDeviceObject, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    status = ioStatus.Status;
  }
  if (!NT_SUCCESS(status) && !ReturnErrors) ExRaiseStatus(status);
  return status;
}

void YmfsOpenVolumeMetadata(PIRP_CONTEXT, PVCB, BOOLEAN OpenLvid) {
  DiscStandIns::calls.push_back(std::string("open ") + (OpenLvid ? "1" : "0"));
}
void YmfsFlushVolumeMetadataSub(PIRP_CONTEXT, PVCB Vcb, ULONG, ULONG, BOOLEAN) {
  DiscStandIns::calls.push_back("flush " + std::to_string(Vcb->FsFlushPolicy));
  if (DiscStandIns::onFlush) DiscStandIns::onFlush(Vcb);
  if (!NT_SUCCESS(DiscStandIns::flushRaises)) ExRaiseStatus(DiscStandIns::flushRaises);
}
void YmfsCloseVolumeMetadataSub(PIRP_CONTEXT, PVCB Vcb, BOOLEAN, ULONG, BOOLEAN, PVOID) {
  DiscStandIns::calls.push_back("close");
  Vcb->VcbState &= ~(VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_LVID_OPEN);
}
void YmfsCloseVolumeMetadataSubRE(PIRP_CONTEXT, PVCB Vcb, BOOLEAN, ULONG, BOOLEAN, BOOLEAN) {
  DiscStandIns::calls.push_back("close re");
  Vcb->VcbState &= ~(VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_LVID_OPEN);
}

// What the management cache's file routines need, never reached by these tests.
BOOLEAN RwkfsrSetMediumSerialNum(PIRP_CONTEXT, PVCB, USHORT, USHORT, USHORT, USHORT, USHORT, USHORT, PVOID) {
  return FALSE;
}
NTSTATUS RwkfsrWriteAttributeForCM(PIRP_CONTEXT, PVCB, PUCHAR, ULONG, BOOLEAN) { return STATUS_NOT_SUPPORTED; }
