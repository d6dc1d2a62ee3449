// Writing opens of several programs at once. The writer handler may keep one file open at a time and
// then refuses a second writing open with access denied: such an open waits until a served writing
// open of the volume is closed at the writer handler and asks again (several programs copying at
// once take turns, file by file). It gives up, and the refusal stands, when no served writing open is
// left to wait for, the session closes, the writer handler goes, or the port's time-out passes.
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
// After a refusal with access denied: true once a writing open was closed since `seen` (ask again);
// false when no other writing open holds or asks for a file, or the wait ends (`deadline`, system
// time).
bool WaitForWriterClose(PDRULMF_INSTANCE_CONTEXT c, ULONG seen, LONGLONG deadline);
// The session closes or the writer handler went: the waiting opens wake and give up.
void WakeWriterWaiters(PDRULMF_INSTANCE_CONTEXT c);

}  // namespace jov::jovmf
