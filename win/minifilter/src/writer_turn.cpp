// The volume's writer turn (writer_turn.h). The turn is a flag under CurrentWriteMutex; a waiter
// clears the notification event under the same mutex before it looks again, so a release between
// its look and its wait still wakes it.
#include "writer_turn.h"

namespace jov::jovmf {

NTSTATUS TakeWriterTurn(PDRULMF_INSTANCE_CONTEXT c) {
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  const LONGLONG deadline = now.QuadPart - c->PortTimeout;  // PortTimeout is relative (negative)
  for (;;) {
    Lock(&c->CurrentWriteMutex);
    if (c->CloseSessionFlag) {
      Unlock(&c->CurrentWriteMutex);
      return STATUS_VOLUME_DISMOUNTED;
    }
    if (!c->WriterTurnTaken) {
      c->WriterTurnTaken = 1;
      Unlock(&c->CurrentWriteMutex);
      return STATUS_SUCCESS;
    }
    KeClearEvent(&c->WriterTurnEvent);
    Unlock(&c->CurrentWriteMutex);
    KeQuerySystemTime(&now);
    if (now.QuadPart >= deadline) {
      LOG(1, 'E', c, u"the writer turn stayed taken for the port time-out");
      return STATUS_ACCESS_DENIED;
    }
    LARGE_INTEGER left;
    left.QuadPart = now.QuadPart - deadline;  // relative: negative
    KeWaitForSingleObject(&c->WriterTurnEvent, Executive, KernelMode, FALSE, &left);
  }
}

void ReleaseWriterTurn(PDRULMF_INSTANCE_CONTEXT c) {
  Lock(&c->CurrentWriteMutex);
  c->WriterTurnTaken = 0;
  KeSetEvent(&c->WriterTurnEvent, 0, FALSE);
  Unlock(&c->CurrentWriteMutex);
}

void ReleaseWriterTurnOf(PDRULMF_INSTANCE_CONTEXT c, PDRULMF_CCB ccb) {
  if (!ccb->HoldsWriterTurn) return;
  ccb->HoldsWriterTurn = 0;
  ReleaseWriterTurn(c);
}

void WakeWriterTurnWaiters(PDRULMF_INSTANCE_CONTEXT c) {
  Lock(&c->CurrentWriteMutex);
  KeSetEvent(&c->WriterTurnEvent, 0, FALSE);
  Unlock(&c->CurrentWriteMutex);
}

}  // namespace jov::jovmf
