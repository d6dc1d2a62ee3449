// The corrupt-file pop-up of the read paths. The hard error goes to the thread of the request being
// served, so that the user who asked for the file sees it; a request of a system thread names none.
#include "dispatch/file_corrupt_popup.h"

#include "drive/cartridge_memory.h"
#include "support/driver_pool.h"

namespace {

constexpr ULONG kNameTag = jov::PoolTag("MqFB");

}  // namespace

void YmfsPopUpFileCorrupt(PIRP_CONTEXT IrpContext, PFCB Fcb) {
  if (!Fcb || Fcb->Header.NodeTypeCode == YMFS_NTC_ROOT_DCB) return;
  UNICODE_STRING name{};
  YmfsGetFullPathNameInFcb(Fcb, &name);
  PKTHREAD thread = nullptr;
  if (IrpContext && IrpContext->OriginatingIrp) {
    thread = IrpContext->OriginatingIrp->Tail.Overlay.Thread;
    if (thread && PsIsSystemThread(thread)) thread = nullptr;
  }
  IoRaiseInformationalHardError(STATUS_FILE_CORRUPT_ERROR, &name, thread);
  if (name.Buffer) MyFreePoolWithTag(name.Buffer, kNameTag);
}
