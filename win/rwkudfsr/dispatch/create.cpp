// IRP_MJ_CREATE: the request is taken apart, the volume-wide refusals applied (locked, finalizing or
// raw volumes, write protection), the path walked through the in-memory tree, and exactly one open
// routine chosen: the volume, the root, an existing directory or file, or the parent of a rename
// target. Every open routine undoes what it did when it fails, so a failed open leaves no count, Ccb
// or share access behind. The creation of new files and directories is served by its own routines
// (YmfsCreateNewFile, YmfsCreateNewDirectory); a name "file:*stream" opens or creates the file's
// named stream. An open of an existing file breaks the file's oplocks as the oplock package decides;
// when the break must be waited for, the request stays with the package and is run again from the
// work queue once the holder has answered.
#include <string>

#include "dispatch/dispatch.h"
#include "dispatch/file_information.h"
#include "dispatch/stream_snapshots.h"
#include "drive/drive_command.h"
#include "kernel/fsrtl_oplock.h"
#include "structures/fcb_lifecycle.h"
#include "structures/file_alloc.h"
#include "structures/file_entry.h"
#include "structures/name_tree.h"
#include "support/error_log.h"
#include "tracks/status_lines.h"

namespace {

constexpr ACCESS_MASK kWriteAccessMask = 0xFEEDFF56;
constexpr ULONG kPrivilegedOverridableReasons = 0x00080800;
constexpr ULONG kFileAttributesPassed = 0x27;
constexpr ULONG kFcbStateCorrupt = FCB_STATE_UNSUPPORTED;
constexpr ULONG kRawMountStatusUnformatted = 0x80000010;

struct OpenRequest {
  PIRP_CONTEXT IrpContext;
  PIRP Irp;
  PFILE_OBJECT FileObject;
  PVCB Vcb;
  ACCESS_MASK* DesiredAccess;
  USHORT ShareAccess;
  ULONG Disposition;
  BOOLEAN DeleteOnClose;
  LONGLONG AllocationSize;
};

bool HasWriteAccess(ACCESS_MASK access) { return (access & kWriteAccessMask) != 0; }
bool ReadOnlyOpen(PFILE_OBJECT fileObject) { return !fileObject->WriteAccess && !fileObject->DeleteAccess; }

bool IsPrivilegedCaller(PVCB Vcb) {
  return (Vcb->VcbState & VCB_STATE_FLAG_PRIVILEGED_MODE) && YmfsIsPrivilegedProcess(Vcb);
}

IO_STATUS_BLOCK Result(NTSTATUS status, ULONG_PTR information = 0) {
  IO_STATUS_BLOCK io{};
  io.Status = status;
  io.Information = information;
  return io;
}

// The stream part of a name ends the create above this length.
constexpr USHORT kMaxStreamNameBytes = 516;

struct StreamRequest {
  OpenRequest& Open;
  PIO_STACK_LOCATION Stack;
  PFCB MainFcb;
  PUNICODE_STRING StreamName;
  ULONG FileAttributes;
  bool CreateDirectory;
  bool TargetDirectory;
};

// An oplock check that kept the request (or ended it): the open stops here.
bool OplockHoldsRequest(NTSTATUS status) {
  return status != STATUS_SUCCESS && status != STATUS_OPLOCK_BREAK_IN_PROGRESS;
}

IO_STATUS_BLOCK Denied() {
  YmfsLog(2, 'D', nullptr, u"[STATUS_ACCESS_DENIED]");
  return Result(STATUS_ACCESS_DENIED);
}

constexpr ULONG kFolderCreationCode = 0x8A000001;
constexpr ULONG kNoSpaceCode = 0x8B000003;
constexpr PCWSTR kFolderCreationFailed = u"Failed to create the folder";
constexpr PCWSTR kNoSpaceReason = u"because the volume does not have enough space.";

bool WornOut(PVCB Vcb) { return (Vcb->MountInfo.WriteProtectReasonFlags & RWKFS_WRITE_PROTECT_WORN_OUT) != 0; }

std::u16string Text(const UNICODE_STRING& name) { return {name.Buffer, name.Length / sizeof(WCHAR)}; }

// The user's status report of a creation refused before anything was made.
void CreationRefused(PVCB Vcb, PCWSTR Title, PCWSTR Reason, const UNICODE_STRING& Name, ULONG Code) {
  RwkfsrUtilLog(Vcb, '3', u"%s %s File: %s Error: 0x%08X:%s", Title, Reason, Text(Name).c_str(), Code, u"");
}

// A write open refused for write protection; on a worn-out medium the user is told the volume is full.
IO_STATUS_BLOCK WriteDenied(PVCB Vcb, PFCB Fcb) {
  if (WornOut(Vcb)) {
    RwkfsrUtilLog(Vcb, '3', u"%s File: %s Error: 0x%08X:%s", u"The volume does not have enough space.",
                  Text(Fcb->ExactCaseLongName).c_str(), kNoSpaceCode, u"");
  }
  return Denied();
}

// The end of a folder creation: the new folder with its unique ID, or the failure unless the creation
// reported it already.
void FolderCreationEnded(PVCB Vcb, PFILE_OBJECT FileObject, const UNICODE_STRING& Name, NTSTATUS Status,
                         BOOLEAN Reported) {
  if (Name.Length == 0) {
    YmfsLog(1, 'E', Vcb, u"FinalName invalid");
    return;
  }
  const std::u16string name = Text(Name);
  if (NT_SUCCESS(Status)) {
    RwkfsrUtilLogFile(Vcb, '1', u"Created the folder. ", name.c_str(), static_cast<PFCB>(FileObject->FsContext)->UniqueID);
  } else if (!Reported) {
    RwkfsrUtilLogFileError(Vcb, '3', kFolderCreationCode, u"", u"Failed to create the folder. ", name.c_str(), 0);
  }
}

// What an open of a directory or file raised, to be undone when the open fails.
struct OpenUndo {
  PVCB Vcb;
  PFCB Fcb;
  PFILE_OBJECT FileObject;
  PIRP_CONTEXT IrpContext;
  PCCB Ccb = nullptr;
  bool shareSet = false;
  bool counted = false;
  bool ejectPrevented = false;
  bool writer = false;
  bool acquired = false;

