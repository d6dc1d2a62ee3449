// The port sessions with the writer handler: what the instance's life asks of them (the protocol's
// other commands: port_protocol.h).
#pragma once

#include "fltmgr/fltkernel.h"

namespace jov::jovmf {

// Sends CREATE_SESSION to the writer handler and waits for its answer: the volume's mount status and
// write-protect reasons as the writer handler found them.
NTSTATUS CreateSession(PFLT_INSTANCE instance, PULONG mountStatus, PULONG writeProtectReasonFlags);
// Asks the writer handler for the volume's capacity and free space into the instance's context.
NTSTATUS GetVolumeSizeInformation(PFLT_INSTANCE instance);
// Closes the instance's session with its writer handler (stops its served files), then its port.
void CloseSession(PFLT_INSTANCE instance);
// The same without closing the server port (a failed command, a superseded or vanished instance).
NTSTATUS CloseSessionDirect(PFLT_INSTANCE instance);

}  // namespace jov::jovmf
