// IRP_MJ_SET_INFORMATION: times and attributes, delete disposition, position, allocation and end of
// file; renames go to rename.cpp.
//
// Changes are made to the control blocks in memory and marked for the metadata writer, which writes the
// file entries and identifiers at the next metadata flush; a deletion set here is carried out by
// cleanup. Allocation and end of file only shrink or move inside the allocation the file already has:
// space on a cartridge is laid out by the writer process, never by this request. A volume the caller
// may not write takes no change (it would be reported done and never written); the handle's rights are
// the I/O manager's check. Each request holds the Vcb and the Fcb exclusively.
#include <algorithm>
#include <cstring>
#include <string>

#include "dispatch/file_information.h"
#include "support/error_log.h"
#include "tracks/status_lines.h"

namespace {

constexpr ULONG kDeleteFileCode = 0x8A000004;
constexpr ULONG kDeleteFolderCode = 0x8A000002;
constexpr ULONG kStoredAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                    FILE_ATTRIBUTE_ARCHIVE;
constexpr ULONG kExecuteBits = 0x421;
constexpr USHORT kIcbFlagArchive = 0x20;
constexpr USHORT kIcbFlagSystem = 0x400;
constexpr UCHAR kFidHidden = 0x01;

// The stored name as the status reports show it: at most 255 characters.
std::u16string ReportName(PFCB Fcb) {
  const UNICODE_STRING& name = Fcb->ExactCaseLongName;
  if (!name.Buffer) return {};
  return std::u16string(name.Buffer, std::min<USHORT>(name.Length / sizeof(WCHAR), 255));
}

bool IsProxy(PFCB Fcb) { return YmfsIsFile(Fcb) && (Fcb->FcbState & FCB_STATE_PROXY_FILE); }

template <typename Bits>
void Follow(Bits& bits, Bits bit, bool on) {
  bits = on ? static_cast<Bits>(bits | bit) : static_cast<Bits>(bits & ~bit);
}

// A deletion refused for a reason the user is told: the title, the reason, then the file.
void DeletionRefused(PVCB Vcb, PCWSTR Title, PCWSTR Reason, const std::u16string& Name, ULONG64 UniqueId, ULONG Code) {
  RwkfsrUtilLog(Vcb, '3', u"%s %s File: %s UniqueID: %I64x Error: 0x%08X:%s", Title, Reason, Name.c_str(), UniqueId,
                Code, u"");
}

void MarkEntryDirty(PIRP_CONTEXT IrpContext, PFCB Fcb) {
  Fcb->FcbState |= fileinfo::kFeDirty;
  YmfsMarkCollateralFcbDirty_Real(IrpContext, Fcb);
}

NTSTATUS SetBasicInfo(PIRP_CONTEXT IrpContext, PIRP Irp, PVCB Vcb, PFCB Fcb, PCCB Ccb, PFILE_OBJECT FileObject) {
  FILE_BASIC_INFORMATION info;
  std::memcpy(&info, Irp->AssociatedIrp.SystemBuffer, sizeof(info));
  struct TimeField {
    LARGE_INTEGER* given;
    LARGE_INTEGER* stored;
    ULONG fixedFlag;
    ULONG filter;
  } times[] = {{&info.LastWriteTime, &Fcb->LastWriteTime, fileinfo::kCcbFixedLastWrite, FILE_NOTIFY_CHANGE_LAST_WRITE},
               {&info.LastAccessTime, &Fcb->LastAccessTime, fileinfo::kCcbFixedLastAccess, FILE_NOTIFY_CHANGE_LAST_ACCESS},
               {&info.CreationTime, &Fcb->CreationTime, fileinfo::kCcbFixedCreation, FILE_NOTIFY_CHANGE_CREATION}};
  // -1: the handle keeps the time fixed from now on, without a change.
  for (auto& t : times) {
    if (t.given->QuadPart == -1) {
      if (Ccb) Ccb->CcbFlags |= t.fixedFlag;
      t.given->QuadPart = 0;
    }
  }
  ULONG filter = 0;
  if (info.FileAttributes) {
    if (Fcb->Header.NodeTypeCode == YMFS_NTC_ROOT_DCB) return STATUS_ACCESS_DENIED;
    const bool directory = YmfsIsDirectory(Fcb);
    ULONG wanted = info.FileAttributes & kStoredAttributes;
    if (directory) wanted |= FILE_ATTRIBUTE_DIRECTORY;
    if (info.FileAttributes & FILE_ATTRIBUTE_TEMPORARY) {
      if (directory) return STATUS_INVALID_PARAMETER;
      Fcb->FcbState |= FCB_STATE_TEMPORARY;
      FileObject->Flags |= FO_TEMPORARY_FILE;
    } else {
      Fcb->FcbState &= ~FCB_STATE_TEMPORARY;
      FileObject->Flags &= ~FO_TEMPORARY_FILE;
    }
    const ULONG changed = wanted ^ Fcb->FileAttributes;
    const bool executable = (Fcb->Permissions & kExecuteBits) == kExecuteBits;
    if (changed & FILE_ATTRIBUTE_READONLY) {
      if (wanted & FILE_ATTRIBUTE_READONLY) {
        Fcb->Permissions = executable ? 0x14A5 : 0x1084;
      } else {
        Fcb->Permissions = executable ? 0x7FFF : 0x7BDE;
      }
    }
    // Each changed attribute sets its bit from the new value, so that bits that had drifted from the
    // attributes come back in line.
    if (changed & FILE_ATTRIBUTE_ARCHIVE) Follow(Fcb->FileFlags, kIcbFlagArchive, wanted & FILE_ATTRIBUTE_ARCHIVE);
    if (changed & FILE_ATTRIBUTE_SYSTEM) Follow(Fcb->FileFlags, kIcbFlagSystem, wanted & FILE_ATTRIBUTE_SYSTEM);
    if (changed & FILE_ATTRIBUTE_HIDDEN) {
      Follow(Fcb->FileCharacteristics, kFidHidden, wanted & FILE_ATTRIBUTE_HIDDEN);
      if (Fcb->ParentDcb && Fcb->ParentDcb != Fcb) {
        YmfsSetFcbStateFlags(IrpContext, Fcb->ParentDcb, fileinfo::kDirEntriesDirty | FCB_STATE_CHILD_DELETE_SET);
      }
    }
    if (changed) {
      Fcb->FileAttributes = wanted;
      MarkEntryDirty(IrpContext, Fcb);
      if (YmfsIsFile(Fcb) && !IsProxy(Fcb) && Fcb->ExactCaseLongName.Buffer) {
        RwkfsrUtilLogFile(Vcb, '1', u"Changing the attribute of the file finished. ", ReportName(Fcb).c_str(),
                          Fcb->UniqueID);
      }
    }
    filter |= FILE_NOTIFY_CHANGE_ATTRIBUTES;
  }
  for (auto& t : times) {
    if (t.given->QuadPart == 0) continue;
    // A time the handle gives stays, its cleanup included, also when it is the time the file has.
    if (Ccb) Ccb->CcbFlags |= t.fixedFlag;
    if (t.given->QuadPart == t.stored->QuadPart) continue;
    *t.stored = *t.given;
    MarkEntryDirty(IrpContext, Fcb);
    filter |= t.filter;
  }
  if (filter) YmfsNotifyReportChange(IrpContext, Vcb, Fcb, filter, FILE_ACTION_MODIFIED);
  return STATUS_SUCCESS;
}

NTSTATUS SetDispositionInfo(PIRP_CONTEXT IrpContext, PIRP Irp, PFILE_OBJECT FileObject, PVCB Vcb, PFCB Fcb,
                            PCCB Ccb) {
  const bool directory = YmfsIsDirectory(Fcb);
  const bool proxy = IsProxy(Fcb);
  const std::u16string name = ReportName(Fcb);
  const bool reportable = !proxy && Fcb->ExactCaseLongName.Buffer;
  bool reported = false;
  NTSTATUS status = STATUS_SUCCESS;
  FILE_DISPOSITION_INFORMATION info;
  std::memcpy(&info, Irp->AssociatedIrp.SystemBuffer, sizeof(info));
  if (!info.DeleteFile) {
    if (Fcb->FcbState & FCB_STATE_DELETE_ON_CLOSE) {
      // A pending deletion cannot be withdrawn.
      YmfsLog(1, 'I', Vcb, u"User want to not delete file STATUS_ACCESS_DENIED");
      status = STATUS_ACCESS_DENIED;
    } else {
      return STATUS_SUCCESS;
    }
  } else if (Fcb->FileAttributes & FILE_ATTRIBUTE_READONLY) {
    if (reportable) {
      DeletionRefused(Vcb, u"Deleting the file failed", u"because the file is read only.", name, Fcb->UniqueID,
                      kDeleteFileCode);
      reported = true;
    }
    YmfsLog(1, 'I', Vcb, u"Cannot delete readonly file");
    status = STATUS_CANNOT_DELETE;
  } else if (!MmFlushImageSection(&Fcb->NonPaged->SectionObjectPointers, MmFlushForDelete)) {
    YmfsLog(1, 'I', Vcb, u"Cannot delete user mapped image");
    status = STATUS_CANNOT_DELETE;
  } else if (directory && !IsListEmpty(&Fcb->Specific.Dcb.ChildList)) {
    YmfsLog(1, 'I', Vcb, u"Directory is not empty");
    if (reportable) {
      DeletionRefused(Vcb, u"Failed to delete the folder", u"because the folder contains file/folder(s).", name,
                      Fcb->UniqueID, kDeleteFolderCode);
      reported = true;
    }
    status = STATUS_DIRECTORY_NOT_EMPTY;
  } else if (proxy && !fileinfo::PrivilegedCaller(Vcb)) {
    YmfsLog(1, 'I', Vcb, u"$proxy File is need to enter PrivilegedAccess");
    status = STATUS_CANNOT_DELETE;
  } else {
    MarkDeletePendingSubtree(IrpContext, Fcb);
    FileObject->DeletePending = TRUE;
    if (directory) {
      // The change-notification requests pending through this handle end with STATUS_DELETE_PENDING.
      FsRtlNotifyFullChangeDirectory(Vcb->NotifySync, &Vcb->DirNotifyList, Ccb, nullptr, FALSE, FALSE, 0, nullptr,
                                     nullptr, nullptr);
    }
  }
  if (proxy) {
    YmfsLog(2, 'D', Vcb,
            NT_SUCCESS(status) ? u"Deleting the file finished. File: %ws UniqueID: %I64x"
                               : u"Deleting the file failed. File: %ws UniqueID: %I64x",
            name.c_str(), Fcb->UniqueID);
  } else if (reportable && !reported) {
    if (NT_SUCCESS(status)) {
      RwkfsrUtilLogFile(Vcb, '1', directory ? u"Deleted the folder. " : u"Deleting the file finished. ", name.c_str(),
                        Fcb->UniqueID);
    } else {
      RwkfsrUtilLogFileError(Vcb, '3', directory ? kDeleteFolderCode : kDeleteFileCode, u"",
                             directory ? u"Failed to delete the folder. " : u"Deleting the file failed. ",
                             name.c_str(), Fcb->UniqueID);
    }
  }
  YmfsLog(2, 'D', Vcb, u"SetDispositionInfo return %08X", status);
  return status;
}

NTSTATUS SetPositionInfo(PIRP Irp, PFCB Fcb, PFILE_OBJECT FileObject) {
  if (!YmfsIsFile(Fcb)) return STATUS_ACCESS_DENIED;
  FILE_POSITION_INFORMATION info;
  std::memcpy(&info, Irp->AssociatedIrp.SystemBuffer, sizeof(info));
  if (FileObject->Flags & FO_NO_INTERMEDIATE_BUFFERING) {
    PDEVICE_OBJECT device = IoGetCurrentIrpStackLocation(Irp)->DeviceObject;
    const ULONG alignment = device ? device->AlignmentRequirement : 0;
    if (info.CurrentByteOffset.QuadPart & alignment) return STATUS_INVALID_PARAMETER;
  }
  FileObject->CurrentByteOffset = info.CurrentByteOffset;
  return STATUS_SUCCESS;
}

// A cache map for the duration of a size change of a mapped file that has none, so that the cache
// manager learns the new sizes.
class TemporaryCacheMap {
 public:
  TemporaryCacheMap(PIRP Irp, PFCB Fcb, PFILE_OBJECT FileObject) : fileObject_(FileObject) {
    if (Fcb->NonPaged->SectionObjectPointers.DataSectionObject && !FileObject->PrivateCacheMap &&
        !(Irp->Flags & IRP_PAGING_IO)) {
      CC_FILE_SIZES sizes{Fcb->Header.AllocationSize, Fcb->Header.FileSize, Fcb->Header.ValidDataLength};
      CcInitializeCacheMap(FileObject, &sizes, FALSE, &YmfsData.CacheManagerCallbacks, Fcb);
      made_ = true;
    }
  }
  ~TemporaryCacheMap() {
    if (made_) CcUninitializeCacheMap(fileObject_, nullptr, nullptr);
  }
  TemporaryCacheMap(const TemporaryCacheMap&) = delete;
  TemporaryCacheMap& operator=(const TemporaryCacheMap&) = delete;

