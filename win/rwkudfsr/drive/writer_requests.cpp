// The control requests of the writer. After a verification of the volume, the verify completes these
// with STATUS_RETRY instead of posting them again: the writer repeats them itself, in its own order.
// Kept apart from the transfers so that the verify links without them.
#include "structures/fcb_lifecycle.h"

BOOLEAN YmfsIsWriterFsControlRequest(PIRP_CONTEXT IrpContext, PIO_STACK_LOCATION Stack, PVCB Vcb) {
  if (Stack->MajorFunction != IRP_MJ_FILE_SYSTEM_CONTROL || Stack->MinorFunction != IRP_MN_USER_FS_REQUEST) {
    return FALSE;
  }
  static constexpr ULONG kWriterCodes[] = {
      0x93427,  // RWKFSCTL_RESERVE_FILE_CREATION
      0x93437,  // RWKFSCTL_MARK_VOLUME_DIRTY
      0x9344B,  // RWKFSCTL_SET_VOLUME_FS_VERSION
      0x9345F,  // RWKFSCTL_CREATE_NEW_TRACK
      0x934C3,  // RWKFSCTL_SYNC_DRIVE_CACHE
      0x934CB,  // RWKFSCTL_VERIFY_RANGE
      0x934CF,  // RWKFSCTL_RESERVE_WRITE_RANGE
      0x9351B,  // RWKFSCTL_REBUILD_FILE_ALLOCATION
      0x93603,  // RWKFSCTL_CUSTOMIZE_FILE_SETTING
      0x93653,  // RWKFSCTL_DELETE_FILE_ALLOCATION
      0x9B647,  // RWKFSCTL_ADD_FILE_ALLOCATION
      0x9B64B,  // RWKFSCTL_REPLACE_FILE_ALLOCATION
      0x9B64F,  // RWKFSCTL_REALLOCATE_FILE_RANGE
  };
  const ULONG code = Stack->Parameters.FileSystemControl.FsControlCode;
  for (ULONG writerCode : kWriterCodes) {
    if (code == writerCode) return TRUE;
  }
  return FALSE;
}
