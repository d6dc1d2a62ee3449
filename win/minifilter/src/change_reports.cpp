// Change reports of served files: what the filter does to a served file (made, resized) is reported
// on the instance's notification list, to the watchers of the file's directory.
#include "served_callbacks.h"

namespace jov::jovmf {

void DrulmfNotifyReportChange(PDRULMF_INSTANCE_CONTEXT c, PDRULMF_FCB fcb, ULONG filterMatch, ULONG action) {
  if (!c->NotifySync || fcb->FullPathName.empty()) return;
  std::u16string path = fcb->FullPathName;
  UNICODE_STRING name = MakeUnicodeString(path);
  // The last component starts after the last separator: the watchers of its directory hear of it.
  const size_t slash = path.rfind(u'\\');
  const USHORT offset = static_cast<USHORT>((slash == std::u16string::npos ? 0 : slash + 1) * sizeof(WCHAR));
  FsRtlNotifyFullReportChange(c->NotifySync, &c->DirNotifyList, &name, offset, nullptr, nullptr, filterMatch, action,
                              nullptr);
}

void DrulmfNotifyReportChange(PFLT_INSTANCE instance, PDRULMF_FCB fcb, ULONG filterMatch, ULONG action) {
  NTSTATUS status;
  PDRULMF_INSTANCE_CONTEXT c = ContextOf(instance, &status);
  if (!c) return;
  DrulmfNotifyReportChange(c, fcb, filterMatch, action);
  FltReleaseContext(c);
}

}  // namespace jov::jovmf
