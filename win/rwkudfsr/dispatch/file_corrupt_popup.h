// The pop-up that tells the user a file's data are damaged.
#pragma once

#include "structures/ymfs_struc.h"

// Raises STATUS_FILE_CORRUPT_ERROR as an informational hard error naming the file's full path, for the
// request's thread; nothing for the root directory.
void YmfsPopUpFileCorrupt(PIRP_CONTEXT IrpContext, PFCB Fcb);
