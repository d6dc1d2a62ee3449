// What a file object stands for, and binding a file object to its control blocks.
#include "dispatch/dispatch.h"
#include "support/error_log.h"

TYPE_OF_OPEN YmfsDecodeFileObject(PFILE_OBJECT FileObject, PVCB* Vcb, PFCB* Fcb, PCCB* Ccb) {
  if (!FileObject) {
    YmfsLog(1, 'E', nullptr, u"Function returns error.  Value is %08X", 1);
    return UnopenedFileObject;
  }
  *Vcb = nullptr;
  *Fcb = nullptr;
  *Ccb = nullptr;
  if (!FileObject->FsContext) return UnopenedFileObject;
  switch (*static_cast<const USHORT*>(FileObject->FsContext)) {
    case YMFS_NTC_VCB:
      *Vcb = static_cast<PVCB>(FileObject->FsContext);
      *Ccb = static_cast<PCCB>(FileObject->FsContext2);
      return UserVolumeOpen;
    case YMFS_NTC_FCB:
      *Fcb = static_cast<PFCB>(FileObject->FsContext);
      *Vcb = (*Fcb)->Vcb;
      *Ccb = static_cast<PCCB>(FileObject->FsContext2);
      return UserFileOpen;
    case YMFS_NTC_DCB:
    case YMFS_NTC_ROOT_DCB:
      *Fcb = static_cast<PFCB>(FileObject->FsContext);
      *Vcb = (*Fcb)->Vcb;
      *Ccb = static_cast<PCCB>(FileObject->FsContext2);
      return UserDirectoryOpen;
    default:
      YmfsLog(2, 'D', nullptr, u"Unknown FileObject (%p,%p)", FileObject, FileObject->FsContext);
      return UnopenedFileObject;
  }
}

void YmfsSetFileObject(PFILE_OBJECT FileObject, TYPE_OF_OPEN, PVOID FcbOrVcb, PCCB Ccb) {
  if (FcbOrVcb && FileObject) {
    if (*static_cast<const USHORT*>(FcbOrVcb) == YMFS_NTC_VCB) {
      FileObject->Vpb = static_cast<PVCB>(FcbOrVcb)->Vpb;
    } else {
      auto fcb = static_cast<PFCB>(FcbOrVcb);
      FileObject->Vpb = fcb->Vcb->Vpb;
      if (fcb->FcbState & FCB_STATE_TEMPORARY) FileObject->Flags |= FO_TEMPORARY_FILE;
    }
  }
  if (FileObject) {
    FileObject->FsContext = FcbOrVcb;
    FileObject->FsContext2 = Ccb;
  }
}