 private:
  PFILE_OBJECT fileObject_;
  bool made_ = false;
};

struct SavedSizes {
  LARGE_INTEGER fileSize, validData;
  ULONG64 toDisk;
};

// Sets the file size to N (valid data lowered to it where larger) under the paging-I/O resource;
// the caller restores Saved when it ends abnormally.
void SetFileSize(PFCB Fcb, LONGLONG N, SavedSizes* Saved) {
  *Saved = {Fcb->Header.FileSize, Fcb->Header.ValidDataLength, Fcb->ValidDataToDisk};
  ExAcquireResourceExclusiveLite(Fcb->Header.PagingIoResource, TRUE);
  Fcb->Header.FileSize.QuadPart = N;
  if (Fcb->Header.ValidDataLength.QuadPart > N) Fcb->Header.ValidDataLength.QuadPart = N;
  if (static_cast<LONGLONG>(Fcb->ValidDataToDisk) > N) Fcb->ValidDataToDisk = static_cast<ULONG64>(N);
  ExReleaseResourceLite(Fcb->Header.PagingIoResource);
}

void RestoreSizes(PFCB Fcb, const SavedSizes& Saved) {
  ExAcquireResourceExclusiveLite(Fcb->Header.PagingIoResource, TRUE);
  Fcb->Header.FileSize = Saved.fileSize;
  Fcb->Header.ValidDataLength = Saved.validData;
  Fcb->ValidDataToDisk = Saved.toDisk;
  ExReleaseResourceLite(Fcb->Header.PagingIoResource);
}

void TellCacheManager(PFCB Fcb, PFILE_OBJECT FileObject) {
  if (!FileObject->PrivateCacheMap) return;
  CC_FILE_SIZES sizes{Fcb->Header.AllocationSize, Fcb->Header.FileSize, Fcb->Header.ValidDataLength};
  CcSetFileSizes(FileObject, &sizes);
}

NTSTATUS SetAllocationInfo(PIRP_CONTEXT IrpContext, PIRP Irp, PFCB Fcb, PFILE_OBJECT FileObject) {
  if (!YmfsIsFile(Fcb)) return STATUS_INVALID_DEVICE_REQUEST;
  FILE_ALLOCATION_INFORMATION info;
  std::memcpy(&info, Irp->AssociatedIrp.SystemBuffer, sizeof(info));
  const LONGLONG n = info.AllocationSize.QuadPart;
  if (n < 0) return STATUS_INVALID_PARAMETER;
  TemporaryCacheMap cacheMap(Irp, Fcb, FileObject);
  // Space is never added here; a refused request leaves the file and cleanup's work as they were.
  if (n > Fcb->Header.AllocationSize.QuadPart) return STATUS_ACCESS_DENIED;
  bool sizeCut = false;
  SavedSizes saved{};
  jov::TerminationHandler unwind([&](bool abnormal) {
    if (abnormal && sizeCut) {
      YmfsLog(1, 'E', Fcb->Vcb, u"Detect AbnormalTermination And FileSizeTruncated");
      RestoreSizes(Fcb, saved);
      TellCacheManager(Fcb, FileObject);
    }
  });
  if (n < Fcb->Header.FileSize.QuadPart) {
    LARGE_INTEGER size;
    size.QuadPart = n;
    if (!MmCanFileBeTruncated(&Fcb->NonPaged->SectionObjectPointers, &size)) {
      YmfsLog(2, 'D', Fcb->Vcb, u"try_return go to try_exit with %08X(OP=%p, SIZE=%I64d)", STATUS_USER_MAPPED_FILE,
              FileObject, n);
      return STATUS_USER_MAPPED_FILE;
    }
    SetFileSize(Fcb, n, &saved);
    sizeCut = true;
  }
  YmfsTruncateFileAllocation(IrpContext, Fcb, n);
  Fcb->FcbState |= fileinfo::kFeDirty | fileinfo::kAllocationDirty;
  YmfsMarkCollateralFcbDirty_Real(IrpContext, Fcb);
  if (YmfsIsStream(Fcb) && Fcb->MainFcb) Fcb->MainFcb->FcbState |= fileinfo::kFeDirty;
  if (sizeCut) {
    TellCacheManager(Fcb, FileObject);
    YmfsNotifyReportChange(IrpContext, Fcb->Vcb, Fcb, FILE_NOTIFY_CHANGE_SIZE, FILE_ACTION_MODIFIED);
  }
  Fcb->FcbState |= fileinfo::kTruncateAtCleanup;
  FileObject->Flags |= FO_FILE_MODIFIED;
  return STATUS_SUCCESS;
}

NTSTATUS SetEndOfFileInfo(PIRP_CONTEXT IrpContext, PIRP Irp, PFILE_OBJECT FileObject, PVCB Vcb, PFCB Fcb) {
  if (!YmfsIsFile(Fcb)) return STATUS_INVALID_DEVICE_REQUEST;
  // The lazy writer's advance-only request changes nothing, also after the handle's cleanup.
  if (IoGetCurrentIrpStackLocation(Irp)->Parameters.SetFile.AdvanceOnly) return STATUS_SUCCESS;
  if (FileObject->Flags & FO_CLEANUP_COMPLETE) {
    YmfsLog(1, 'E', Vcb, u"Exception occured with status %08X", STATUS_FILE_CLOSED);
    YmfsRaiseStatus(IrpContext, STATUS_FILE_CLOSED);
  }
  FILE_END_OF_FILE_INFORMATION info;
  std::memcpy(&info, Irp->AssociatedIrp.SystemBuffer, sizeof(info));
  const LONGLONG n = info.EndOfFile.QuadPart;
  if (n < 0) return STATUS_INVALID_PARAMETER;
  TemporaryCacheMap cacheMap(Irp, Fcb, FileObject);
  if (n > Fcb->Header.AllocationSize.QuadPart) return STATUS_ACCESS_DENIED;
  if (n != Fcb->Header.FileSize.QuadPart) {
    if (n < Fcb->Header.FileSize.QuadPart) {
      LARGE_INTEGER size;
      size.QuadPart = n;
      if (!MmCanFileBeTruncated(&Fcb->NonPaged->SectionObjectPointers, &size)) return STATUS_USER_MAPPED_FILE;
    }
    SavedSizes saved{};
    SetFileSize(Fcb, n, &saved);
    jov::TerminationHandler unwind([&](bool abnormal) {
      if (!abnormal) return;
      YmfsLog(1, 'E', Vcb, u"Detect AbnormalTermination And UnwindFileSizes");
      RestoreSizes(Fcb, saved);
      TellCacheManager(Fcb, FileObject);
    });
    TellCacheManager(Fcb, FileObject);
    YmfsNotifyReportChange(IrpContext, Vcb, Fcb, FILE_NOTIFY_CHANGE_SIZE, FILE_ACTION_MODIFIED);
    // The new size is recorded in the file entry, so that it outlives the mount.
    MarkEntryDirty(IrpContext, Fcb);
    Fcb->FcbState |= fileinfo::kTruncateAtCleanup;
  }
  FileObject->Flags |= FO_FILE_MODIFIED;
  return STATUS_SUCCESS;
}

// The fixed size of a class's input record; 0 for a class not served.
ULONG InputSize(FILE_INFORMATION_CLASS Class) {
  switch (Class) {
    case FileBasicInformation: return sizeof(FILE_BASIC_INFORMATION);
    case FileDispositionInformation: return sizeof(FILE_DISPOSITION_INFORMATION);
    case FilePositionInformation: return sizeof(FILE_POSITION_INFORMATION);
    case FileAllocationInformation: return sizeof(FILE_ALLOCATION_INFORMATION);
    case FileEndOfFileInformation: return sizeof(FILE_END_OF_FILE_INFORMATION);
    case FileRenameInformation: return offsetof(FILE_RENAME_INFORMATION, FileName);
    default: return 0;
  }
}

}  // namespace

