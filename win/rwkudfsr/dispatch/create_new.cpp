// New files and directories of a create, and a file's stream directory and named streams.
//
// A new entry exists only in memory when these routines return: its control block is linked under the
// parent with a unique ID and built from a placeholder FID and a new Extended File Entry, and it and its
// parent carry the dirty marks that make the metadata writer record them with the next flush. Every
// refusal leaves nothing behind: a half-built node, its Ccb, its counts and its eject prevention are
// taken back. The caller holds the Vcb exclusively; the parent (for a stream directory the main file)
// is held exclusively here for the whole creation.
#include <string>

#include "dispatch/dispatch.h"
#include "dispatch/file_information.h"
#include "drive/drive_command.h"
#include "structures/file_alloc.h"
#include "structures/file_entry.h"
#include "structures/metadata_map.h"
#include "support/error_log.h"
#include "tracks/status_lines.h"

namespace {

constexpr ULONG kMaxDepth = 64;
constexpr ULONG kPermissionsWriteMask = 0x6B5A;
constexpr ULONG kStreamPermissions = 0x7FFF;
constexpr USHORT kFlagArchive = 0x20;
constexpr USHORT kFlagSystem = 0x400;
constexpr UCHAR kFileTypeDirectory = 4;
constexpr UCHAR kFileTypeFile = 5;
constexpr UCHAR kFileTypeStreamDirectory = 13;
constexpr ULONG64 kProxyUniqueId = 16;
constexpr ULONG kFolderCreationCode = 0x8A000001;
constexpr ULONG kFileCreationCode = 0x8B000003;

IO_STATUS_BLOCK Result(NTSTATUS status, ULONG_PTR information = 0) {
  IO_STATUS_BLOCK io{};
  io.Status = status;
  io.Information = information;
  return io;
}

bool ReadOnlyOpen(PFILE_OBJECT fileObject) { return !fileObject->WriteAccess && !fileObject->DeleteAccess; }

struct EntryKind {
  PCWSTR Title;
  ULONG Code;
};
constexpr EntryKind kDirectory{u"Failed to create the folder", kFolderCreationCode};
constexpr EntryKind kFile{u"Creating the file failed", kFileCreationCode};

// The user's status report of a refused creation; *Written tells the caller a line went out.
void Report(PVCB Vcb, const EntryKind& Kind, PCWSTR Reason, PCUNICODE_STRING Name, PBOOLEAN Written) {
  std::u16string name(Name->Buffer, Name->Length / sizeof(WCHAR));
  RwkfsrUtilLog(Vcb, '3', u"%s %s File: %s Error: 0x%08X:%s", Kind.Title, Reason, name.c_str(), Kind.Code, u"");
  if (Written) *Written = TRUE;
}

// The name answer of the availability test: 0 usable; anything else refuses, 1 and 3 with a report.
NTSTATUS CheckName(PIRP_CONTEXT IrpContext, PVCB Vcb, PUNICODE_STRING Name, PDCB Parent, BOOLEAN IsStream,
                   const EntryKind& Kind, PBOOLEAN Written) {
  // A stream's name begins with '*': the naming rules admit it there.
  const ULONG answer = YmfsIsFileNameAvailable(IrpContext, Name, Parent, IsStream, IsStream);
  if (answer == 0) return STATUS_SUCCESS;
  if (!IsStream) {
    if (answer == 1) Report(Vcb, Kind, u"because the length of file names are over the limitation.", Name, Written);
    if (answer == 3) Report(Vcb, Kind, u"because the name violate the naming rules.", Name, Written);
  }
  return STATUS_OBJECT_NAME_INVALID;
}

NTSTATUS CheckWritable(PVCB Vcb) {
  if (YmfsWritableForCaller(Vcb)) return STATUS_SUCCESS;
  YmfsLog(1, 'E', Vcb, u"[STATUS_ACCESS_DENIED]");
  YmfsLog(1, 'E', Vcb, u"Function returns error.  Value is %08X", STATUS_ACCESS_DENIED);
  return STATUS_ACCESS_DENIED;
}

NTSTATUS CheckCount(PIRP_CONTEXT IrpContext, PVCB Vcb, bool Directory, const EntryKind& Kind, PCUNICODE_STRING Name,
                    PBOOLEAN Written) {
  if (YmfsCheckFileNum(IrpContext, Vcb, Directory ? 0 : 1, Directory ? 1 : 0)) return STATUS_SUCCESS;
  Report(Vcb, Kind, u"because the number of files/folders exceeds the limit.", Name, Written);
  const LONG files = static_cast<LONG>(Vcb->FileCounts - Vcb->StreamFileCounts - Vcb->UncountedFileCounts);
  const LONG dirs = static_cast<LONG>(Vcb->DirCounts - Vcb->StreamDirCounts);
  const UCHAR medium = Vcb->MountInfo.MediumType;
  if (Vcb->MaxFileNumForADMedia && (medium == 0xF1 || medium == 0xF2)) {
    YmfsLog(1, 'I', Vcb,
            Directory ? u"Over Max Files(%d)/Dirs(%d+1) Setting Num:%d" : u"Over Max Files(%d+1)+Dirs(%d) Setting Num:%d",
            files, dirs, Vcb->MaxFileNumForADMedia);
  } else {
    YmfsLog(1, 'I', Vcb, Directory ? u"Over Max Files(%d)/Dirs(%d+1)" : u"Over Max Files(%d+1)+Dirs(%d)", files, dirs);
  }
  return STATUS_ACCESS_DENIED;
}

// The depth of a new entry below Parent, the root counting 1; more than 64 is refused.
NTSTATUS CheckDepth(PVCB Vcb, PDCB Parent, const EntryKind& Kind, PCUNICODE_STRING Name, PBOOLEAN Written) {
  ULONG depth = 0;
  for (PDCB node = Parent; node; node = node->ParentDcb) {
    ++depth;
    if (node->Header.NodeTypeCode == YMFS_NTC_ROOT_DCB) break;
  }
  if (Parent && depth + 1 <= kMaxDepth) return STATUS_SUCCESS;
  Report(Vcb, Kind, u"because the depth of folder hierarchy exceeds the limit.", Name, Written);
  return STATUS_ACCESS_DENIED;
}

bool IsProxyName(PDCB Parent, PCUNICODE_STRING Name) {
  return Parent && Parent->Header.NodeTypeCode == YMFS_NTC_ROOT_DCB && Name->Length == 2 * sizeof(WCHAR) &&
         Name->Buffer[0] == u'$' && Name->Buffer[1] == u'$';
}

// The create's attributes on the new node's NT attributes, UDF flags, characteristics and permissions.
void ApplyAttributes(PFCB Fcb, ULONG Attributes, bool Stream) {
  Fcb->FileAttributes |= Attributes;
  if (Fcb->FileAttributes & FILE_ATTRIBUTE_ARCHIVE) {
    Fcb->FileFlags |= kFlagArchive;
  } else {
    Fcb->FileFlags &= ~kFlagArchive;
  }
  if (Fcb->FileAttributes & FILE_ATTRIBUTE_HIDDEN) {
    Fcb->FileCharacteristics |= 0x1;
  } else {
    Fcb->FileCharacteristics &= ~0x1;
  }
  if (Fcb->FileAttributes & FILE_ATTRIBUTE_SYSTEM) {
    Fcb->FileFlags |= kFlagSystem;
  } else {
    Fcb->FileFlags &= ~kFlagSystem;
  }
  if (Stream) {
    Fcb->Permissions = kStreamPermissions;
  } else if (Fcb->FileAttributes & FILE_ATTRIBUTE_READONLY) {
    Fcb->Permissions &= ~kPermissionsWriteMask;
  } else {
    Fcb->Permissions |= kPermissionsWriteMask;
  }
}

// What a creation did, taken back when it fails.
struct Creation {
  PIRP_CONTEXT IrpContext;
  PVCB Vcb;
  PFILE_OBJECT FileObject;
  PFCB Node = nullptr;
  PCCB Ccb = nullptr;
  bool ejectPrevented = false;
  bool shareSet = false;
  bool counted = false;
  bool nonCached = false;

