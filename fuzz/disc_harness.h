// A volume of a write-once disc held in memory, for the harnesses of the mount's readers: the volume
// structures, the metadata file entries and the cartridge memory. The surroundings (registry key,
// driver object, log, lookaside lists) are set up once per process; every input gets a fresh VCB and an
// empty disc, so that no input leaves state for the next.
//
// The header defines the stand-ins for the disc transfers and for the services the readers call that a
// harness does not exercise: include it in exactly one source of a program.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "drive/cartridge_memory.h"
#include "fuzz_vcb.h"
#include "memory_disc.h"
#include "drive/drive_medium.h"
#include "structures/udf_crc.h"
#include "structures/ymfs_procs.h"
#include "testing/driver_log.h"
#include "volume/volume_descriptors.h"
#include "in_process.h"
#include "quiet_log.h"

namespace jov::fuzz {

class DiscHarness : public WithQuietLog<DriverLogTest> {
 public:
  static constexpr ULONG kPartitionStart = 4096;

  DiscHarness() {
    SetUp();
    QuietLog();
    YmfsInitializeLookasideLists();
    // The drive under the volume takes PREVENT ALLOW MEDIUM REMOVAL, as every unit does (a refused allow is
    // retried ten times, each with a check-verify, which was most of a raw mount's time), and refuses
    // every other request: its alarm-code commands fail.
    UNICODE_STRING name = jov::MakeUnicodeString(u"\\Driver\\FuzzDrive");
    IoCreateDriver(&name, [](PDRIVER_OBJECT driver, PUNICODE_STRING) {
      for (PDRIVER_DISPATCH& dispatch : driver->MajorFunction) dispatch = Answer;
      return STATUS_SUCCESS;
    });
    IoCreateDevice(jov::kernel::FindDriver(u"\\Driver\\FuzzDrive"), 0, nullptr, FILE_DEVICE_CD_ROM, 0, FALSE, &drive_);
  }
  void TestBody() override {}

  // Runs the call on a fresh volume; a status the driver raises is an answer, not a fault. The sequence
  // reader's read block goes from volume to volume, as it stays with a mounted volume from disc to disc
  // (the reader clears it before each read). The disc's sectors go with their input: an input that left
  // more allocations than it freed would be run a second time for libFuzzer's leak check.
  template <typename Call>
  void Run(Call call) {
    NewVcb();
    vcb_->PhysicalPartition.VdsReadBlock = std::move(readBlock_);
    try {
      call(vcb_.get(), &context_);
    } catch (const jov::NtException&) {
    }
    readBlock_ = std::move(vcb_->PhysicalPartition.VdsReadBlock);
    DropVcb();
    Disc::sectors.clear();
  }

 private:
  void NewVcb() {
    vcb_ = jov::fuzz::NewVcb(kPartitionStart);
    vcb_->DriveType = 12;
    vcb_->TargetDeviceObject = drive_;
    vcb_->PhysicalPartition.LenSects = 0x10000;
    context_ = {};
    context_.NodeTypeCode = YMFS_NTC_IRP_CONTEXT;
    context_.NodeByteSize = YMFS_NODE_SIZE_IRP_CONTEXT;
    context_.Vcb = vcb_.get();
    context_.IrpContextFlags = IRP_CONTEXT_FLAG_WAIT;
  }
  void DropVcb() { jov::fuzz::DropVcb(vcb_); }

  static NTSTATUS Answer(PDEVICE_OBJECT, PIRP Irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    NTSTATUS status = STATUS_IO_DEVICE_ERROR;
    Irp->IoStatus.Information = 0;
    if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL &&
        stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_SCSI_PASS_THROUGH_DIRECT &&
        stack->Parameters.DeviceIoControl.InputBufferLength >= sizeof(SCSI_PASS_THROUGH_DIRECT)) {
      auto* spt = static_cast<SCSI_PASS_THROUGH_DIRECT*>(Irp->AssociatedIrp.SystemBuffer);
      if (spt->Cdb[0] == 0x1E) {
        spt->ScsiStatus = 0;
        spt->DataTransferLength = 0;
        status = STATUS_SUCCESS;
        Irp->IoStatus.Information = stack->Parameters.DeviceIoControl.OutputBufferLength;
      }
    }
    Irp->IoStatus.Status = status;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return status;
  }

  PDEVICE_OBJECT drive_ = nullptr;
  std::unique_ptr<VCB> vcb_;
  KPooledBuffer readBlock_;
  IRP_CONTEXT context_{};
};

}  // namespace jov::fuzz

// Services the readers reach that the harnesses do not exercise: inert.
void RwkfsGetCallerProcessName(PVCB, PWSTR Buffer) { RtlZeroMemory(Buffer, 64); }
void RwkfsrClearCMCache(PIRP_CONTEXT, PVCB) {}
