// Stand-ins for the services of the metadata writer that are not built yet (named below). They record
// their calls in StandInCalls and answer as MetadataWriterStandIns sets. The header defines them:
// include it in exactly one source of a test program.
#pragma once

#include <functional>
#include <string>

#include "drive/drive_medium.h"
#include "drive/low_level_io.h"
#include "metadata_writer/volume_flush.h"
#include "structures/fcb_lifecycle.h"
#include "structures/ymfs_procs.h"
#include "testing/stand_in_calls.h"
#include "volume/volume_writers.h"

struct MetadataWriterStandIns {
  // YmfsUpdateMetadataExtBufferSub: what it does (plan, image, isFlushAll); without it the image is
  // empty and the answer STATUS_NONE_MAPPED.
  static inline std::function<NTSTATUS(PVCB, PLARGE_MCB, KGlobalBufferUseFile*, BOOLEAN)> onRebuild;
  // YmfsUpdateHeadFSD: its status.
  static inline NTSTATUS headFsdStatus = STATUS_SUCCESS;

  static void Reset() {
    StandInCalls::calls.clear();
    onRebuild = nullptr;
    headFsdStatus = STATUS_SUCCESS;
  }
};

// YmfsUpdateMetadataExtBufferSub (the metadata image rebuilt from the control-block tree): records
// "rebuild image <isFlushAll>" and runs onRebuild; the image's range list is reported usable when
// onRebuild made it so (MetaImgMcbValid).
NTSTATUS YmfsUpdateMetadataExtBufferSub(PIRP_CONTEXT, PVCB Vcb, BOOLEAN isFlushAll, PLARGE_MCB McbWritingDataLocation,
                                        PLARGE_MCB, PLARGE_MCB, KGlobalBufferUseFile* MetadataExtImage,
                                        PBOOLEAN RebuildFlag, BOOLEAN, BOOLEAN) {
  StandInCalls::Add("rebuild image " + std::to_string(isFlushAll));
  if (!MetadataWriterStandIns::onRebuild) return STATUS_NONE_MAPPED;
  const NTSTATUS status = MetadataWriterStandIns::onRebuild(Vcb, McbWritingDataLocation, MetadataExtImage, isFlushAll);
  if (RebuildFlag) *RebuildFlag = Vcb->MetaImgMcbValid;
  return status;
}
// YmfsUpdateHeadFSD (the head of the File Set Descriptor): records "head fsd".
NTSTATUS YmfsUpdateHeadFSD(PIRP_CONTEXT, PVCB) {
  StandInCalls::Add("head fsd");
  return MetadataWriterStandIns::headFsdStatus;
}
