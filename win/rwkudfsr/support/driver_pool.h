// The driver's pool routines: allocation by pool flags through ExAllocatePool2 when the system has it,
// else through ExAllocatePoolWithTag; a raising variant for the routines that cannot fail softly.
#pragma once

#include "kernel/kernel.h"

constexpr ULONG64 YMFS_POOL_NONPAGED = 0x40;
constexpr ULONG64 YMFS_POOL_NONPAGED_CACHE_ALIGNED = 0x48;
constexpr ULONG64 YMFS_POOL_PAGED = 0x100;
constexpr ULONG64 YMFS_POOL_PAGED_CACHE_ALIGNED = 0x108;

// Looks up the system's newer pool routines once (driver entry, before any allocation).
void YmfsResolvePoolRoutines();
// The memory (contents not promised) or none. Unknown flags log a line and give non-paged pool.
PVOID MyAllocatePool(ULONG64 poolFlags, SIZE_T size, ULONG tag);
void MyFreePool(PVOID memory);
void MyFreePoolWithTag(PVOID memory, ULONG tag);
// As MyAllocatePool, but a size of 0 or a refused allocation logs "Pool Allocation error" and raises
// STATUS_INSUFFICIENT_RESOURCES.
PVOID YmfsRtlAllocatePoolWithTag(ULONG64 poolFlags, SIZE_T size, ULONG tag);
// A NUL-terminated private copy of Source in paged pool of the tag; an empty source gives an empty
// destination without memory. Raises STATUS_INSUFFICIENT_RESOURCES when the pool is exhausted.
BOOLEAN RwkfsrUnicodeAlloccateAndCopy(PUNICODE_STRING Destination, PCUNICODE_STRING Source, ULONG Tag);
