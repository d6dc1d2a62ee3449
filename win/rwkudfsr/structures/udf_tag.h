// The driver's check of a descriptor tag read from the disc or from the FS-management cache.
#pragma once

#include "base/types.h"

struct IRP_CONTEXT;

// TRUE when the descriptor at the start of a buffer of DescriptorLength bytes is intact: its CRCLength
// is at most 2048 and within the buffer, the CRC of the bytes after the tag matches, and the tag's
// checksum matches. A CRCLength that breaks those bounds logs "illegal tag.CRCLength size=%#X. ";
// a mismatch fails silently and the caller decides (re-read, raw mount, repair, cache purge).
// The IRP context is not used.
BOOLEAN YmfsCheckDescriptorCRCAndChecksum(IRP_CONTEXT* IrpContext, const void* Descriptor, ULONG DescriptorLength);