NTSTATUS YmfsFsdSetInformation(PDEVICE_OBJECT, PIRP Irp) {
  return YmfsRunRequest(Irp, IoIsOperationSynchronous(Irp),
                        [&](PIRP_CONTEXT irpContext) { return YmfsCommonSetInformation(irpContext, Irp); });
}

NTSTATUS YmfsCommonSetInformation(PIRP_CONTEXT IrpContext, PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  const FILE_INFORMATION_CLASS infoClass = stack->Parameters.SetFile.FileInformationClass;
  PFILE_OBJECT fileObject = stack->FileObject;
  PVCB vcb;
  PFCB fcb;
  PCCB ccb;
  const TYPE_OF_OPEN type = YmfsDecodeFileObject(fileObject, &vcb, &fcb, &ccb);
  auto finish = [&](NTSTATUS status) {
    YmfsCompleteRequest(IrpContext, Irp, status);
    return status;
  };
  if (type == UserVolumeOpen) return finish(STATUS_INVALID_PARAMETER);
  if (type != UserFileOpen && type != UserDirectoryOpen) {
    if (fileObject && fileObject->FileName.Buffer) {
      YmfsLog(1, 'E', vcb, u"YmfsCommonSetInformation::TypeOfOpen is Illegal class:%d[%wZ]", type, &fileObject->FileName);
    } else {
      YmfsLog(1, 'E', vcb, u"YmfsCommonSetInformation::TypeOfOpen is Illegal class:%d", type);
    }
    YmfsRaiseStatus(IrpContext, STATUS_DISK_CORRUPT_ERROR);
  }
  if (type == UserFileOpen && (infoClass == FileAllocationInformation || infoClass == FileEndOfFileInformation)) {
    const NTSTATUS status = FsRtlCheckOplock(&fcb->Specific.Fcb.Oplock, Irp, IrpContext, nullptr, nullptr);
    if (status != STATUS_SUCCESS) return finish(status);
    YmfsSetFastIoState(fcb);
  }
  if (fcb->Header.NodeTypeCode == YMFS_NTC_ROOT_DCB) {
    return finish(infoClass == FileDispositionInformation ? STATUS_CANNOT_DELETE : STATUS_INVALID_PARAMETER);
  }
  if (YmfsIsStream(fcb) && (infoClass == FileBasicInformation || infoClass == FileRenameInformation)) {
    YmfsLog(1, 'E', vcb, u"[STATUS_ACCESS_DENIED] Not Support. StreamFile[%wZ](0x%X) FileInformationClass[0x%x].",
            &fcb->ExactCaseLongName, fcb->FcbState, infoClass);
    return finish(STATUS_ACCESS_DENIED);
  }
  if (infoClass == FileLinkInformation) return finish(STATUS_INVALID_DEVICE_REQUEST);
  const ULONG needed = InputSize(infoClass);
  if (!needed) return finish(STATUS_INVALID_PARAMETER);
  if (stack->Parameters.SetFile.Length < needed || !Irp->AssociatedIrp.SystemBuffer) {
    return finish(STATUS_INFO_LENGTH_MISMATCH);
  }
  // Every class but the position changes what the metadata writer records.
  if (infoClass != FilePositionInformation && !YmfsWritableForCaller(vcb)) {
    return finish(STATUS_MEDIA_WRITE_PROTECTED);
  }
  if (infoClass == FileRenameInformation && !(IrpContext->IrpContextFlags & IRP_CONTEXT_FLAG_WAIT)) {
    return YmfsFsdPostRequest(IrpContext, Irp);
  }
  if (!YmfsAcquireExclusiveVcb(IrpContext, vcb)) return YmfsFsdPostRequest(IrpContext, Irp);
  bool vcbHeld = true, fcbHeld = false;
  NTSTATUS status;
  {
    jov::TerminationHandler release([&] {
      if (fcbHeld) ExReleaseResourceLite(fcb->Header.Resource);
      if (vcbHeld) ExReleaseResourceLite(&vcb->VcbResource);
    });
    if (!YmfsAcquireExclusiveFcb(IrpContext, fcb)) {
      ExReleaseResourceLite(&vcb->VcbResource);
      vcbHeld = false;
      return YmfsFsdPostRequest(IrpContext, Irp);
    }
    fcbHeld = true;
    YmfsVerifyFcb_Real(IrpContext, fcb);
    switch (infoClass) {
      case FileBasicInformation: status = SetBasicInfo(IrpContext, Irp, vcb, fcb, ccb, fileObject); break;
      case FileRenameInformation:
        status = YmfsSetRenameInfo(IrpContext, Irp, vcb, fcb, ccb);
        // The oplock package owns the request.
        if (status == STATUS_PENDING) return status;
        break;
      case FileDispositionInformation: status = SetDispositionInfo(IrpContext, Irp, fileObject, vcb, fcb, ccb); break;
      case FilePositionInformation: status = SetPositionInfo(Irp, fcb, fileObject); break;
      case FileAllocationInformation: status = SetAllocationInfo(IrpContext, Irp, fcb, fileObject); break;
      default: status = SetEndOfFileInfo(IrpContext, Irp, fileObject, vcb, fcb); break;
    }
  }
  return finish(status);
}
