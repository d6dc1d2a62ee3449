// Writing opens waiting for a writer's close (writer_turn.h). The counts are under CurrentWriteMutex;
// a waiter counts neither itself (its question is answered) nor a refused open (it no longer asks);
// a waiter clears the notification event under the same mutex before it looks again, so a close
// between its look and its wait still wakes it. The file being written is the one of
// CurrentWriteFileObject, whose CCB lives while that reference does.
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

WriterTurn WaitForWriterTurn(PDRULMF_INSTANCE_CONTEXT c, ULONG seen, ULONGLONG process, bool wait, LONGLONG until) {
  for (;;) {
    Lock(&c->CurrentWriteMutex);
    WriterTurn end = WriterTurn::kTimeUp;
    bool decided = true;
    if (c->CloseSessionFlag || c->ClientPortClosed || c->PassThroughMode) {
      end = WriterTurn::kGone;
    } else if (c->WriterCloses != seen) {
      end = WriterTurn::kAskAgain;
    } else if (c->WriterOpens == 0 && c->WriterAsking == 0) {
      end = WriterTurn::kFree;
    } else if (PFILE_OBJECT current = c->CurrentWriteFileObject;
               current && IsMyCcb(c->Instance, current) && static_cast<PDRULMF_CCB>(current->FsContext2)->CountedWriter &&
               static_cast<PDRULMF_CCB>(current->FsContext2)->WriterProcess == process) {
      end = WriterTurn::kOwn;
    } else if (!wait) {
      end = WriterTurn::kBusy;
    } else {
      decided = false;
      KeClearEvent(&c->WriterCloseEvent);
    }
    Unlock(&c->CurrentWriteMutex);
    if (decided) return end;
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    if (now.QuadPart >= until) return WriterTurn::kTimeUp;
    LARGE_INTEGER left;
    left.QuadPart = now.QuadPart - until;  // relative: negative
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

bool WriterFileOpen(PDRULMF_INSTANCE_CONTEXT c) {
  Lock(&c->CurrentWriteMutex);
  const bool open = c->WriterOpens != 0 || c->WriterAsking != 0;
  Unlock(&c->CurrentWriteMutex);
  return open;
}

void WakeWriterWaiters(PDRULMF_INSTANCE_CONTEXT c) {
  Lock(&c->CurrentWriteMutex);
  KeSetEvent(&c->WriterCloseEvent, 0, FALSE);
  Unlock(&c->CurrentWriteMutex);
}

}  // namespace jov::jovmf
