// Stand-ins for the dispatch layer's volume routines that are not built yet (named below): the
// structure and performance dumps. They record their calls in StandInCalls. The header
// defines them: include it in exactly one source of a test program.
#pragma once

#include <string>

#include "control/fsctl.h"
#include "testing/stand_in_calls.h"

// YmfsDump, YmfsDumpPerformance: record "dump <node type> <level>" and "dump performance <level>".
void YmfsDump(PIRP_CONTEXT, PVOID Record, ULONG Level) {
  StandInCalls::Add("dump " + std::to_string(*static_cast<const USHORT*>(Record)) + " " + std::to_string(Level));
}
void YmfsDumpPerformance(PIRP_CONTEXT, PVCB, ULONG Level) { StandInCalls::Add("dump performance " + std::to_string(Level)); }