  void Undo() {
    if (counted) {
      --Fcb->UncleanCount;
      --Fcb->OpenCount;
      --Vcb->OpenFileCount;
      if (ReadOnlyOpen(FileObject)) --Vcb->ReadOnlyCount;
      if (writer) {
        --Vcb->WriteUncleanCount;
        --Fcb->WriteUncleanCount;
        Fcb->OpenedForWrite = Fcb->WriteUncleanCount != 0;
      }
    }
    if (Ccb) {
      YmfsSetFileObject(FileObject, UnopenedFileObject, nullptr, nullptr);
      YmfsDeleteCcb_Real(IrpContext, Ccb);
    }
    if (shareSet) IoRemoveShareAccess(FileObject, &Fcb->ShareAccess);
    if (ejectPrevented) YmfsToggleMediaEjectDisable(IrpContext, Vcb, FALSE, FALSE);
  }
};

// Runs an open of a control block under its resource; a failure or an exception undoes it.
template <typename Body>
IO_STATUS_BLOCK GuardedOpen(OpenUndo& undo, Body&& body) {
  IO_STATUS_BLOCK io = Result(STATUS_UNSUCCESSFUL);
  jov::TerminationHandler finish([&](bool abnormal) {
    if (abnormal || !NT_SUCCESS(io.Status)) {
      YmfsLog(2, 'D', undo.Vcb, u"Detect AbnormalTermination Or Error Status %08X", io.Status);
      undo.Undo();
    }
    if (undo.acquired) ExReleaseResourceLite(undo.Fcb->Header.Resource);
  });
  undo.acquired = YmfsAcquireExclusiveFcb(undo.IrpContext, undo.Fcb);
  io = body();
  return io;
}

// Share access of a directory or file: set for its first open, else checked and updated.
NTSTATUS TakeShareAccess(OpenRequest& r, OpenUndo& undo) {
  if (undo.Fcb->OpenCount == 0) {
    IoSetShareAccess(*r.DesiredAccess, r.ShareAccess, r.FileObject, &undo.Fcb->ShareAccess);
  } else {
    NTSTATUS status = IoCheckShareAccess(*r.DesiredAccess, r.ShareAccess, r.FileObject, &undo.Fcb->ShareAccess, TRUE);
    if (!NT_SUCCESS(status)) return status;
  }
  undo.shareSet = true;
  return STATUS_SUCCESS;
}

void Count(OpenRequest& r, OpenUndo& undo) {
  PFCB fcb = undo.Fcb;
  ++fcb->UncleanCount;
  ++fcb->OpenCount;
  ++r.Vcb->OpenFileCount;
  if (ReadOnlyOpen(r.FileObject)) ++r.Vcb->ReadOnlyCount;
  if (HasWriteAccess(*r.DesiredAccess)) {
    undo.writer = true;
    undo.Ccb->CcbFlags |= CCB_FLAG_WRITE_ACCESS;
    ++r.Vcb->WriteUncleanCount;
    ++fcb->WriteUncleanCount;
    fcb->OpenedForWrite = 1;
  }
  undo.counted = true;
}

void Bind(OpenRequest& r, OpenUndo& undo, TYPE_OF_OPEN type) {
  undo.Ccb = YmfsCreateCcb(r.IrpContext, TRUE);
  YmfsSetFileObject(r.FileObject, type, undo.Fcb, undo.Ccb);
}

}  // namespace

BOOLEAN YmfsWritableForCaller(PVCB Vcb) {
  const ULONG reasons = Vcb->MountInfo.WriteProtectReasonFlags;
  if (reasons == 0) return TRUE;
  return (reasons & ~kPrivilegedOverridableReasons) == 0 && IsPrivilegedCaller(Vcb);
}

IO_STATUS_BLOCK YmfsOpenVolume(PIRP_CONTEXT IrpContext, PFILE_OBJECT FileObject, PVCB Vcb, ACCESS_MASK* DesiredAccess,
                               USHORT ShareAccess, ULONG Disposition) {
  if (Disposition != FILE_OPEN && Disposition != FILE_OPEN_IF) return Denied();
  const bool writer = HasWriteAccess(*DesiredAccess);
  IO_STATUS_BLOCK io = Result(STATUS_UNSUCCESSFUL);
  bool locked = false, shareSet = false, counted = false;
  PCCB ccb = nullptr;
  jov::TerminationHandler finish([&](bool abnormal) {
    if (!abnormal && NT_SUCCESS(io.Status)) return;
    YmfsLog(2, 'D', Vcb, u"Detect AbnormalTermination Or Error Status %08X", io.Status);
    if (counted) {
      --Vcb->DirectAccessOpenCount;
      --Vcb->DirectAccessUncleanCount;
      --Vcb->OpenFileCount;
      if (ReadOnlyOpen(FileObject)) --Vcb->ReadOnlyCount;
      if (writer) {
        --Vcb->WriteUncleanCount;
        --Vcb->DirectAccessWriteUncleanCount;
      }
    }
    if (ccb) {
      YmfsSetFileObject(FileObject, UnopenedFileObject, nullptr, nullptr);
      YmfsDeleteCcb_Real(IrpContext, ccb);
    }
    if (shareSet) IoRemoveShareAccess(FileObject, &Vcb->ShareAccess);
    if (locked) {
      Vcb->VcbState &= ~VCB_STATE_FLAG_LOCKED;
      Vcb->LockFileObject = nullptr;
    }
  });
  if (!(ShareAccess & (FILE_SHARE_WRITE | FILE_SHARE_DELETE))) {
    if (!(ShareAccess & FILE_SHARE_READ) && !YmfsIsHandleCountZero(IrpContext, Vcb, FALSE, FALSE, FALSE, TRUE)) {
      io.Status = STATUS_SHARING_VIOLATION;
      return io;
    }
    if (Vcb->RootDcb) YmfsPurgeReferencedFileObjects(IrpContext, Vcb->RootDcb, TRUE);
    const bool busy = (ShareAccess & FILE_SHARE_READ) ? Vcb->OpenFileCount > Vcb->ReadOnlyCount : Vcb->OpenFileCount != 0;
    if (busy) {
      io.Status = STATUS_SHARING_VIOLATION;
      return io;
    }
    Vcb->VcbState |= VCB_STATE_FLAG_LOCKED;
    Vcb->LockFileObject = FileObject;
    locked = true;
  }
  if (Vcb->DirectAccessOpenCount == 0) {
    IoSetShareAccess(*DesiredAccess, ShareAccess, FileObject, &Vcb->ShareAccess);
  } else {
    NTSTATUS status = IoCheckShareAccess(*DesiredAccess, ShareAccess, FileObject, &Vcb->ShareAccess, TRUE);
    if (!NT_SUCCESS(status)) {
      io.Status = status;
      return io;
    }
  }
  shareSet = true;
  ccb = YmfsCreateCcb(IrpContext, TRUE);
  YmfsSetFileObject(FileObject, UserVolumeOpen, Vcb, ccb);
  FileObject->SectionObjectPointer = &Vcb->SectionObjectPointers;
  ++Vcb->DirectAccessOpenCount;
  ++Vcb->DirectAccessUncleanCount;
  ++Vcb->OpenFileCount;
  if (ReadOnlyOpen(FileObject)) ++Vcb->ReadOnlyCount;
  if (writer) {
    ccb->CcbFlags |= CCB_FLAG_WRITE_ACCESS;
    ++Vcb->WriteUncleanCount;
    ++Vcb->DirectAccessWriteUncleanCount;
  }
  counted = true;
  FileObject->Flags |= FO_NO_INTERMEDIATE_BUFFERING;
  io = Result(STATUS_SUCCESS, FILE_OPENED);
  return io;
}