  void Undo() {
    if (counted) {
      --Vcb->OpenFileCount;
      if (ReadOnlyOpen(FileObject)) --Vcb->ReadOnlyCount;
      --Vcb->WriteUncleanCount;
      Node->UncleanCount = Node->OpenCount = Node->NonCachedUncleanCount = 0;
      Node->WriteUncleanCount = 0;
      Node->OpenedForWrite = 0;
    }
    if (shareSet) IoRemoveShareAccess(FileObject, &Node->ShareAccess);
    if (Ccb) {
      YmfsSetFileObject(FileObject, UnopenedFileObject, nullptr, nullptr);
      FileObject->SectionObjectPointer = nullptr;
      YmfsDeleteCcb_Real(IrpContext, Ccb);
      Ccb = nullptr;
    }
    if (Node) {
      // The node never reached the disc: its allocation (none yet) and the node go.
      jov::SehTry(
          [&] {
            YmfsTruncateFileAllocation(IrpContext, Node, 0);
            return 0;
          },
          [](PEXCEPTION_POINTERS) { return EXCEPTION_EXECUTE_HANDLER; }, [] { return 0; });
      YmfsDeleteFcb(IrpContext, &Node, TRUE, TRUE);
    }
    if (ejectPrevented) YmfsToggleMediaEjectDisable(IrpContext, Vcb, FALSE, FALSE);
  }
};

// Builds the node of Name below Parent from a placeholder FID and a new entry of the UDF file type.
NTSTATUS BuildNode(Creation& c, PDCB Parent, PUNICODE_STRING Name, bool Directory, bool StreamDirectory, PFCB MainFcb,
                   UCHAR FileType, ULONG64 UniqueId, ULONG Tag) {
  KPooledBuffer work;
  jov::TerminationHandler free([&] { work.Free(); });
  work.Allocate(KPOOL_PAGED, YMFS_SECTOR_SIZE, Tag);
  auto buffer = static_cast<PUCHAR>(work.Buffer);
  RtlZeroMemory(buffer, YMFS_SECTOR_SIZE);
  const ULONG fidSize = YmfsMakeDummyFid(buffer, Directory, Name, FALSE, YMFS_NO_PLACE, static_cast<ULONG>(UniqueId),
                                         StreamDirectory || (Parent && YmfsIsStream(Parent)));
  if (fidSize == 0) return STATUS_OBJECT_NAME_INVALID;
  const UCHAR* body = buffer + sizeof(UdfDescriptorTag);
  c.Node = Directory ? YmfsCreateDcb(c.IrpContext, c.Vcb, Parent, fidSize, body, StreamDirectory, MainFcb)
                     : YmfsCreateFcb(c.IrpContext, c.Vcb, Parent, fidSize, body);
  if (!c.Node) return STATUS_UNSUCCESSFUL;
  if (StreamDirectory) MainFcb->StreamDcb = c.Node;
  RtlZeroMemory(buffer, YMFS_SECTOR_SIZE);
  YmfsInitializeNewEfe(c.Vcb, buffer, FileType, UniqueId);
  if (!YmfsInitializeFcbOrDcbByFe(c.IrpContext, c.Vcb, c.Node, buffer + sizeof(UdfDescriptorTag), nullptr, FALSE)) {
    return STATUS_UNSUCCESSFUL;
  }
  c.Node->UniqueID = UniqueId;
  return STATUS_SUCCESS;
}

void Bind(Creation& c, TYPE_OF_OPEN Type) {
  c.Ccb = YmfsCreateCcb(c.IrpContext, TRUE);
  YmfsSetFileObject(c.FileObject, Type, c.Node, c.Ccb);
}

NTSTATUS PreventEjection(Creation& c) {
  NTSTATUS status = YmfsToggleMediaEjectDisable(c.IrpContext, c.Vcb, TRUE, FALSE);
  if (!NT_SUCCESS(status)) return status;
  c.ejectPrevented = true;
  c.Ccb->CcbFlags |= CCB_FLAG_EJECT_PREVENTED;
  return STATUS_SUCCESS;
}

void Count(Creation& c) {
  PFCB node = c.Node;
  ++node->UncleanCount;
  ++node->OpenCount;
  if (c.nonCached) ++node->NonCachedUncleanCount;
  ++node->WriteUncleanCount;
  node->OpenedForWrite = 1;
  ++c.Vcb->OpenFileCount;
  if (ReadOnlyOpen(c.FileObject)) ++c.Vcb->ReadOnlyCount;
  ++c.Vcb->WriteUncleanCount;
  c.counted = true;
}

ACCESS_MASK Desired(PYMFS_CREATE_ACCESS Access) {
  return Access->RemainingDesiredAccess | Access->PreviouslyGrantedAccess;
}

void MarkNewEntryDirty(PIRP_CONTEXT IrpContext, PDCB Parent, PFCB Node, bool NewFid) {
  if (Parent && !YmfsIsStream(Node)) Parent->FcbState |= FCB_STATE_CHILD_DELETE_CLEAR | FCB_STATE_DIR_ENTRIES_DIRTY;
  Node->FcbState |= FCB_STATE_ENTRY_CHANGED | FCB_STATE_EXTENTS_CHANGED;
  if (NewFid) Node->FcbState |= FCB_STATE_NEW_FID;
  YmfsMarkCollateralFcbDirty_Real(IrpContext, Node);
}

}  // namespace

