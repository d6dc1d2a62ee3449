// Stand-ins for the services of the medium format and rewritable maintenance that are not built yet
// (named below). They record their calls in StandInCalls and answer as FormatStandIns sets. The header
// defines them: include it in exactly one source of a test program.
#pragma once

#include "drive/drive_command.h"
#include "testing/stand_in_calls.h"
#include "volume/volume_writers.h"

struct FormatStandIns {
  // RwkfsrRepairVDSRE: its status.
  static inline NTSTATUS repairReStatus = STATUS_SUCCESS;

  static void Reset() {
    StandInCalls::calls.clear();
    repairReStatus = STATUS_SUCCESS;
  }
};

// RwkfsrRepairVDSRE: records "repair re".
NTSTATUS RwkfsrRepairVDSRE(PIRP_CONTEXT, PVCB, PDEVICE_OBJECT, PUCHAR, ULONG, const TIME_FIELDS*, USHORT, ULONG, ULONG,
                           PVOID, NTSTATUS* Status) {
  StandInCalls::Add("repair re");
  if (Status) *Status = FormatStandIns::repairReStatus;
  return FormatStandIns::repairReStatus;
}
