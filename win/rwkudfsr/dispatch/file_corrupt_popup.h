// The pop-up that tells the user a file's data are damaged.
#pragma once

#include "structures/ymfs_struc.h"

// The I/O manager's informational hard error: shows the system's text for ErrorStatus with String
// inserted, to the user of Thread (any user when Thread is null). The kernel runtime provides it.
BOOLEAN IoRaiseInformationalHardError(NTSTATUS ErrorStatus, PUNICODE_STRING String, PKTHREAD Thread);

// Raises STATUS_FILE_CORRUPT_ERROR as an informational hard error naming the file's full path, for the
// request's thread; nothing for the root directory.
void YmfsPopUpFileCorrupt(PIRP_CONTEXT IrpContext, PFCB Fcb);