IO_STATUS_BLOCK YmfsCreateNewDirectory(PIRP_CONTEXT IrpContext, PFILE_OBJECT FileObject, PVCB Vcb, PDCB Parent,
                                       PUNICODE_STRING Name, PYMFS_CREATE_ACCESS Access, ULONG ShareAccess,
                                       ULONG FileAttributes, ULONG, ULONG DeleteOnClose, BOOLEAN StreamDirectory,
                                       PFCB MainFcb, PVOID ReportWritten) {
  const ULONG attributes = FileAttributes & 0x37;
  if (DeleteOnClose && (attributes & FILE_ATTRIBUTE_READONLY)) {
    YmfsLog(1, 'E', Vcb, u"Function returns error.  Value is %08X", STATUS_CANNOT_DELETE);
    return Result(STATUS_CANNOT_DELETE);
  }
  // A file has one stream directory.
  if (StreamDirectory && MainFcb->StreamDcb) return Result(STATUS_OBJECT_NAME_INVALID);
  auto written = static_cast<PBOOLEAN>(ReportWritten);
  PFCB held = StreamDirectory ? MainFcb : Parent;
  YmfsAcquireExclusiveFcb(IrpContext, held);
  Creation c{IrpContext, Vcb, FileObject};
  IO_STATUS_BLOCK io = Result(STATUS_UNSUCCESSFUL);
  jov::TerminationHandler finish([&](bool abnormal) {
    if (!abnormal && NT_SUCCESS(io.Status)) {
      if (c.Node) {
        MarkNewEntryDirty(IrpContext, StreamDirectory ? nullptr : Parent, c.Node, !StreamDirectory);
        ++Vcb->DirCounts;
        if (StreamDirectory) {
          ++Vcb->StreamDirCounts;
          MainFcb->FcbState |= FCB_STATE_HAS_STREAMS | FCB_STATE_ENTRY_CHANGED;
        }
      }
    } else {
      YmfsLog(2, 'D', Vcb, u"Detect AbnormalTermination Or Error Status %08X", io.Status);
      c.Undo();
    }
    ExReleaseResourceLite(held->Header.Resource);
  });
  io = [&]() -> IO_STATUS_BLOCK {
    if (!StreamDirectory) {
      if (NTSTATUS s = CheckName(IrpContext, Vcb, Name, Parent, FALSE, kDirectory, written); !NT_SUCCESS(s)) {
        return Result(s);
      }
      if (NTSTATUS s = CheckWritable(Vcb); !NT_SUCCESS(s)) return Result(s);
      if (NTSTATUS s = CheckCount(IrpContext, Vcb, true, kDirectory, Name, written); !NT_SUCCESS(s)) return Result(s);
      if (NTSTATUS s = CheckDepth(Vcb, Parent, kDirectory, Name, written); !NT_SUCCESS(s)) return Result(s);
    }
    const ULONG64 uniqueId = StreamDirectory ? MainFcb->UniqueID : YmfsGetNextFileUniqueID(IrpContext, Vcb);
    if (NTSTATUS s = BuildNode(c, StreamDirectory ? nullptr : Parent, Name, true, StreamDirectory, MainFcb,
                               StreamDirectory ? kFileTypeStreamDirectory : kFileTypeDirectory, uniqueId,
                               jov::PoolTag("Mq01"));
        !NT_SUCCESS(s)) {
      return Result(s);
    }
    ApplyAttributes(c.Node, attributes, StreamDirectory);
    if (StreamDirectory) {
      // The stream directory serves the stream creation that follows; it keeps no handle of its own.
      return Result(STATUS_SUCCESS, FILE_CREATED);
    }
    Bind(c, UserDirectoryOpen);
    YmfsSetFullFileNameInFcb(IrpContext, c.Node);
    YmfsNotifyReportChange(IrpContext, Vcb, c.Node, FILE_NOTIFY_CHANGE_DIR_NAME, FILE_ACTION_ADDED);
    IoSetShareAccess(Desired(Access), static_cast<ULONG>(ShareAccess), FileObject, &c.Node->ShareAccess);
    c.shareSet = true;
    if (NTSTATUS s = PreventEjection(c); !NT_SUCCESS(s)) return Result(s);
    Count(c);
    c.Ccb->CcbFlags |= CCB_FLAG_WRITE_ACCESS;
    if (DeleteOnClose) c.Ccb->CcbFlags |= CCB_FLAG_DELETE_ON_CLOSE;
    return Result(STATUS_SUCCESS, FILE_CREATED);
  }();
  return io;
}

