// Writing opens waiting for a writer's close (writer_turn.h). The counts are under CurrentWriteMutex;
// a waiter counts neither itself (its question is answered) nor a refused open (it no longer asks);
// a waiter clears the notification event under the same mutex before it looks again, so a close
// between its look and its wait still wakes it.
#include "writer_turn.h"

namespace jov::jovmf {

ULONG BeginWriterAsk(PDRULMF_INSTANCE_CONTEXT c) {
  Lock(&c->CurrentWriteMutex);
  ++c->WriterAsking;
  const ULONG closes = c->WriterCloses;
  Unlock(&c->CurrentWriteMutex);
  return closes;
}

// Every change wakes the waiters: one that waits only for an open still asking may give up.
void EndWriterAsk(PDRULMF_INSTANCE_CONTEXT c, PDRULMF_CCB granted) {
  Lock(&c->CurrentWriteMutex);
  --c->WriterAsking;
  if (granted) {
    ++c->WriterOpens;
    granted->CountedWriter = 1;
  }
  KeSetEvent(&c->WriterCloseEvent, 0, FALSE);
  Unlock(&c->CurrentWriteMutex);
}

bool WaitForWriterClose(PDRULMF_INSTANCE_CONTEXT c, ULONG seen, LONGLONG deadline) {
  for (;;) {
    Lock(&c->CurrentWriteMutex);
    const bool gone = c->CloseSessionFlag || c->ClientPortClosed || c->PassThroughMode;
    const bool closed = c->WriterCloses != seen;
    const bool open = c->WriterOpens != 0 || c->WriterAsking != 0;
    if (gone || closed || !open) {
      Unlock(&c->CurrentWriteMutex);
      return closed && !gone;
    }
    KeClearEvent(&c->WriterCloseEvent);
    Unlock(&c->CurrentWriteMutex);
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    if (now.QuadPart >= deadline) {
      LOG(1, 'E', c, u"no writing open was closed within the port time-out");
      return false;
    }
    LARGE_INTEGER left;
    left.QuadPart = now.QuadPart - deadline;  // relative: negative
    KeWaitForSingleObject(&c->WriterCloseEvent, Executive, KernelMode, FALSE, &left);
  }
}

void UncountWriterOpen(PDRULMF_INSTANCE_CONTEXT c, PDRULMF_CCB ccb) {
  Lock(&c->CurrentWriteMutex);
  if (ccb->CountedWriter) {
    ccb->CountedWriter = 0;
    --c->WriterOpens;
    ++c->WriterCloses;
    KeSetEvent(&c->WriterCloseEvent, 0, FALSE);
  }
  Unlock(&c->CurrentWriteMutex);
}

void WakeWriterWaiters(PDRULMF_INSTANCE_CONTEXT c) {
  Lock(&c->CurrentWriteMutex);
  KeSetEvent(&c->WriterCloseEvent, 0, FALSE);
  Unlock(&c->CurrentWriteMutex);
}

}  // namespace jov::jovmf
