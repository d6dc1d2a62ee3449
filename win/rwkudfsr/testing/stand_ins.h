// All the stand-ins of the routines not built yet, one header per neighbour that will provide them.
// Include it (or the neighbours' headers a program needs) in exactly one source of a test program.
#pragma once

#include "testing/stand_ins_dispatch.h"
#include "testing/stand_ins_format.h"

// Every stand-in afresh.
inline void ResetStandIns() {
  DispatchStandIns::Reset();
  FormatStandIns::Reset();
}
