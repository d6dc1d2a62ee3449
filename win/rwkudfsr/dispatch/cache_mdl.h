// The end of an MDL read or write: the caller gives the cache's pages back.
#pragma once

#include "dispatch/dispatch.h"

// IRP_MN_COMPLETE_MDL of a read (CcMdlReadComplete) or write (CcMdlWriteComplete at the request's
// offset); the IRP completes with success and without its MDL. Any other request is refused with
// STATUS_DISK_CORRUPT_ERROR.
NTSTATUS YmfsCompleteMdl(PIRP_CONTEXT IrpContext, PIRP Irp);
