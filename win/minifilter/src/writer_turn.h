// The writer handler keeps one file open at a time: a writing open of a served file takes the volume's
// writer turn before it asks for its file and gives it back once that file is closed at the writer
// handler. A writing open that finds the turn taken waits for it (several programs copying at once
// take turns, file by file) up to the port's time-out, or until the session closes.
#pragma once

#include "jovmf.h"
#include "served_file.h"

namespace jov::jovmf {

// STATUS_SUCCESS once the turn is the caller's; STATUS_ACCESS_DENIED when it stayed taken for the
// port's time-out; STATUS_VOLUME_DISMOUNTED when the session closed meanwhile.
NTSTATUS TakeWriterTurn(PDRULMF_INSTANCE_CONTEXT c);
// Gives the turn back and wakes the waiting opens.
void ReleaseWriterTurn(PDRULMF_INSTANCE_CONTEXT c);
// Gives back the turn an open holds, if it holds it.
void ReleaseWriterTurnOf(PDRULMF_INSTANCE_CONTEXT c, PDRULMF_CCB ccb);
// The session closes: the waiting opens wake and give up.
void WakeWriterTurnWaiters(PDRULMF_INSTANCE_CONTEXT c);

}  // namespace jov::jovmf