IO_STATUS_BLOCK YmfsCreateNewFile(PIRP_CONTEXT IrpContext, PFILE_OBJECT FileObject, PVCB Vcb, PDCB Parent,
                                  PUNICODE_STRING Name, PYMFS_CREATE_ACCESS Access, USHORT ShareAccess,
                                  LONGLONG AllocationSize, ULONG FileAttributes, BOOLEAN,
                                  BOOLEAN NoIntermediateBuffering, BOOLEAN DeleteOnClose, BOOLEAN TemporaryFile,
                                  PFCB MainFcb) {
  const ULONG attributes = FileAttributes & 0x27;
  if (DeleteOnClose && (attributes & FILE_ATTRIBUTE_READONLY)) {
    YmfsLog(1, 'E', Vcb, u"Function returns error.  Value is %08X", STATUS_CANNOT_DELETE);
    return Result(STATUS_CANNOT_DELETE);
  }
  const bool stream = MainFcb != nullptr;
  if (!Parent) return Result(STATUS_OBJECT_PATH_NOT_FOUND);
  YmfsAcquireExclusiveFcb(IrpContext, Parent);
  Creation c{IrpContext, Vcb, FileObject};
  c.nonCached = NoIntermediateBuffering || (FileObject->Flags & FO_NO_INTERMEDIATE_BUFFERING);
  const bool proxy = !stream && IsProxyName(Parent, Name);
  IO_STATUS_BLOCK io = Result(STATUS_UNSUCCESSFUL);
  jov::TerminationHandler finish([&](bool abnormal) {
    if (!abnormal && NT_SUCCESS(io.Status)) {
      MarkNewEntryDirty(IrpContext, stream ? nullptr : Parent, c.Node, true);
      ++Vcb->FileCounts;
      if (proxy) {
        // Counted as a file and as one left out: the volume's file count stays what it was.
        c.Node->FcbState |= FCB_STATE_PROXY_FILE;
        ++Vcb->UncountedFileCounts;
      }
      if (stream) {
        ++Vcb->StreamFileCounts;
        MainFcb->FcbState |= FCB_STATE_ENTRY_CHANGED;
      }
    } else {
      YmfsLog(2, 'D', Vcb, u"Detect AbnormalTermination Or Error Status %08X", io.Status);
      c.Undo();
    }
    ExReleaseResourceLite(Parent->Header.Resource);
  });
  io = [&]() -> IO_STATUS_BLOCK {
    // A stream's name is tested whole, its last character included.
    if (NTSTATUS s = CheckName(IrpContext, Vcb, Name, Parent, stream, kFile, nullptr); !NT_SUCCESS(s)) {
      return Result(s);
    }
    if (NTSTATUS s = CheckWritable(Vcb); !NT_SUCCESS(s)) return Result(s);
    if (proxy && !fileinfo::PrivilegedCaller(Vcb)) {
      YmfsLog(1, 'I', Vcb, u"create $proxy File [STATUS_ACCESS_DENIED] IsPrivilegedAccess[%d]", 0);
      return Result(STATUS_ACCESS_DENIED);
    }
    if (!proxy && !stream) {
      if (NTSTATUS s = CheckCount(IrpContext, Vcb, false, kFile, Name, nullptr); !NT_SUCCESS(s)) return Result(s);
    }
    // A stream lies at its main file's depth, checked when the main file was made.
    if (!stream) {
      if (NTSTATUS s = CheckDepth(Vcb, Parent, kFile, Name, nullptr); !NT_SUCCESS(s)) {
        YmfsLog(1, 'E', Vcb, u"Function return Value is %08X", s);
        return Result(s);
      }
    }
    // A new file has no allocation: asking for some is refused before anything is built.
    if (AllocationSize > 0) {
      YmfsLog(1, 'E', Vcb, u"[STATUS_ACCESS_DENIED]");
      YmfsLog(1, 'E', Vcb, u"Function returns error.  Value is %08X", STATUS_ACCESS_DENIED);
      return Result(STATUS_ACCESS_DENIED);
    }
    const ULONG64 uniqueId =
        proxy ? kProxyUniqueId : stream ? MainFcb->UniqueID : YmfsGetNextFileUniqueID(IrpContext, Vcb);
    if (NTSTATUS s = BuildNode(c, Parent, Name, false, false, MainFcb, kFileTypeFile, uniqueId, jov::PoolTag("Mq02"));
        !NT_SUCCESS(s)) {
      return Result(s);
    }
    if (TemporaryFile) c.Node->FcbState |= FCB_STATE_TEMPORARY;
    if (stream) c.Node->MainFcb = MainFcb;
    YmfsSetFullFileNameInFcb(IrpContext, c.Node);
    Bind(c, UserFileOpen);
    FileObject->SectionObjectPointer = &c.Node->NonPaged->SectionObjectPointers;
    c.Node->FileAttributes = attributes | c.Node->FileAttributes | FILE_ATTRIBUTE_ARCHIVE;
    ApplyAttributes(c.Node, 0, stream);
    if (NTSTATUS s = PreventEjection(c); !NT_SUCCESS(s)) return Result(s);
    YmfsNotifyReportChange(IrpContext, Vcb, c.Node, FILE_NOTIFY_CHANGE_FILE_NAME, FILE_ACTION_ADDED);
    IoSetShareAccess(Desired(Access), ShareAccess, FileObject, &c.Node->ShareAccess);
    c.shareSet = true;
    Count(c);
    c.Ccb->CcbFlags |= CCB_FLAG_WRITE_ACCESS;
    if (DeleteOnClose) c.Ccb->CcbFlags |= CCB_FLAG_DELETE_ON_CLOSE;
    return Result(STATUS_SUCCESS, FILE_CREATED);
  }();
  return io;
}
