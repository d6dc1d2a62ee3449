// Reports a change of a file or directory to the volume's change-notification list.
#include "dispatch/dispatch.h"
#include "support/driver_pool.h"

void YmfsNotifyReportChange(PIRP_CONTEXT, PVCB Vcb, PFCB Fcb, ULONG Filter, ULONG Action) {
  UNICODE_STRING full{};
  if (!NT_SUCCESS(YmfsGetFullPathNameInFcb(Fcb, &full)) || !full.Buffer) {
    if (full.Buffer) MyFreePoolWithTag(full.Buffer, jov::PoolTag("MqFB"));
    return;
  }
  jov::TerminationHandler free([&] { MyFreePoolWithTag(full.Buffer, jov::PoolTag("MqFB")); });
  if (Fcb->ExactCaseLongName.Length < full.Length) {
    FsRtlNotifyFullReportChange(Vcb->NotifySync, &Vcb->DirNotifyList, &full,
                                static_cast<USHORT>(full.Length - Fcb->ExactCaseLongName.Length), nullptr, nullptr,
                                Filter, Action, nullptr);
  } else if (full.Length == sizeof(WCHAR) && full.Buffer[0] == u'\\') {
    FsRtlNotifyFullReportChange(Vcb->NotifySync, &Vcb->DirNotifyList, &full, 2, nullptr, nullptr, Filter, Action,
                                nullptr);
  }
}
