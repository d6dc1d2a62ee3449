// Programs the service starts (win32/child_process.h), each child's end logged with how it ended
// (exit code or signal) under the name the options give.
#pragma once

#include "win32/child_process.h"

namespace YQEServiceGlobal {

using jov::win32::Child;
using jov::win32::ChildCredentials;
using jov::win32::ChildOptions;
using jov::win32::MayRunAs;

// StartChild, with the end logged.
std::shared_ptr<Child> StartServiceChild(const ChildOptions& options, int* error);

}  // namespace YQEServiceGlobal
