// The request threads the Divar and the Utility ask for: symbolic links (filer operation), the
// helper program and the disk listing (helper). The requester is the server of the pipe; the
// service checks, from the socket, that the server is the requester's program in the service's
// folder before it reads anything, and does the work as the server's user: a link the requester
// could not make itself is not made, and the helper runs with the requester's rights.
#pragma once

#include "win32/windows.h"

namespace YQEServiceGlobal {

class CYQEServiceModule;

enum class HelperKind { Utility, Divar };

// Stops a running filer-operation thread and starts a new one.
void StartFilerOperation(CYQEServiceModule* module);
// Stops a running helper of the same kind and starts a new one.
void createDOHelperThread(HelperKind kind);
// Sets the stop event of every request pipe that exists (the service's clean-up).
void StopRequestThreads();
// Whether link creation is available (it is; tests turn it off to see the answer 2).
void SetSymbolicLinksAvailable(bool available);

// The frames of the request pipes: every field is a length and that many bytes.
constexpr uint8_t kLinkCreated = 0, kLinkFailed = 1, kLinkUnavailable = 2;

}  // namespace YQEServiceGlobal
