// Creation of a file's stream directory and of a stream that the create path did not find.
//
// A stream is created only when the request asks for a new file: opening, overwriting, a directory or a
// name with a trailing backslash are answered before anything is created. A volume with a write-protect
// reason refuses the creation, except that the privileged writer in privileged mode may create streams
// while the only reasons are the file-structure and cartridge-memory ones; a refusal on a write-protected
// volume also flags the real device for verification and the hard-error dialog.
#include "support/error_log.h"
#include "structures/file_entry.h"
#include "structures/metadata_map.h"

namespace {

IO_STATUS_BLOCK Status(NTSTATUS status) {
  IO_STATUS_BLOCK io{};
  io.Status = status;
  return io;
}

}  // namespace

BOOLEAN YmfsSystemSecurityAllowed(PVCB Vcb, PYMFS_CREATE_ACCESS Access) {
  if (!(Access->RemainingDesiredAccess & ACCESS_SYSTEM_SECURITY)) return TRUE;
  if (!SeSinglePrivilegeCheck(LUID{SE_SECURITY_PRIVILEGE, 0}, UserMode)) {
    YmfsLog(3, 'D', Vcb, u"try_return go to try_exit.");
    YmfsLog(1, 'E', Vcb, u"[STATUS_ACCESS_DENIED]");
    return FALSE;
  }
  Access->RemainingDesiredAccess &= ~ACCESS_SYSTEM_SECURITY;
  Access->PreviouslyGrantedAccess |= ACCESS_SYSTEM_SECURITY;
  return TRUE;
}

void YmfsWriteProtectHardError(PIRP_CONTEXT IrpContext, PVCB Vcb) {
  if (!YmfsIsVolumeWriteProtected(Vcb) || !Vcb->Vpb || !Vcb->Vpb->RealDevice) return;
  IoSetHardErrorOrVerifyDevice(IrpContext->OriginatingIrp, Vcb->Vpb->RealDevice);
  KIRQL irql;
  IoAcquireVpbSpinLock(&irql);
  Vcb->Vpb->RealDevice->Flags |= DO_VERIFY_VOLUME;
  IoReleaseVpbSpinLock(irql);
  YmfsLog(1, 'E', Vcb, u"Call IoSetHardErrorOrVerifyDevice. Write protected.");
}

IO_STATUS_BLOCK YmfsCreateNamedStreamDir(PIO_STACK_LOCATION IrpSp, PIRP_CONTEXT IrpContext, PFILE_OBJECT FileObject,
                                         PVCB Vcb, PUNICODE_STRING Name, PYMFS_CREATE_ACCESS Access, PFCB MainFcb) {
  if (!YmfsSystemSecurityAllowed(Vcb, Access)) return Status(STATUS_ACCESS_DENIED);
  IO_STATUS_BLOCK io = YmfsCreateNewDirectory(IrpContext, FileObject, Vcb, nullptr, Name, Access, 0,
                                              FILE_ATTRIBUTE_NORMAL, 0, 0, TRUE, MainFcb, nullptr);
  YmfsLog(3, 'D', Vcb, u"try_return go to try_exit.");
  return io;
}

IO_STATUS_BLOCK YmfsCreateNamedStreamFile(PIO_STACK_LOCATION IrpSp, PIRP_CONTEXT IrpContext, PFILE_OBJECT FileObject,
                                          PFCB MainFcb, PVCB Vcb, PUNICODE_STRING StreamName,
                                          BOOLEAN OpenTargetDirectory, ULONG CreateDisposition,
                                          BOOLEAN CreateDirectory, BOOLEAN DirectoryOrTrailingBackslash,
                                          PYMFS_CREATE_ACCESS Access, USHORT ShareAccess, LONGLONG AllocationSize,
                                          ULONG FileAttributes, BOOLEAN IsPagingFile, BOOLEAN NoIntermediateBuffering,
                                          BOOLEAN DeleteOnClose, BOOLEAN TemporaryFile) {
  if (OpenTargetDirectory) return Status(STATUS_OBJECT_PATH_NOT_FOUND);
  if (CreateDisposition == FILE_OPEN || CreateDisposition == FILE_OVERWRITE) {
    YmfsLog(3, 'D', Vcb, u"try_return go to try_exit.");
    return Status(STATUS_OBJECT_NAME_NOT_FOUND);
  }
  if (CreateDirectory) return Status(STATUS_OBJECT_PATH_NOT_FOUND);
  if (DirectoryOrTrailingBackslash) {
    YmfsLog(3, 'D', Vcb, u"try_return go to try_exit.");
    return Status(STATUS_OBJECT_NAME_INVALID);
  }
  if (!YmfsSystemSecurityAllowed(Vcb, Access)) return Status(STATUS_ACCESS_DENIED);

  // Only the file-structure and cartridge-memory reasons may stand, and only for the privileged writer.
  const ULONG reasons = Vcb->MountInfo.WriteProtectReasonFlags;
  const bool privileged = (Vcb->VcbState & VCB_STATE_FLAG_PRIVILEGED_MODE) && YmfsIsPrivilegedProcess(Vcb);
  if ((reasons & ~0x00080800u) || (reasons && !privileged)) {
    YmfsWriteProtectHardError(IrpContext, Vcb);
    YmfsLog(1, 'E', Vcb, u"Function End return value is %08X", STATUS_ACCESS_DENIED);
    YmfsRaiseStatus(IrpContext, STATUS_ACCESS_DENIED);
  }
  IO_STATUS_BLOCK io =
      YmfsCreateNewFile(IrpContext, FileObject, Vcb, MainFcb->StreamDcb, StreamName, Access, ShareAccess,
                        AllocationSize, FileAttributes, IsPagingFile, NoIntermediateBuffering, DeleteOnClose,
                        TemporaryFile, MainFcb);
  if (NT_SUCCESS(io.Status) && !NoIntermediateBuffering) FileObject->Flags |= FO_CACHE_SUPPORTED;
  return io;
}

