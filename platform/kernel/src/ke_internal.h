// Private links between the runtime's source files.
#pragma once

#include <functional>

#include "kernel/ke.h"

namespace jov::detail {

// Marks a header of the given type and state, with an empty wait list.
void InitializeDispatcherHeader(DISPATCHER_HEADER* header, UCHAR type, LONG signalState);
// Sets the object's state to signalled and wakes its waiters.
void SignalObject(DISPATCHER_HEADER* header);

// Makes thread the KTHREAD of the calling thread (a system thread's own record).
void SetCurrentThread(PKTHREAD thread);
// Marks a thread record as a system thread.
void MarkSystemThread(PKTHREAD thread);
bool IsSystemThread(PKTHREAD thread);

// Starts a detached runtime thread (a system thread, at PASSIVE_LEVEL) running body. A raise that
// leaves body stops the system, as an unhandled exception in a system thread does.
void StartRuntimeThread(std::function<void()> body);
// Runs a routine of a system thread, work item or DPC; a raise that leaves it stops the system.
void RunGuarded(const std::function<void()>& routine);

}  // namespace jov::detail
