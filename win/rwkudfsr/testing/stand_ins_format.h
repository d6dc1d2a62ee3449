// Stand-ins for the services of the medium format and rewritable maintenance that are not built yet
// (named below). They record their calls in StandInCalls and answer as FormatStandIns sets. The header
// defines them: include it in exactly one source of a test program.
#pragma once

#include <string>

#include "drive/drive_command.h"
#include "metadata_writer/volume_flush.h"
#include "testing/stand_in_calls.h"
#include "volume/volume_writers.h"

struct FormatStandIns {
  // The rewritable space bitmap writers: the one that fails ("init usb", "metadata bitmap",
  // "metadata bitmap fe", "usb") and its status.
  static inline std::string failingBitmapStep;
  static inline NTSTATUS bitmapStatus = STATUS_SUCCESS;

  static void Reset() {
    StandInCalls::calls.clear();
    failingBitmapStep.clear();
    bitmapStatus = STATUS_SUCCESS;
  }
  static NTSTATUS BitmapStep(const char* step) {
    StandInCalls::Add(step);
    return failingBitmapStep == step ? bitmapStatus : STATUS_SUCCESS;
  }
};

// The rewritable space bitmaps on the disc, each recording its step's name:
// RwkfsrInitUSB "init usb", RwkfsrUpdateMetadataBitmap "metadata bitmap",
// YmfsFlushMetadataBitmapFileEntry "metadata bitmap fe", RwkfsrUpdateUSB "usb".
NTSTATUS RwkfsrInitUSB(PIRP_CONTEXT, PVCB) { return FormatStandIns::BitmapStep("init usb"); }
NTSTATUS RwkfsrUpdateMetadataBitmap(PIRP_CONTEXT, PVCB) { return FormatStandIns::BitmapStep("metadata bitmap"); }
NTSTATUS YmfsFlushMetadataBitmapFileEntry(PIRP_CONTEXT, PVCB) { return FormatStandIns::BitmapStep("metadata bitmap fe"); }
NTSTATUS RwkfsrUpdateUSB(PIRP_CONTEXT, PVCB) { return FormatStandIns::BitmapStep("usb"); }
