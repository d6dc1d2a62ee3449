// Volume change protection: a handle opened for reading freezes the volume while it reads the whole
// tree. The pending metadata is written first; then the volume is write-protected for this reason
// (so metadata flushes are held back and the volume reports itself read-only) and the protecting
// handle is remembered until it ends the protection or is cleaned up.
#pragma once

#include "rwkfsctl.h"
#include "structures/ymfs_procs.h"

constexpr ULONG RWKFS_WRITE_PROTECT_VOLUME_FROM_CHANGE = 0x00100000;

// Serves RWKFSCTL_PROTECT_VOLUME_FROM_CHANGE on a volume handle and completes the request; returns
// its status.
NTSTATUS RwkfsrProtectVolumeFromChange(PIRP_CONTEXT IrpContext, PIRP Irp);

// Serves RWKFSCTL_UNPROTECT_VOLUME_FROM_CHANGE on a volume handle: the protecting handle ends the
// protection; another handle is refused. Completes the request; returns its status.
NTSTATUS RwkfsrUnProtectVolumeFromChange(PIRP_CONTEXT IrpContext, PIRP Irp);

// The refusal shared with the volume buffer flush (logged text), or nullptr: the volume not good, files
// open for writing, a raw mount, the privileged mode, or another handle protecting the volume.
PCWSTR RwkfsrVolumeStateRefusal(PVCB Vcb, PCCB Ccb);

// Ends the protection when Ccb is the protecting handle's (its unprotect request or its cleanup);
// TRUE when it did.
BOOLEAN RwkfsrEndVolumeProtection(PVCB Vcb, PCCB Ccb);
