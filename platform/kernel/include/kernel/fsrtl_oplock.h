// What the oplock package tells an oplock's holder, and how long a break waits for its answer.
#pragma once

#include "base/status.h"
#include "base/types.h"
#include "kernel/fsrtl.h"

// Information of a completed oplock request: what the oplock was broken to.
constexpr ULONG_PTR FILE_OPLOCK_BROKEN_TO_LEVEL_2 = 0x00000007;
constexpr ULONG_PTR FILE_OPLOCK_BROKEN_TO_NONE = 0x00000008;
// Information of a create that found a batch oplock being broken.
constexpr ULONG_PTR FILE_OPBATCH_BREAK_UNDERWAY = 0x00000009;
// An acknowledgement from a handle that holds no oplock being broken.
constexpr NTSTATUS STATUS_INVALID_OPLOCK_PROTOCOL = JOV_NTSTATUS(0xC00000E3);

namespace jov::kernel {

// A break that its holder has not acknowledged within this time (100 ns units, on the kernel's
// clock) ends as if acknowledged to no oplock: the requests that waited for it go on. Returns the
// time it replaces; 35 seconds until set.
LONGLONG SetOplockBreakTimeout(LONGLONG ticks);

}  // namespace jov::kernel
