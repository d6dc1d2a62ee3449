// Stand-ins for the recognition and settings routines not built yet (named below).
// RwkfsrParseRegistrySettingsForSensitiveAlarmMode answers from SettingsStandIns (the Settings value
// SensitiveAlarmMode, or a failed read). The header defines them: include it in exactly one source of
// a test program.
#pragma once

#include <optional>
#include <vector>

#include "drive/drive_medium.h"

#include "tracks/drive_io.h"

struct SettingsStandIns {
  static inline std::optional<ULONG> sensitiveAlarmMode;  // absent: the value does not exist
  static inline NTSTATUS readStatus = STATUS_SUCCESS;
  static void Reset() {
    sensitiveAlarmMode.reset();
    readStatus = STATUS_SUCCESS;
  }
};

NTSTATUS RwkfsrParseRegistrySettingsForSensitiveAlarmMode(PIRP_CONTEXT, PVCB, PUCHAR Enabled) {
  *Enabled = 0;
  if (!NT_SUCCESS(SettingsStandIns::readStatus)) return SettingsStandIns::readStatus;
  if (!SettingsStandIns::sensitiveAlarmMode) return STATUS_OBJECT_NAME_NOT_FOUND;
  *Enabled = *SettingsStandIns::sensitiveAlarmMode != 0;
  return STATUS_SUCCESS;
}

// RwkfsrNonReplaceAreaSet (the drive's vendor mode page with the verify byte): records the value the
// Vcb asks for and answers as set.
struct NonReplaceStandIn {
  static inline std::vector<UCHAR> applied;  // VerifyOnWrite at each call
  static inline NTSTATUS status = STATUS_SUCCESS;
  static void Reset() {
    applied.clear();
    status = STATUS_SUCCESS;
  }
};
NTSTATUS RwkfsrNonReplaceAreaSet(PIRP_CONTEXT, PVCB Vcb, PDEVICE_OBJECT, ULONG, PIO_STATUS_BLOCK) {
  NonReplaceStandIn::applied.push_back(Vcb->VerifyOnWrite);
  return NonReplaceStandIn::status;
}
// YmfsRegRead: no driver settings.
NTSTATUS YmfsRegRead(HANDLE, PCWSTR, PCWSTR, ULONG, PVOID, PULONG Length) {
  if (Length) *Length = 0;
  return STATUS_OBJECT_NAME_NOT_FOUND;
}
