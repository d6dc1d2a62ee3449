// Forgetting the copies of the last written disc's media information (disc, track and layout answers).
// Every write to the medium and every change of disc calls it, so that no answer of another state of the
// disc is used afterwards.
#include "drive/drive_medium.h"

void RwkfsrClearCMCache(PIRP_CONTEXT, PVCB Vcb) {
  if (!Vcb) return;
  KeWaitForSingleObject(&Vcb->CMCacheMutex, Executive, KernelMode, FALSE, nullptr);
  Vcb->IsStoredLwRdi0 = Vcb->IsStoredLwRdi2 = Vcb->IsStoredLwTrackInfo = Vcb->IsStoredLwTrackInfo1 = 0;
  Vcb->IsStoredLwRds8 = Vcb->IsStoredLwRds0 = Vcb->IsStoredLwOrd = 0;
  RtlZeroMemory(Vcb->LwRdi0, sizeof(Vcb->LwRdi0));
  RtlZeroMemory(Vcb->LwRdi2, sizeof(Vcb->LwRdi2));
  RtlZeroMemory(Vcb->LwTrackInfo, sizeof(Vcb->LwTrackInfo));
  RtlZeroMemory(Vcb->LwTrackInfo1, sizeof(Vcb->LwTrackInfo1));
  RtlZeroMemory(Vcb->LwRds8, sizeof(Vcb->LwRds8));
  RtlZeroMemory(Vcb->LwRds8Large, sizeof(Vcb->LwRds8Large));
  RtlZeroMemory(Vcb->LwRds0, sizeof(Vcb->LwRds0));
  RtlZeroMemory(Vcb->LwOrd, sizeof(Vcb->LwOrd));
  KeReleaseMutex(&Vcb->CMCacheMutex, FALSE);
}
