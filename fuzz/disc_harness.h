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

#include "drive/cartridge_memory.h"
#include "fuzz_vcb.h"
#include "drive/drive_medium.h"
#include "structures/udf_crc.h"
#include "structures/ymfs_procs.h"
#include "testing/driver_log.h"
#include "volume/volume_descriptors.h"
#include "in_process.h"

namespace jov::fuzz {

// The disc's recorded sectors; every other sector reads as zeros.
struct Disc {
  static inline std::map<ULONG, std::array<UCHAR, 2048>> sectors;
  // Lays bytes down from the sector at lsn on, the last sector padded with zeros.
  static void Put(ULONG lsn, const uint8_t* data, size_t size) {
    for (size_t at = 0; at < size; at += 2048, ++lsn) {
      auto& sector = sectors[lsn];
      sector.fill(0);
      std::memcpy(sector.data(), data + at, std::min<size_t>(2048, size - at));
    }
  }
  // Makes the CRC and checksum of the descriptor tag at the start of every laid sector match its bytes
  // (the CRC over as much of its CRC length as the sector holds), so that the readers get past the
  // tag check and look at the fields.
  static void FixTags() {
    for (auto& [lsn, sector] : sectors) {
      UCHAR* d = sector.data();
      const USHORT crcLength = std::min<USHORT>(static_cast<USHORT>(d[10] | d[11] << 8), 2048 - 16);
      d[10] = static_cast<UCHAR>(crcLength);
      d[11] = static_cast<UCHAR>(crcLength >> 8);
      const USHORT crc = UdfTagCrc(d + 16, crcLength);
      d[8] = static_cast<UCHAR>(crc);
      d[9] = static_cast<UCHAR>(crc >> 8);
      d[4] = 0;
      d[4] = TagChecksum(d, 16);
    }
  }
};

class DiscHarness : public DriverLogTest {
 public:
  static constexpr ULONG kPartitionStart = 4096;

  DiscHarness() {
    SetUp();
    StartLog(3);
    YmfsInitializeLookasideLists();
    // The drive under the volume refuses every request: its commands (alarm codes, media removal) fail.
    UNICODE_STRING name = jov::MakeUnicodeString(u"\\Driver\\FuzzDrive");
    IoCreateDriver(&name, [](PDRIVER_OBJECT driver, PUNICODE_STRING) {
      for (PDRIVER_DISPATCH& dispatch : driver->MajorFunction) dispatch = Refuse;
      return STATUS_SUCCESS;
    });
    IoCreateDevice(jov::kernel::FindDriver(u"\\Driver\\FuzzDrive"), 0, nullptr, FILE_DEVICE_CD_ROM, 0, FALSE, &drive_);
  }
  void TestBody() override {}

  // Runs the call on a fresh volume; a status the driver raises is an answer, not a fault.
  template <typename Call>
  void Run(Call call) {
    Disc::sectors.clear();
    NewVcb();
    try {
      call(vcb_.get(), &context_);
    } catch (const jov::NtException&) {
    }
    DropVcb();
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

  static NTSTATUS Refuse(PDEVICE_OBJECT, PIRP Irp) {
    Irp->IoStatus.Status = STATUS_IO_DEVICE_ERROR;
    Irp->IoStatus.Information = 0;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return STATUS_IO_DEVICE_ERROR;
  }

  PDEVICE_OBJECT drive_ = nullptr;
  std::unique_ptr<VCB> vcb_;
  IRP_CONTEXT context_{};
};

}  // namespace jov::fuzz

// ---- Stand-ins: the disc transfers over the disc above ------------------------------------------------------

NTSTATUS YmfsPerformDiskRead(PIRP_CONTEXT, PVCB, ULONG, PVOID Buffer, ULONG Lsn, ULONG SectorCount, BOOLEAN ReturnErrors,
                             UCHAR, BOOLEAN) {
  if (SectorCount == 0) return STATUS_INVALID_PARAMETER;
  auto* out = static_cast<PUCHAR>(Buffer);
  for (ULONG i = 0; i < SectorCount; ++i, out += 2048) {
    auto it = jov::fuzz::Disc::sectors.find(Lsn + i);
    if (it == jov::fuzz::Disc::sectors.end()) {
      std::memset(out, 0, 2048);
    } else {
      std::memcpy(out, it->second.data(), 2048);
    }
  }
  (void)ReturnErrors;
  return STATUS_SUCCESS;
}

NTSTATUS YmfsPerformDiskVerifyWrite(PIRP_CONTEXT, PVCB, ULONG, PVOID Buffer, ULONG Lsn, ULONG SectorCount, ULONG,
                                    BOOLEAN, BOOLEAN) {
  jov::fuzz::Disc::Put(Lsn, static_cast<const uint8_t*>(Buffer), size_t{SectorCount} * 2048);
  return STATUS_SUCCESS;
}

// Services the readers reach that the harnesses do not exercise: inert.
void RwkfsGetCallerProcessName(PVCB, PWSTR Buffer) { RtlZeroMemory(Buffer, 64); }
void RwkfsrClearCMCache(PIRP_CONTEXT, PVCB) {}
