// The private requests that switch the cartridge's own write lock and write the volume's metadata on
// demand.
#pragma once

#include "structures/ymfs_procs.h"

constexpr ULONG RWKFS_WRITE_PROTECT_MEDIA_WRITE_DISABLED = 0x00002000;

// RWKFSCTL_DISABLE_MEDIA_WRITE (Disable 1) and RWKFSCTL_ENABLE_MEDIA_WRITE (Disable 0) on a volume
// handle: the cartridge-memory attribute 0D03h and the volume's write-protect reason follow. Completes
// the request; returns its status.
NTSTATUS RwkfsrDisableEnableMediaWrite(PIRP_CONTEXT IrpContext, PIRP Irp, UCHAR Disable);

// RWKFSCTL_FLUSH_VOLUME_BUFFERS on a volume handle: the volume's metadata written now. Completes the
// request; returns its status, a failure when the metadata could not be written.
NTSTATUS RwkfsrFlushVolumeBuffers(PIRP_CONTEXT IrpContext, PIRP Irp);
