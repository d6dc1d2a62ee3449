// Writing opens of several programs at once. The writer handler keeps one file open at a time and
// refuses a second writing open with access denied meanwhile: such an open waits until a served writing
// open of the volume is closed at the writer handler and asks again (several programs copying at once
// take turns, file by file). The wait has bounds: it ends when no served writing open was closed for
// the volume's turn time ("WriterTurnSec", a few seconds), and within the port's time-out in all.
// An open is answered at once when waiting could not help: the program that asks holds the file being
// written itself (it would wait for its own close), or it asked not to wait (the FUSE bridge, which keeps
// a later file's data in its spool instead of holding its request).
#pragma once

#include "jovmf.h"
#include "served_file.h"

namespace jov::jovmf {

// A writing open asks the writer handler for its file: Begin before the question (the number of
// writing-open closes so far), End after the answer; a granted open (`granted` its CCB) is counted
// until UncountWriterOpen, when its file is closed at the writer handler.
ULONG BeginWriterAsk(PDRULMF_INSTANCE_CONTEXT c);
void EndWriterAsk(PDRULMF_INSTANCE_CONTEXT c, PDRULMF_CCB granted);
void UncountWriterOpen(PDRULMF_INSTANCE_CONTEXT c, PDRULMF_CCB ccb);
// Whether a writing open holds, or asks the writer handler for, a file now.
bool WriterFileOpen(PDRULMF_INSTANCE_CONTEXT c);

// How the turn of a writing open the writer handler refused with access denied ended.
enum class WriterTurn {
  kAskAgain,  // a writing open was closed since the question: ask again
  kFree,      // no other writing open holds or asks for a file: the refusal is the writer handler's own
  kGone,      // the session closes or the writer handler went
  kOwn,       // the asking process holds the file being written itself
  kBusy,      // another program's file is being written, and the open asked not to wait
  kTimeUp,    // no writing open was closed before `until`
};
// After a refusal with access denied: waits (unless `wait` is false) for a writing open's close since
// `seen`, until `until` (system time).
WriterTurn WaitForWriterTurn(PDRULMF_INSTANCE_CONTEXT c, ULONG seen, ULONGLONG process, bool wait, LONGLONG until);
// The session closes or the writer handler went: the waiting opens wake and give up.
void WakeWriterWaiters(PDRULMF_INSTANCE_CONTEXT c);

}  // namespace jov::jovmf
