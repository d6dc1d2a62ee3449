// Stand-in for the file-object service the dead-volume clean-up calls and that is not built yet:
// YmfsPurgeReferencedFileObjects (the purge of the cached file objects below a directory), here
// counting its calls. The header defines it: include it in exactly one source of a test program.
#pragma once

#include "structures/ymfs_procs.h"

struct PurgeStandIn {
  static inline int calls = 0;
};
void YmfsPurgeReferencedFileObjects(PIRP_CONTEXT, PDCB, BOOLEAN) { ++PurgeStandIn::calls; }
