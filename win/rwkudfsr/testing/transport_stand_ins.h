// Stand-ins for the services that the drive commands, the media readers and the low-level transfers
// call and that other parts of the driver provide. The disc change and the write enabling act on the
// drive for real (LOAD/UNLOAD of the slot; the write-enable challenge and its answer), so that the
// commands after them meet the unit in the state they expect; the others record their calls and answer
// as a test sets. The header defines them: include it in exactly one source of a test program.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "testing/drive_fixture.h"
#include "drive/low_level_io.h"

struct TransportStandIns {
  // The calls made, in order ("disc change 3 ReadTrackInfomation", "report", "alarm-code", "set-alarm",
  // "enable writes", "clear lw", "recover", "complete <status>").
  static inline std::vector<std::string> calls;
  static inline NTSTATUS discChangeStatus = STATUS_SUCCESS;   // a failure is returned without a change
  static inline NTSTATUS enableWritesStatus = STATUS_SUCCESS;  // a failure is returned without a command
  static inline NTSTATUS recoverStatus = STATUS_UNSUCCESSFUL;

  static void Reset() {
    calls.clear();
    discChangeStatus = enableWritesStatus = STATUS_SUCCESS;
    recoverStatus = STATUS_UNSUCCESSFUL;
  }
};

NTSTATUS RwkfsrDiscChangeforVarious(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot, PWSTR CallerName) {
  std::string name;
  for (const WCHAR* c = CallerName; c && *c; ++c) name.push_back(static_cast<char>(*c));
  TransportStandIns::calls.push_back("disc change " + std::to_string(static_cast<LONG>(Slot)) + " " + name);
  if (!NT_SUCCESS(TransportStandIns::discChangeStatus)) return TransportStandIns::discChangeStatus;
  const ULONG target = Slot == LAST_WRITTEN_SLOT ? Vcb->LastWrittenSlot : Slot == SLOT_NO_CHANGE ? Vcb->SlotNumber : Slot;
  if (target == Vcb->SlotNumber) return STATUS_SUCCESS;
  const UCHAR load[12] = {0xA6, 0, 0, 0, 0x03, 0, 0, 0, static_cast<UCHAR>(target)};
  const NTSTATUS status = YmfsPerformScsiCmd(IrpContext, Vcb->TargetDeviceObject, load, sizeof(load),
                                             SCSI_IOCTL_DATA_UNSPECIFIED, nullptr, 0, 360, nullptr, nullptr);
  if (NT_SUCCESS(status)) Vcb->SlotNumber = target;
  return status;
}

NTSTATUS YmfsEnableWriteCmds(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  TransportStandIns::calls.push_back("enable writes");
  if (!NT_SUCCESS(TransportStandIns::enableWritesStatus)) return TransportStandIns::enableWritesStatus;
  return SendWriteEnable(IrpContext, Vcb->TargetDeviceObject);
}

void RwkfsrClearCMCache(PIRP_CONTEXT, PVCB Vcb) {
  TransportStandIns::calls.push_back("clear lw");
  KeWaitForSingleObject(&Vcb->CMCacheMutex, Executive, KernelMode, FALSE, nullptr);
  Vcb->IsStoredLwRdi0 = Vcb->IsStoredLwRdi2 = Vcb->IsStoredLwTrackInfo = Vcb->IsStoredLwTrackInfo1 = 0;
  Vcb->IsStoredLwOrd = 0;
  KeReleaseMutex(&Vcb->CMCacheMutex, FALSE);
}

NTSTATUS RwkfsYqe4666RecoverData(PIRP_CONTEXT, PVCB, PFCB, LONGLONG, ULONG Length, PVOID Buffer) {
  TransportStandIns::calls.push_back("recover");
  if (NT_SUCCESS(TransportStandIns::recoverStatus)) RtlFillMemory(Buffer, Length, 0x5A);
  return TransportStandIns::recoverStatus;
}

void YmfsCompleteRequest(PIRP_CONTEXT, PIRP Irp, NTSTATUS Status) {
  TransportStandIns::calls.push_back("complete " + std::to_string(Status));
}

void YmfsUtilLogVolumeStatusIfChanged(PVCB, CHAR, PCWSTR) { TransportStandIns::calls.push_back("report"); }
NTSTATUS YmfsCheckDriveAlarmCodeForLog(PIRP_CONTEXT, PVCB, PDEVICE_OBJECT, BOOLEAN) {
  TransportStandIns::calls.push_back("alarm-code");
  return STATUS_SUCCESS;
}
NTSTATUS RwkfsrSetAlarm(PIRP_CONTEXT, PVCB, ULONG) {
  TransportStandIns::calls.push_back("set-alarm");
  return STATUS_SUCCESS;
}

// A drive road whose stand-ins start afresh in every test.
class TransportTest : public DriveFixture {
 protected:
  void SetUp() override {
    DriveFixture::SetUp();
    TransportStandIns::Reset();
  }
  // A formatted write-once disc in slot 0, loaded, as the last written disc.
  void MakeLastWrittenDisc() {
    MakeDrive(12, 0xF2, 0);
    FormatWriteOnce();
    vcb_->LastWrittenSlot = 0;
  }
};