namespace {

IO_STATUS_BLOCK OpenDirectory(OpenRequest& r, PDCB Dcb, bool Root) {
  OpenUndo undo{r.Vcb, Dcb, r.FileObject, r.IrpContext};
  return GuardedOpen(undo, [&] {
    if (!YmfsInitializeDcb(r.IrpContext, r.Vcb, Dcb, nullptr, FALSE, nullptr, FALSE)) return Result(STATUS_UNSUCCESSFUL);
    if (Dcb->FcbState & kFcbStateCorrupt) return Result(STATUS_FILE_CORRUPT_ERROR);
    if (r.Disposition != FILE_OPEN && r.Disposition != FILE_OPEN_IF) {
      return Root ? Denied() : Result(STATUS_OBJECT_NAME_COLLISION);
    }
    if (!Root && !YmfsCheckFileAccess(r.IrpContext, Dcb->FileAttributes, r.DesiredAccess)) return Denied();
    if (HasWriteAccess(*r.DesiredAccess) && !YmfsWritableForCaller(r.Vcb)) {
      return Root ? Denied() : WriteDenied(r.Vcb, Dcb);
    }
    if (NTSTATUS status = TakeShareAccess(r, undo); !NT_SUCCESS(status)) return Result(status);
    Bind(r, undo, UserDirectoryOpen);
    if (!Root && HasWriteAccess(*r.DesiredAccess)) {
      NTSTATUS status = YmfsToggleMediaEjectDisable(r.IrpContext, r.Vcb, TRUE, FALSE);
      if (!NT_SUCCESS(status)) return Result(status);
      undo.ejectPrevented = true;
      undo.Ccb->CcbFlags |= CCB_FLAG_EJECT_PREVENTED;
    }
    Count(r, undo);
    if (r.DeleteOnClose) undo.Ccb->CcbFlags |= CCB_FLAG_DELETE_ON_CLOSE;
    return Result(STATUS_SUCCESS, FILE_OPENED);
  });
}

IO_STATUS_BLOCK OpenFile(OpenRequest& r, PFCB Fcb, ULONG FileAttributes, BOOLEAN OpenedByShortName) {
  OpenUndo undo{r.Vcb, Fcb, r.FileObject, r.IrpContext};
  return GuardedOpen(undo, [&] {
    if (!YmfsInitializeFcb(r.IrpContext, r.Vcb, Fcb, nullptr, FALSE)) return Result(STATUS_UNSUCCESSFUL);
    if (Fcb->FcbState & kFcbStateCorrupt) return Result(STATUS_FILE_CORRUPT_ERROR);
    // The holder of a batch oplock is told first that its file is wanted: it may close it meanwhile.
    POPLOCK oplock = &Fcb->Specific.Fcb.Oplock;
    NTSTATUS oplockStatus = STATUS_SUCCESS;
    if (FsRtlCurrentBatchOplock(oplock)) {
      oplockStatus = FsRtlCheckOplock(oplock, r.Irp, r.IrpContext, YmfsOplockComplete, YmfsPrePostIrp);
      if (OplockHoldsRequest(oplockStatus)) return Result(oplockStatus, FILE_OPBATCH_BREAK_UNDERWAY);
    }
    if (r.Disposition == FILE_CREATE) return Result(STATUS_OBJECT_NAME_COLLISION);
    // Supersede deletes the file's data and overwrite writes it: the access checks see those rights
    // too, whether the caller asked for them or not.
    const bool overwrite = r.Disposition != FILE_OPEN && r.Disposition != FILE_OPEN_IF;
    const ACCESS_MASK implied = r.Disposition == FILE_SUPERSEDE ? DELETE
                                : overwrite ? FILE_WRITE_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES
                                            : 0;
    const ACCESS_MASK added = implied & ~*r.DesiredAccess;
    *r.DesiredAccess |= added;
    // A request run again after an oplock break starts from what the caller asked for.
    jov::TerminationHandler narrow([&] { *r.DesiredAccess &= ~added; });
    if (!YmfsCheckFileAccess(r.IrpContext, Fcb->FileAttributes, r.DesiredAccess)) return Denied();
    if (HasWriteAccess(*r.DesiredAccess) && !YmfsWritableForCaller(r.Vcb)) return WriteDenied(r.Vcb, Fcb);
    if (r.DeleteOnClose && (Fcb->FileAttributes & FILE_ATTRIBUTE_READONLY)) return Result(STATUS_CANNOT_DELETE);
    // Only the privileged process deletes the proxy file, by an open that deletes on close as well.
    if (r.DeleteOnClose && (Fcb->FcbState & FCB_STATE_PROXY_FILE) && !IsPrivilegedCaller(r.Vcb)) {
      YmfsLog(1, 'I', r.Vcb, u"$proxy File is need to enter PrivilegedAccess");
      return Result(STATUS_CANNOT_DELETE);
    }
    // A hidden or system file is superseded or overwritten only by a caller that keeps it so.
    constexpr ULONG kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if (overwrite && (Fcb->FileAttributes & kKept & ~FileAttributes)) return Denied();
    if (NTSTATUS status = IoCheckShareAccess(*r.DesiredAccess, r.ShareAccess, r.FileObject, &Fcb->ShareAccess, FALSE);
        !NT_SUCCESS(status)) {
      return Result(status);
    }
    // Every open breaks what it must of the file's oplocks; a request the break holds up (STATUS_PENDING)
    // comes back through the work queue once the break is over.
    oplockStatus = FsRtlCheckOplock(oplock, r.Irp, r.IrpContext, YmfsOplockComplete, YmfsPrePostIrp);
    if (OplockHoldsRequest(oplockStatus)) return Result(oplockStatus);
    YmfsSetFastIoState(Fcb);
    // A writer or a deleter needs the file's image section gone: a mapped image refuses. The extra open
    // count keeps the control block while the section is flushed.
    PSECTION_OBJECT_POINTERS section = &Fcb->NonPaged->SectionObjectPointers;
    const bool flushImage = (*r.DesiredAccess & FILE_WRITE_DATA) || r.DeleteOnClose;
    if (flushImage) ++Fcb->OpenCount;
    jov::TerminationHandler takeBack([&] {
      if (flushImage && --Fcb->OpenCount == 0) YmfsLog(2, 'D', r.Vcb, u"No one is open Fcb=%p", Fcb);
    });
    if (flushImage && !MmFlushImageSection(section, MmFlushForWrite)) {
      return Result(r.DeleteOnClose ? STATUS_CANNOT_DELETE : STATUS_SHARING_VIOLATION);
    }
    // Once every handle of the file is non-cached, what the cache holds is written and dropped, so that
    // the non-cached reads and writes see the disc alone.
    if ((r.FileObject->Flags & FO_NO_INTERMEDIATE_BUFFERING) && Fcb->UncleanCount == Fcb->NonCachedUncleanCount &&
        section->SharedCacheMap) {
      r.Vcb->VcbState |= VCB_STATE_FLAG_PURGING_NONCACHED;
      jov::TerminationHandler cleared([&] { r.Vcb->VcbState &= ~VCB_STATE_FLAG_PURGING_NONCACHED; });
      IO_STATUS_BLOCK flushed{};
      CcFlushCache(section, nullptr, 0, &flushed);
      ExAcquireResourceExclusiveLite(Fcb->Header.PagingIoResource, TRUE);
      ExReleaseResourceLite(Fcb->Header.PagingIoResource);
      CcPurgeCacheSection(section, nullptr, 0, FALSE);
    }
    // A file with a recovery record and a symbolic link are never opened for writing: the data road
    // cannot keep them consistent.
    if (*r.DesiredAccess & (FILE_WRITE_DATA | FILE_APPEND_DATA)) {
      if (Fcb->YQE4666R) {
        YmfsLog(1, 'W', r.Vcb, u"Detect append open YQE-4666 File. Name=%wZ(SlotNo=%d)", &Fcb->ExactCaseLongName,
                Fcb->YQE4666R->SlotNo);
        return Denied();
      }
      if (Fcb->FileTypes == 12) {
        YmfsLog(1, 'W', r.Vcb, u"Detect append open Symbolic Link. Name=%wZ", &Fcb->ExactCaseLongName);
        return Denied();
      }
    }
    ULONG_PTR information = FILE_OPENED;
    if (overwrite) {
      YMFS_CREATE_ACCESS access{*r.DesiredAccess, 0};
      if (!YmfsSystemSecurityAllowed(r.Vcb, &access)) return Result(STATUS_ACCESS_DENIED);
      IO_STATUS_BLOCK emptied = YmfsSupersedeOrOverwriteFile(r.IrpContext, r.FileObject, Fcb, r.AllocationSize,
                                                             FileAttributes, r.Disposition);
      if (!NT_SUCCESS(emptied.Status)) return emptied;
      undo.Ccb = static_cast<PCCB>(r.FileObject->FsContext2);
      information = emptied.Information;
      if (emptied.Status != STATUS_SUCCESS) oplockStatus = emptied.Status;
    } else {
      Bind(r, undo, UserFileOpen);
      r.FileObject->SectionObjectPointer = &Fcb->NonPaged->SectionObjectPointers;
    }
    if (*r.DesiredAccess & 0x00090137) {
      NTSTATUS status = YmfsToggleMediaEjectDisable(r.IrpContext, r.Vcb, TRUE, FALSE);
      if (!NT_SUCCESS(status)) return Result(status);
      undo.ejectPrevented = true;
      undo.Ccb->CcbFlags |= CCB_FLAG_EJECT_PREVENTED;
    }
    // The share record keeps what the caller asked for, not the rights the disposition implied.
    *r.DesiredAccess &= ~added;
    if (Fcb->OpenCount == 0) {
      IoSetShareAccess(*r.DesiredAccess, r.ShareAccess, r.FileObject, &Fcb->ShareAccess);
    } else if (added) {
      NTSTATUS status = IoCheckShareAccess(*r.DesiredAccess, r.ShareAccess, r.FileObject, &Fcb->ShareAccess, TRUE);
      if (!NT_SUCCESS(status)) return Result(status);
    } else {
      IoUpdateShareAccess(r.FileObject, &Fcb->ShareAccess);
    }
    undo.shareSet = true;
    Count(r, undo);
    // A file opened for writing gets a new unique ID with the first change of its allocation, so that
    // its entry is written anew and the one on the disc still describes the file as it was.
    if (undo.writer) Fcb->OverwriteIdPending = 1;
    if (r.FileObject->Flags & FO_NO_INTERMEDIATE_BUFFERING) ++Fcb->NonCachedUncleanCount;
    if (r.DeleteOnClose) undo.Ccb->CcbFlags |= CCB_FLAG_DELETE_ON_CLOSE;
    if (OpenedByShortName) undo.Ccb->CcbFlags |= CCB_FLAG_OPENED_BY_SHORT_NAME;
    // STATUS_OPLOCK_BREAK_IN_PROGRESS stays visible to the caller.
    return Result(oplockStatus, information);
  });
}

IO_STATUS_BLOCK OpenTargetDirectory(OpenRequest& r, PDCB Parent, bool Exists) {
  OpenUndo undo{r.Vcb, Parent, r.FileObject, r.IrpContext};
  return GuardedOpen(undo, [&] {
    if (!YmfsInitializeDcb(r.IrpContext, r.Vcb, Parent, nullptr, FALSE, nullptr, FALSE)) {
      return Result(STATUS_DISK_CORRUPT_ERROR);
    }
    if (HasWriteAccess(*r.DesiredAccess) && !YmfsWritableForCaller(r.Vcb)) return Denied();
    if (NTSTATUS status = TakeShareAccess(r, undo); !NT_SUCCESS(status)) return Result(status);
    Bind(r, undo, UserDirectoryOpen);
    Count(r, undo);
    // The file object's name becomes its last component.
    UNICODE_STRING& name = r.FileObject->FileName;
    USHORT length = name.Length / sizeof(WCHAR);
    if (length && name.Buffer[length - 1] == u'\\') --length;
    USHORT start = length;
    while (start > 0 && name.Buffer[start - 1] != u'\\') --start;
    if (length) {
      RtlMoveMemory(name.Buffer, name.Buffer + start, (length - start) * sizeof(WCHAR));
      name.Length = static_cast<USHORT>((length - start) * sizeof(WCHAR));
    }
    return Result(STATUS_SUCCESS, Exists ? FILE_EXISTS : FILE_DOES_NOT_EXIST);
  });
}

// A control block the walk reaches is verified; one that is not usable (STATUS_FILE_INVALID) is logged
// and the create goes on, its open routine deciding. Every other refusal of the verification passes.
void VerifyOnTheWay(PIRP_CONTEXT IrpContext, PFCB Fcb) {
  jov::SehTry(
      [&] {
        YmfsVerifyFcb_Real(IrpContext, Fcb);
        return 0;
      },
      [](PEXCEPTION_POINTERS info) {
        return info->ExceptionRecord->ExceptionCode == STATUS_FILE_INVALID ? EXCEPTION_EXECUTE_HANDLER
                                                                           : EXCEPTION_CONTINUE_SEARCH;
      },
      [&] {
        YmfsLog(2, 'D', nullptr, u"Catch exception state");
        IrpContext->ExceptionStatus = 0;
        return 0;
      });
}

// The walk from Start along Name; *Found the object (or none), *Parent the directory reached. A
// relative open starts with its directory found, so that an empty name opens the directory itself.
NTSTATUS Walk(PIRP_CONTEXT IrpContext, PDCB Start, UNICODE_STRING Name, bool Relative, PFCB* Found, PDCB* Parent,
              BOOLEAN* OpenedByShortName, bool* NameRemains) {
  *Found = Relative ? Start : nullptr;
  *Parent = Start;
  *NameRemains = false;
  UNICODE_STRING remaining = Name;
  WCHAR upcased[255];
  while (remaining.Length) {
    UNICODE_STRING first, rest;
    FsRtlDissectName(remaining, &first, &rest);
    if ((rest.Length && rest.Buffer[0] == u'\\') || first.Length > 510 || first.Length == 0) {
      return STATUS_OBJECT_NAME_INVALID;
    }
    VerifyOnTheWay(IrpContext, *Parent);
    UNICODE_STRING key{0, sizeof(upcased), upcased};
    RtlUpcaseUnicodeString(&key, &first, FALSE);
    UCHAR shortName = 0;
    PFCB fcb = YmfsFindFcb(IrpContext, *Parent, &(*Parent)->Specific.Dcb.NameTreeRoot, &key, &shortName);
    if (!fcb) {
      *Found = nullptr;
      *NameRemains = rest.Length != 0;
      return STATUS_SUCCESS;
    }
    if (fcb->FcbState & FCB_STATE_DELETE_ON_CLOSE) {
      YmfsLog(2, 'D', nullptr, u"the node is delete pending FCB=%p ", fcb);
      return STATUS_DELETE_PENDING;
    }
    if (!rest.Length) {
      *Found = fcb;
      *OpenedByShortName = shortName;
      return STATUS_SUCCESS;
    }
    if (!YmfsIsDirectory(fcb)) {
      *NameRemains = true;
      return STATUS_OBJECT_PATH_NOT_FOUND;
    }
    // A directory on the way: its children are read before the walk goes into it.
    if (!YmfsInitializeDcb(IrpContext, fcb->Vcb, fcb, nullptr, FALSE, nullptr, FALSE)) return STATUS_UNSUCCESSFUL;
    *Parent = fcb;
    remaining = rest;
  }
  return STATUS_SUCCESS;
}

// A name with a stream part ("file:*stream", the separator after at least one character) is cut to the
// file's path; *Stream is the part after ':' (it begins with '*'). No stream part leaves both as they were.
NTSTATUS SplitStreamName(PVCB Vcb, PUNICODE_STRING Name, PUNICODE_STRING Stream) {
  LONG offset = 0;
  if (Name->Length && YmfsFindStreamDirName(Name->Buffer, Name->Length, &offset)) return STATUS_NO_SUCH_FILE;
  if (!Name->Length || !YmfsFindStreamSeparator(Name->Buffer, Name->Length, &offset) || offset < 2) {
    return STATUS_SUCCESS;
  }
  const USHORT streamBytes = static_cast<USHORT>(Name->Length - offset - sizeof(WCHAR));
  if (streamBytes > kMaxStreamNameBytes) {
    YmfsLog(1, 'E', Vcb, u"Stream name too long: %u bytes", streamBytes);
    return STATUS_OBJECT_NAME_INVALID;
  }
  *Stream = UNICODE_STRING{streamBytes, streamBytes, Name->Buffer + offset / sizeof(WCHAR) + 1};
  Name->Length = static_cast<USHORT>(offset);
  Name->MaximumLength = Name->Length;
  return STATUS_SUCCESS;
}

// An existing stream opened like a file.
IO_STATUS_BLOCK OpenStream(StreamRequest& s, PFCB Stream, BOOLEAN OpenedByShortName) {
  VerifyOnTheWay(s.Open.IrpContext, Stream);
  if (s.CreateDirectory || s.TargetDirectory) return Result(STATUS_OBJECT_PATH_NOT_FOUND);
  IO_STATUS_BLOCK opened = OpenFile(s.Open, Stream, s.FileAttributes, OpenedByShortName);
  if (NT_SUCCESS(opened.Status) && !(s.Stack->Parameters.Create.Options & FILE_NO_INTERMEDIATE_BUFFERING)) {
    s.Open.FileObject->Flags |= FO_CACHE_SUPPORTED;
  }
  return opened;
}

// A named stream of a file: an existing one is opened like a file; a missing one is created, with the
// file's stream directory when it has none yet. Whether the request may create, and may write the
// volume, is decided before anything is created, so that an open of a missing stream, or any request
// on a volume that may not be written, changes nothing.
//
// On a volume that keeps streams as snapshots (stream_snapshots.h) the stream directory of a file read
// from the disc is set up in memory first, and a stream the search does not find is rebuilt from the
// file's first snapshot when the names agree; any other name is not found. A stream created there is
// snapshot at once; it must be the parity stream, the one name such a volume's mount accepts.
IO_STATUS_BLOCK OpenOrCreateStream(StreamRequest& s) {
  OpenRequest& r = s.Open;
  PFCB main = s.MainFcb;
  const bool snapshots = YmfsStreamsKeptAsSnapshots(r.Vcb);
  if (snapshots && (main->FcbState & FCB_STATE_HAS_STREAMS) && !main->StreamDcb) {
    const NTSTATUS status = YmfsSetUpKeptStreamDirectory(r.IrpContext, r.Vcb, main);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', r.Vcb, u"Stream Directory create failure.");
      return Result(status);
    }
  }
  if (main->StreamDcb) {
    BOOLEAN trailing = FALSE, shortName = FALSE;
    PDCB parent = nullptr;
    PFCB stream = nullptr;
    NTSTATUS status =
        YmfsSearchStream(r.IrpContext, s.StreamName, FALSE, main->StreamDcb, &trailing, &shortName, &parent, &stream);
    if (NT_SUCCESS(status)) return OpenStream(s, stream, shortName);
    if (status != STATUS_NOT_FOUND) return Result(status);
    if (snapshots && !IsListEmpty(&main->StreamEntryList)) {
      status = YmfsRebuildStreamFromSnapshot(r.IrpContext, r.Vcb, main, s.StreamName, &stream);
      return NT_SUCCESS(status) ? OpenStream(s, stream, FALSE) : Result(status);
    }
  }
  if (s.TargetDirectory || s.CreateDirectory) return Result(STATUS_OBJECT_PATH_NOT_FOUND);
  if (r.Disposition == FILE_OPEN || r.Disposition == FILE_OVERWRITE) return Result(STATUS_OBJECT_NAME_NOT_FOUND);
  if (!YmfsWritableForCaller(r.Vcb)) {
    YmfsLog(1, 'I', r.Vcb, u"Function End return value is %08X", STATUS_ACCESS_DENIED);
    return Denied();
  }
  // A stream the volume's mount would refuse is not created: the volume would mount read-only.
  if (!YmfsStreamNameAllowed(r.Vcb, s.StreamName)) {
    YmfsLog(1, 'E', r.Vcb, u"Stream name not allowed on this medium=%wZ", s.StreamName);
    return Result(STATUS_OBJECT_NAME_INVALID);
  }
  YMFS_CREATE_ACCESS access{*r.DesiredAccess, 0};
  if (!main->StreamDcb) {
    std::u16string text = u"$StreamDir";
    UNICODE_STRING directoryName = jov::MakeUnicodeString(text);
    IO_STATUS_BLOCK made =
        YmfsCreateNamedStreamDir(s.Stack, r.IrpContext, r.FileObject, r.Vcb, &directoryName, &access, main);
    if (!NT_SUCCESS(made.Status)) {
      YmfsLog(1, 'E', r.Vcb, u"Stream dir create failure.");
      return made;
    }
  }
  const ULONG options = s.Stack->Parameters.Create.Options;
  IO_STATUS_BLOCK created = YmfsCreateNamedStreamFile(
      s.Stack, r.IrpContext, r.FileObject, main, r.Vcb, s.StreamName, FALSE, r.Disposition, FALSE, FALSE, &access,
      r.ShareAccess, r.AllocationSize, s.FileAttributes, FALSE, (options & FILE_NO_INTERMEDIATE_BUFFERING) != 0,
      r.DeleteOnClose, (s.Stack->Parameters.Create.FileAttributes & FILE_ATTRIBUTE_TEMPORARY) != 0);
  if (!NT_SUCCESS(created.Status)) {
    YmfsLog(1, 'E', r.Vcb, u"Stream file create failure.");
    return created;
  }
  // The new stream is open: a snapshot that cannot be made is logged and the open stands.
  if (snapshots && IsListEmpty(&main->StreamEntryList)) {
    YmfsSnapshotNewStream(r.Vcb, main, static_cast<PFCB>(r.FileObject->FsContext));
  }
  return created;
}

}  // namespace

