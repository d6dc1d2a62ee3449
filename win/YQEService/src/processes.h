// The machine's processes (win32/processes.h) under the service's names.
#pragma once

#include "win32/processes.h"

namespace YQEServiceGlobal {

using jov::win32::LowerText;
using jov::win32::ProcessExecutable;
using jov::win32::ProcessIds;
using jov::win32::ProcessOwner;
using jov::win32::ProgramOfFolder;
using jov::win32::SameProgram;

}  // namespace YQEServiceGlobal
