// Observers of the changes file systems report through FsRtlNotifyFullReportChange, whoever watches
// the directory: the machine's own users of a volume (the FUSE bridge) learn of every change there.
#pragma once

#include <string_view>

#include "base/types.h"

namespace jov::kernel {

// The full name of the file as reported (its stream after ':'), the filter bits it matches and the
// action. It runs on the reporting thread, which may hold the file system's locks: it only takes note.
using ChangeReportObserver = void (*)(std::u16string_view FullName, ULONG FilterMatch, ULONG Action, PVOID Context);
// Returns a cookie for UnregisterChangeReportObserver, which returns once no call of the observer runs.
PVOID RegisterChangeReportObserver(ChangeReportObserver observer, PVOID context);
void UnregisterChangeReportObserver(PVOID cookie);

}  // namespace jov::kernel
