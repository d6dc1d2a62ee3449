// The anchors and descriptor sequences of a rewritable disc (re_structures.cpp): RwkfsrParseAVDPRE and
// RwkfsrParseVDSRE (declared with the mount's readers in mount/mount_checks.h) and the volume label read
// from the file set descriptor.
#pragma once

#include "mount/mount_checks.h"

// Reads the file set descriptor's block at FsdLsn of the disc in the drive and takes the volume label
// (and the raw volume name) from its logical volume identifier; STATUS_DISK_CORRUPT_ERROR when the
// sector is not a sound file set descriptor.
NTSTATUS RwkfsrReadFsdForVolumeName(PIRP_CONTEXT IrpContext, PVCB Vcb, ULONG FsdLsn);
