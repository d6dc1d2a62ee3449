// The end of a file object's cache map, waited for. Apart from the cleanup dispatch because the
// deletion of a volume's stream file ends its cache map too.
#include "dispatch/dispatch.h"

void YmfsSyncUninitializeCacheMap(PIRP_CONTEXT, PFILE_OBJECT FileObject) {
  CACHE_UNINITIALIZE_EVENT done{};
  KeInitializeEvent(&done.Event, SynchronizationEvent, FALSE);
  LARGE_INTEGER zero{};
  CcUninitializeCacheMap(FileObject, &zero, &done);
  KeWaitForSingleObject(&done.Event, Executive, KernelMode, FALSE, nullptr);
}
