// Threads of this process that wait on descriptors as well as on table objects (see
// WaitForMultipleObjects) register an eventfd with the objects here; every change this process
// makes to one of those objects writes to it, so such a wait sees the process's own changes at once.
#pragma once

#include <cstddef>

#include "win32/named_objects.h"

namespace jov::named {

void AddLocalWaiter(int eventFd, const Object* const* objects, size_t count);
void RemoveLocalWaiter(int eventFd);

}  // namespace jov::named
