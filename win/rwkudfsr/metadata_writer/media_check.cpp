// The media check of the flush and the closes, kept apart from the other shared steps because it may
// hand writing on to the next disc.
#include "drive/drive_command.h"
#include "metadata_writer/volume_flush.h"
#include "metadata_writer/writer_steps.h"
#include "support/error_log.h"

bool YmfsCheckMediaForWriting(PIRP_CONTEXT IrpContext, PVCB Vcb, bool InTrackOperation, bool LookAtDamage,
                              const std::function<void()>& BeforeNextTrack) {
  UCHAR damage = 0, readOnly = 0, wornOut = 0;
  const NTSTATUS status = YmfsrCheckMediaResources(IrpContext, Vcb, FALSE, &damage, &readOnly, &wornOut);
  if (!NT_SUCCESS(status)) {
    YmfsLog(1, 'E', Vcb, u"Failed to check media resources with Status %08X", status);
    YmfsRaiseStatus(IrpContext, status);
  }
  if (damage && LookAtDamage) {
    YmfsDamageFound(IrpContext, Vcb, u"Track info contain damage bit[0x%x] in YmfsrCheckMediaResources.", damage);
    return false;
  }
  if (readOnly) {
    YmfsLog(1, 'I', Vcb, u"Media Resource Check and WORN OUT Disc");
  } else if (wornOut && !InTrackOperation) {
    YmfsLog(1, 'I', Vcb, u"Media Resource Check. Call Next Track");
    if (BeforeNextTrack) BeforeNextTrack();
    const NTSTATUS next = RwkfsrWriteNextTrack(IrpContext, Vcb);
    if (!NT_SUCCESS(next)) {
      YmfsLog(1, 'E', Vcb, u"RwkfsrWriteNextTrack fail. Status[0x%x]", next);
      YmfsRaiseStatus(IrpContext, next);
    }
  }
  return true;
}
