// Stand-ins for the services the allocation-type change reaches through the control-block routines
// (drive alarm and status report, medium removal, cartridge-memory cache; built) and the file-object
// decoding (not built). Only the allocation-type test takes them: it stands in for the track
// information, which the emulated unit cannot give as the test needs (changing track sizes, a damaged
// track), and linking these routines for real would link the real track information beside it. They
// record their calls and answer as a test sets. The header defines them: include it in exactly one
// source of a test program.
#pragma once

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "drive/cartridge_memory.h"
#include "structures/ymfs_procs.h"

namespace jov::rwkudfsr::testing {

struct DriverStandIns {
  // The calls made, in order ("report 2", "alarm-code forced", "allow logged", "set-alarm 0",
  // "ExtMcb at 0", "AllocMcb at 0").
  static inline std::vector<std::string> calls;
  // RwkfsrReadAttributeForCM: the unique-ID counter of the record (big-endian as stored, host order
  // when the caller swaps values), or a failed read when none.
  static inline std::optional<ULONG64> cmFileUniqueID;

  static void Reset() {
    calls.clear();
    cmFileUniqueID.reset();
  }
};

}  // namespace jov::rwkudfsr::testing

using jov::rwkudfsr::testing::DriverStandIns;

void YmfsUtilLogVolumeStatusIfChanged(PVCB Vcb, CHAR Level, PCWSTR LeadText) {
  DriverStandIns::calls.push_back(std::string("report ") + Level);
}

NTSTATUS YmfsCheckDriveAlarmCodeForLog(PIRP_CONTEXT IrpContext, PVCB Vcb, PDEVICE_OBJECT TargetDevice, BOOLEAN Force) {
  DriverStandIns::calls.push_back(Force ? "alarm-code forced" : "alarm-code");
  return STATUS_SUCCESS;
}

NTSTATUS YmfsPerformMediaRemoval(PIRP_CONTEXT IrpContext, PDEVICE_OBJECT TargetDevice, ULONG DriveType, ULONG Unused1,
                                 BOOLEAN Prevent, ULONG Unused2, BOOLEAN Log) {
  DriverStandIns::calls.push_back(Prevent ? "prevent" : (Log ? "allow logged" : "allow"));
  return STATUS_SUCCESS;
}

NTSTATUS RwkfsrSetAlarm(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG Slot) {
  DriverStandIns::calls.push_back("set-alarm " + std::to_string(Slot));
  return STATUS_SUCCESS;
}

NTSTATUS RwkfsrReadAttributeForCM(PIRP_CONTEXT IrpContext, PVCB Vcb, PUCHAR Image, ULONG Length, BOOLEAN ReadFromDrive,
                                  BOOLEAN SwapValues) {
  if (!DriverStandIns::cmFileUniqueID) return STATUS_IO_DEVICE_ERROR;
  RtlZeroMemory(Image, Length);
  const ULONG id = static_cast<ULONG>(*DriverStandIns::cmFileUniqueID);
  if (SwapValues) {
    std::memcpy(Image + YMFS_CM_FILE_UNIQUE_ID, &id, sizeof(id));
  } else {
    CMPutBe32(Image + YMFS_CM_FILE_UNIQUE_ID, id);
  }
  return STATUS_SUCCESS;
}

