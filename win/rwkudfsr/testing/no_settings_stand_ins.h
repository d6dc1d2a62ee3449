// The management cache's registry and medium services for programs that do not run the cache: no
// settings, no serial number. The header defines them: include it in exactly one source of a program.
#pragma once

#include "fs_cache/fs_cache.h"

BOOLEAN RwkfsrSetMediumSerialNum(PIRP_CONTEXT, PVCB, USHORT, USHORT, USHORT, USHORT, USHORT, USHORT, PVOID) {
  return FALSE;
}
