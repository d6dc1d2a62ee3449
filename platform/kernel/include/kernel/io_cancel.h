// Cancellation of requests that a driver keeps pending: its cancel routine, set while the request
// waits, and IoCancelIrp, which runs it. Closing the last handle of a file object cancels every
// request of that file object that still waits with a cancel routine.
#pragma once

#include "kernel/io.h"

using PDRIVER_CANCEL = void (*)(PDEVICE_OBJECT DeviceObject, PIRP Irp);

// Sets (or, with nullptr, clears) the IRP's cancel routine and returns the one it had. A driver that
// completes a waiting request clears the routine first: nullptr back means a cancel already took the
// request, and the cancel routine completes it.
PDRIVER_CANCEL IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL CancelRoutine);
// Marks the IRP cancelled and runs its cancel routine, when it has one (TRUE). The routine is called
// without the cancel lock held.
BOOLEAN IoCancelIrp(PIRP Irp);
// The lock that guards every cancel routine, for drivers that keep their own queues in step with it.
void IoAcquireCancelSpinLock(PKIRQL Irql);
void IoReleaseCancelSpinLock(KIRQL Irql);

namespace jov::kernel {

// Sets the cancel routine of a request about to wait; false when the request was cancelled before,
// in which case the caller completes it with STATUS_CANCELLED.
bool ArmCancel(PIRP irp, PDRIVER_CANCEL routine);
// Clears it before the caller completes the request; false when a cancel took the request first.
inline bool DisarmCancel(PIRP irp) { return IoSetCancelRoutine(irp, nullptr) != nullptr; }
// Cancels every waiting request of the file object that has a cancel routine.
void CancelFileObjectRequests(PFILE_OBJECT fileObject);

}  // namespace jov::kernel