NTSTATUS YmfsFsdCreate(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  if (DeviceObject == YmfsData.DiskFileSystemDeviceObject) return YmfsCompleteOnFileSystemDevice(Irp);
  return YmfsRunRequest(Irp, TRUE, [&](PIRP_CONTEXT irpContext) { return YmfsCommonCreate(irpContext, Irp); });
}

NTSTATUS YmfsCommonCreate(PIRP_CONTEXT IrpContext, PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  PFILE_OBJECT fileObject = stack->FileObject;
  PFILE_OBJECT related = fileObject->RelatedFileObject;
  auto* extension = static_cast<VOLUME_DEVICE_OBJECT_EXTENSION*>(stack->DeviceObject->DeviceExtension);
  PVCB vcb = &extension->Vcb;
  UNICODE_STRING& fileName = fileObject->FileName;
  const ULONG options = stack->Parameters.Create.Options;
  const ULONG disposition = options >> 24;
  const bool directoryFile = options & FILE_DIRECTORY_FILE;
  const bool nonDirectoryFile = options & FILE_NON_DIRECTORY_FILE;
  const BOOLEAN deleteOnClose = (options & FILE_DELETE_ON_CLOSE) != 0;
  const bool createDirectory = directoryFile && (disposition == FILE_CREATE || disposition == FILE_OPEN_IF);
  const bool openDirectory = directoryFile && (disposition == FILE_OPEN || disposition == FILE_OPEN_IF);
  const ULONG fileAttributes = stack->Parameters.Create.FileAttributes & kFileAttributesPassed;
  ACCESS_MASK& desiredAccess = stack->Parameters.Create.SecurityContext->DesiredAccess;

  auto complete = [&](NTSTATUS status) {
    YmfsCompleteRequest(IrpContext, Irp, status);
    return status;
  };
  // A request refused before the volume is taken.
  auto refuse = [&](NTSTATUS status) {
    YmfsLog(1, 'E', vcb, u"Function returns error.  Value is %08X", status);
    return complete(status);
  };

  if (fileName.Length > sizeof(WCHAR) && fileName.Buffer[0] == u'\\' && fileName.Buffer[1] == u'\\') {
    RtlMoveMemory(fileName.Buffer, fileName.Buffer + 1, fileName.Length - sizeof(WCHAR));
    fileName.Length -= sizeof(WCHAR);
    if (fileName.Length > sizeof(WCHAR) && fileName.Buffer[1] == u'\\') return refuse(STATUS_OBJECT_NAME_INVALID);
  }
  // The privileged process reads "\$\..." from the root.
  if (NTSTATUS status = YmfsCheckDummiesAndExchangeName(stack, vcb); !NT_SUCCESS(status)) {
    YmfsLog(1, 'E', vcb, u"Failed to Exchange Name.  Value is %08X", status);
    return complete(status);
  }
  if (stack->Parameters.Create.EaLength || Irp->AssociatedIrp.SystemBuffer) return refuse(STATUS_EAS_NOT_SUPPORTED);
  if (related) fileObject->Vpb = related->Vpb;
  if (options & FILE_OPEN_BY_FILE_ID) return refuse(STATUS_NOT_IMPLEMENTED);
  if (directoryFile && nonDirectoryFile) return refuse(STATUS_INVALID_PARAMETER);
  if (stack->Flags & SL_OPEN_PAGING_FILE) {
    YmfsLog(2, 'D', vcb, u"[STATUS_ACCESS_DENIED]");
    return complete(STATUS_ACCESS_DENIED);
  }
  // Dispositions past FILE_OVERWRITE_IF are no request at all.
  if (disposition > FILE_MAXIMUM_DISPOSITION) return refuse(STATUS_INVALID_PARAMETER);

  if (!YmfsAcquireExclusiveVcb(IrpContext, vcb)) {
    if (createDirectory) {
      CreationRefused(vcb, kFolderCreationFailed, u"because the volume is used exclusively.", fileName,
                      kFolderCreationCode);
    }
    return YmfsFsdPostRequest(IrpContext, Irp);
  }
  IO_STATUS_BLOCK io = Result(STATUS_SUCCESS);
  {
    jov::TerminationHandler release([&](bool abnormal) {
      if (abnormal) YmfsLog(2, 'D', vcb, u"Detect AbnormalTermination");
      ExReleaseResourceLite(&vcb->VcbResource);
    });
    io = [&]() -> IO_STATUS_BLOCK {
      YmfsVerifyVcb(IrpContext, vcb, "YmfsCommonCreate");
      if (vcb->VcbState & VCB_STATE_FLAG_LOCKED) {
        if (createDirectory) {
          CreationRefused(vcb, kFolderCreationFailed, u"because the volume is locked.", fileName, kFolderCreationCode);
        }
        return Result(vcb->VcbCondition == VcbGood ? STATUS_ACCESS_DENIED : STATUS_VOLUME_DISMOUNTED);
      }
      if (deleteOnClose && !YmfsWritableForCaller(vcb)) {
        YmfsWriteProtectHardError(IrpContext, vcb);
        YmfsLog(1, 'W', vcb, u"DELETE_ON_CLOSE & WriteProtected Status=%08X", STATUS_ACCESS_DENIED);
        YmfsRaiseStatus(IrpContext, STATUS_ACCESS_DENIED);
      }
      PVCB relatedVcb = nullptr;
      PFCB relatedFcb = nullptr;
      PCCB relatedCcb = nullptr;
      const TYPE_OF_OPEN relatedType =
          related ? YmfsDecodeFileObject(related, &relatedVcb, &relatedFcb, &relatedCcb) : UnopenedFileObject;
      if ((fileName.Length == 0 && !related) || relatedType == UserVolumeOpen) {
        if (directoryFile) return Result(STATUS_NOT_A_DIRECTORY);
        if (stack->Flags & SL_OPEN_TARGET_DIRECTORY) return Result(STATUS_INVALID_PARAMETER);
        return YmfsOpenVolume(IrpContext, fileObject, vcb, &desiredAccess, stack->Parameters.Create.ShareAccess,
                              disposition);
      }
      if (vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_FINALIZING && !IsPrivilegedCaller(vcb)) {
        return Result(STATUS_FILE_CORRUPT_ERROR);
      }
      if (vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW) {
        return Result(vcb->MountInfo.MountStatus == kRawMountStatusUnformatted ? STATUS_UNRECOGNIZED_VOLUME
                                                                               : STATUS_FILE_CORRUPT_ERROR);
      }
      if (!vcb->RootDcb) return Result(STATUS_DISK_CORRUPT_ERROR);
      PDCB start = vcb->RootDcb;
      if (related) {
        if (relatedType != UserDirectoryOpen) return Result(STATUS_OBJECT_PATH_NOT_FOUND);
        if (fileName.Length && fileName.Buffer[0] == u'\\') return Result(STATUS_OBJECT_NAME_INVALID);
        start = relatedFcb;
      }
      OpenRequest request{IrpContext, Irp, fileObject, vcb, &desiredAccess, stack->Parameters.Create.ShareAccess,
                          disposition, deleteOnClose, Irp->Overlay.AllocationSize.QuadPart};
      if (start == vcb->RootDcb &&
          ((related && fileName.Length == 0) || (fileName.Length == sizeof(WCHAR) && fileName.Buffer[0] == u'\\'))) {
        if (nonDirectoryFile) return Result(STATUS_FILE_IS_A_DIRECTORY);
        if (stack->Flags & SL_OPEN_TARGET_DIRECTORY) return Result(STATUS_INVALID_PARAMETER);
        if (deleteOnClose) return Result(STATUS_CANNOT_DELETE);
        return OpenDirectory(request, vcb->RootDcb, true);
      }
      UNICODE_STRING name = fileName;
      if (name.Length && name.Buffer[0] == u'\\') {
        name.Buffer++;
        name.Length -= sizeof(WCHAR);
        name.MaximumLength -= sizeof(WCHAR);
      }
      // "file:*stream" names the file's named stream; the walk resolves the file alone.
      UNICODE_STRING streamName{};
      if (NTSTATUS status = SplitStreamName(vcb, &name, &streamName); !NT_SUCCESS(status)) {
        if (status == STATUS_NO_SUCH_FILE) {
          YmfsLog(2, 'D', vcb, u"StreamDir Name.[%wZ] return STATUS_NO_SUCH_FILE.", &fileObject->FileName);
        }
        return Result(status);
      }
      for (USHORT i = 0; i < name.Length / sizeof(WCHAR); ++i) {
        if (name.Buffer[i] == u':') return Result(STATUS_OBJECT_NAME_INVALID);
      }
      if (name.Length && FsRtlDoesNameContainWildCards(&name)) return Result(STATUS_OBJECT_NAME_INVALID);
      bool trailingBackslash = false;
      if (name.Length && name.Buffer[name.Length / sizeof(WCHAR) - 1] == u'\\') {
        name.Length -= sizeof(WCHAR);
        trailingBackslash = true;
      }
      if (!start->FullFileName.Buffer) YmfsSetFullFileNameInFcb(IrpContext, start);
      if (ULONG{start->FullFileName.Length} + 2 + name.Length > 65535) return Result(STATUS_OBJECT_NAME_INVALID);
      if (!YmfsInitializeDcb(IrpContext, vcb, start, nullptr, FALSE, nullptr, FALSE)) return Result(STATUS_UNSUCCESSFUL);

      PFCB found = nullptr;
      PDCB parent = nullptr;
      BOOLEAN shortName = FALSE;
      bool nameRemains = false;
      NTSTATUS status = Walk(IrpContext, start, name, related != nullptr, &found, &parent, &shortName, &nameRemains);
      if (!NT_SUCCESS(status)) return Result(status);
      if (found && related && parent->FcbState & FCB_STATE_DELETE_ON_CLOSE) {
        YmfsLog(2, 'D', vcb, u"RelatedFileObject is pending delete");
        return Result(STATUS_DELETE_PENDING);
      }
      if (streamName.Buffer) {
        if (!found || !YmfsIsFile(found)) return Result(STATUS_INVALID_PARAMETER);
        StreamRequest stream{request, stack, found, &streamName, fileAttributes, createDirectory,
                             (stack->Flags & SL_OPEN_TARGET_DIRECTORY) != 0};
        return OpenOrCreateStream(stream);
      }
      if (found) {
        VerifyOnTheWay(IrpContext, found);
        if (stack->Flags & SL_OPEN_TARGET_DIRECTORY) return OpenTargetDirectory(request, found->ParentDcb, true);
        if (YmfsIsDirectory(found)) {
          if (nonDirectoryFile) return Result(STATUS_FILE_IS_A_DIRECTORY);
          return OpenDirectory(request, found, found == vcb->RootDcb);
        }
        if (YmfsIsFile(found)) {
          if (openDirectory) return Result(STATUS_NOT_A_DIRECTORY);
          if (trailingBackslash) return Result(STATUS_OBJECT_NAME_INVALID);
          IO_STATUS_BLOCK opened = OpenFile(request, found, fileAttributes, shortName);
          if (NT_SUCCESS(opened.Status) && !(options & FILE_NO_INTERMEDIATE_BUFFERING)) {
            fileObject->Flags |= FO_CACHE_SUPPORTED;
          }
          return opened;
        }
        return Denied();
      }
      if (nameRemains || !YmfsIsDirectory(parent)) return Result(STATUS_OBJECT_PATH_NOT_FOUND);
      if (stack->Flags & SL_OPEN_TARGET_DIRECTORY) return OpenTargetDirectory(request, parent, false);
      if (disposition == FILE_OPEN || disposition == FILE_OVERWRITE) return Result(STATUS_OBJECT_NAME_NOT_FOUND);
      if (!createDirectory && trailingBackslash) return Result(STATUS_OBJECT_NAME_INVALID);
      // The new entry's name: the last component as the caller spelled it.
      UNICODE_STRING finalName = name;
      USHORT at = finalName.Length / sizeof(WCHAR);
      while (at > 0 && finalName.Buffer[at - 1] != u'\\') --at;
      finalName.Buffer += at;
      finalName.Length -= static_cast<USHORT>(at * sizeof(WCHAR));
      finalName.MaximumLength = finalName.Length;
      YMFS_CREATE_ACCESS access{desiredAccess, 0};
      // A volume the caller may not write refuses the creation: the user's report (a folder always, a
      // file when the medium is worn out), the hard error, and STATUS_ACCESS_DENIED raised.
      auto refuseUnwritable = [&] {
        if (YmfsWritableForCaller(vcb)) return;
        if (createDirectory) {
          CreationRefused(vcb, kFolderCreationFailed, WornOut(vcb) ? kNoSpaceReason : u"because the volume is read only.",
                          finalName, kFolderCreationCode);
        } else if (WornOut(vcb)) {
          CreationRefused(vcb, u"Creating the file failed", kNoSpaceReason, finalName, kNoSpaceCode);
        }
        YmfsWriteProtectHardError(IrpContext, vcb);
        YmfsLog(1, 'I', vcb, u"Function End return value is %08X", STATUS_ACCESS_DENIED);
        YmfsRaiseStatus(IrpContext, STATUS_ACCESS_DENIED);
      };
      if (createDirectory) {
        // Every attempt ends in a report, a refusal raised on the way included.
        IO_STATUS_BLOCK made = Result(STATUS_INVALID_PARAMETER);
        BOOLEAN reported = FALSE;
        jov::TerminationHandler report([&] { FolderCreationEnded(vcb, fileObject, finalName, made.Status, reported); });
        if (!YmfsSystemSecurityAllowed(vcb, &access)) return Result(STATUS_ACCESS_DENIED);
        refuseUnwritable();
        if (stack->Parameters.Create.FileAttributes & FILE_ATTRIBUTE_TEMPORARY) return Result(STATUS_INVALID_PARAMETER);
        made = YmfsCreateNewDirectory(IrpContext, fileObject, vcb, parent, &finalName, &access,
                                      stack->Parameters.Create.ShareAccess, fileAttributes, 0, deleteOnClose, FALSE,
                                      nullptr, &reported);
        return made;
      }
      if (!YmfsSystemSecurityAllowed(vcb, &access)) return Result(STATUS_ACCESS_DENIED);
      refuseUnwritable();
      IO_STATUS_BLOCK created = YmfsCreateNewFile(
          IrpContext, fileObject, vcb, parent, &finalName, &access,
          stack->Parameters.Create.ShareAccess, Irp->Overlay.AllocationSize.QuadPart, fileAttributes, FALSE,
          (options & FILE_NO_INTERMEDIATE_BUFFERING) != 0, deleteOnClose,
          (stack->Parameters.Create.FileAttributes & FILE_ATTRIBUTE_TEMPORARY) != 0, nullptr);
      if (NT_SUCCESS(created.Status) && !(options & FILE_NO_INTERMEDIATE_BUFFERING)) {
        fileObject->Flags |= FO_CACHE_SUPPORTED;
      }
      return created;
    }();
    if (io.Status != STATUS_PENDING && NT_SUCCESS(io.Status) && !(stack->Flags & SL_OPEN_TARGET_DIRECTORY)) {
      auto fcb = static_cast<PFCB>(fileObject->FsContext);
      if (fcb && fcb->Header.NodeTypeCode == YMFS_NTC_DCB && !fcb->FullFileName.Buffer) {
        YmfsSetFullFileNameInFcb(IrpContext, fcb);
      }
    }
  }
  // Held up by an oplock break: the oplock package and the work queue own the request now.
  if (io.Status == STATUS_PENDING) return STATUS_PENDING;
  Irp->IoStatus.Information = io.Information;
  if (desiredAccess & FILE_EXECUTE) fileObject->Flags |= FO_FILE_FAST_IO_READ;
  return complete(io.Status);
}
