// Stand-ins for the services of the metadata writer that are not built yet (named below). They record
// their calls in StandInCalls and answer as MetadataWriterStandIns sets. The header defines them:
// include it in exactly one source of a test program.
#pragma once

#include <functional>
#include <string>

#include "drive/drive_medium.h"
#include "drive/low_level_io.h"
#include "structures/fcb_lifecycle.h"
#include "structures/ymfs_procs.h"
#include "testing/stand_in_calls.h"
#include "volume/volume_writers.h"

struct MetadataWriterStandIns {
  // YmfsFlushVolumeMetadataSub: a failure it raises, and what it does first.
  static inline NTSTATUS flushRaises = STATUS_SUCCESS;
  static inline std::function<void(PVCB)> onFlush;

  static void Reset() {
    StandInCalls::calls.clear();
    flushRaises = STATUS_SUCCESS;
    onFlush = nullptr;
  }
};

// YmfsFlushVolumeMetadataSub: records "flush <FsFlushPolicy>", runs onFlush, raises flushRaises.
void YmfsFlushVolumeMetadataSub(PIRP_CONTEXT, PVCB Vcb, ULONG, ULONG, BOOLEAN) {
  StandInCalls::Add("flush " + std::to_string(Vcb->FsFlushPolicy));
  if (MetadataWriterStandIns::onFlush) MetadataWriterStandIns::onFlush(Vcb);
  if (!NT_SUCCESS(MetadataWriterStandIns::flushRaises)) ExRaiseStatus(MetadataWriterStandIns::flushRaises);
}
// YmfsCloseVolumeMetadataSub: records "close"; the volume is clean and its LVID closed.
void YmfsCloseVolumeMetadataSub(PIRP_CONTEXT, PVCB Vcb, BOOLEAN, ULONG, BOOLEAN, PVOID) {
  StandInCalls::Add("close");
  Vcb->VcbState &= ~(VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_LVID_OPEN);
}
// YmfsCloseVolumeMetadataSubRE: records "close re"; the volume is clean and its LVID closed.
void YmfsCloseVolumeMetadataSubRE(PIRP_CONTEXT, PVCB Vcb, BOOLEAN, ULONG, BOOLEAN, BOOLEAN) {
  StandInCalls::Add("close re");
  Vcb->VcbState &= ~(VCB_STATE_FLAG_VOLUME_DIRTY | VCB_STATE_FLAG_LVID_OPEN);
}
// YmfsCloseNotifyEvent: records "close notify event".
void YmfsCloseNotifyEvent(PCWSTR) { StandInCalls::Add("close notify event"); }
