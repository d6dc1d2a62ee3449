// The ghost files that the integrity descriptor's number of files leaves out: the FCBs on the
// volume's ghost list that are neither delete-on-close nor streams. The list is walked without a
// lock; callers hold the Vcb. Kept apart from the integrity writer so that the cartridge-memory
// counts can use it without the writer's drive services.
#include "volume/volume_writers.h"

ULONG RwkfsCountGhostFiles(PVCB Vcb) {
  ULONG count = 0;
  for (PLIST_ENTRY entry = Vcb->GhostList.Flink; entry && entry != &Vcb->GhostList; entry = entry->Flink) {
    const FCB* fcb = CONTAINING_RECORD(entry, FCB, GhostLinks);
    if ((fcb->FcbState & (FCB_STATE_DELETE_ON_CLOSE | FCB_STATE_STREAM)) == 0) ++count;
  }
  return count;
}
