// Stand-ins for the drive services that are not built yet (named below). The header defines them:
// include it in exactly one source of a test program.
#pragma once

#include <string>

#include "drive/drive_medium.h"
#include "structures/name_tree.h"
#include "testing/stand_in_calls.h"

// RwkfsrClearCMCache: records "clear lw" and forgets the copies of the last written disc's media
// information.
void RwkfsrClearCMCache(PIRP_CONTEXT, PVCB Vcb) {
  StandInCalls::Add("clear lw");
  KeWaitForSingleObject(&Vcb->CMCacheMutex, Executive, KernelMode, FALSE, nullptr);
  Vcb->IsStoredLwRdi0 = Vcb->IsStoredLwRdi2 = Vcb->IsStoredLwTrackInfo = Vcb->IsStoredLwTrackInfo1 = 0;
  Vcb->IsStoredLwRds8 = Vcb->IsStoredLwRds0 = Vcb->IsStoredLwOrd = 0;
  KeReleaseMutex(&Vcb->CMCacheMutex, FALSE);
}
