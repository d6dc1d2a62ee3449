// Stand-ins for the services of other driver parts that the cartridge-memory routines and the
// diagnostic logs call and that are not built yet: the volume sizes, the ghost-file count and the FCB
// path name, answering as a test sets, and the drive services of the raw marking, recording their
// calls. The header defines them: include it in exactly one source of a test program.
#pragma once

#include <string>
#include <vector>

#include "drive/cartridge_memory.h"
#include "support/driver_pool.h"

struct CMStandIns {
  // YmfsGetVolumeSizeInfo: its status, damage byte and sizes in sectors.
  static inline NTSTATUS volumeSizeStatus = STATUS_SUCCESS;
  static inline UCHAR damage = 0;
  static inline ULONG64 volumeSectors = 0;
  static inline ULONG64 freeSectors = 0;
  static inline ULONG ghostFiles = 0;
  // The calls of the raw marking's services ("report", "alarm-code forced", "allow").
  static inline std::vector<std::string> calls;

  static void Reset() {
    volumeSizeStatus = STATUS_SUCCESS;
    damage = 0;
    volumeSectors = freeSectors = 0;
    ghostFiles = 0;
    calls.clear();
  }
};

NTSTATUS YmfsGetVolumeSizeInfo(PIRP_CONTEXT, PVCB, PUCHAR Damage, PULONG64 VolumeSize, PULONG64 FreeSize, PULONG64,
                               PULONG64) {
  if (!NT_SUCCESS(CMStandIns::volumeSizeStatus)) return CMStandIns::volumeSizeStatus;
  *Damage = CMStandIns::damage;
  if (VolumeSize) *VolumeSize = CMStandIns::volumeSectors;
  if (FreeSize) *FreeSize = CMStandIns::freeSectors;
  return STATUS_SUCCESS;
}

ULONG RwkfsCountGhostFiles(PVCB) { return CMStandIns::ghostFiles; }


