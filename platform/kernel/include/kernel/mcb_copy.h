// A copy of a large MCB in one step, for a file system that copies long maps often.
#pragma once

#include "kernel/fsrtl.h"

namespace jov::kernel {
// Makes an empty Destination hold Source's runs in one step (what adding each mapped run of Source in
// turn gives). FALSE, and nothing changed, when Destination is not empty or is Source.
BOOLEAN CopyLargeMcb(PLARGE_MCB Source, PLARGE_MCB Destination);
}  // namespace jov::kernel
