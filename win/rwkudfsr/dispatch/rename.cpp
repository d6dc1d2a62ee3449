// FileRenameInformation: a new name inside one directory, a move into another, or both, optionally
// replacing a closed file of the new name.
//
// The rename works on the control blocks alone (names, parent, child lists, name trees) and marks both
// directories for the metadata writer, which rewrites their identifiers at the next metadata flush.
// Validation changes nothing; applying changes the trees in a fixed order and is undone in full when it
// ends by an exception, after which a node caught between losing its old name and getting its new full
// path is marked bad. Every outcome goes to the driver log as a status report. The caller holds the Vcb
// and the node exclusively; the request always waits.
#include <algorithm>
#include <cstring>
#include <string>

#include "dispatch/file_information.h"
#include "drive/drive_medium.h"
#include "structures/name_tree.h"
#include "support/error_log.h"
#include "tracks/status_lines.h"

namespace {

constexpr ULONG kRenameCode = 0x8A000003;
constexpr ULONG kMaxDepth = 64;
constexpr USHORT kMaxNameBytes = 510;

struct RenameReports {
  PVCB vcb;
  PFCB node;
  bool move;
  std::u16string oldName, newName, oldParent, newParent;
  bool written = false;

  static std::u16string Shown(std::u16string text) {
    if (text.size() > 255) text.resize(255);
    return text;
  }
  // A refusal with its reason: the same-directory or the move form.
  void Refused(const char16_t* event, const char16_t* reason, NTSTATUS) {
    if (move) {
      RwkfsrUtilLog(vcb, '3',
                    u"%s %s File: %s UniqueID: %I64x Old Parent Directory: %s -> New Parent Directory: %s Error: "
                    u"0x%08X:%s",
                    u"Moving the file failed", reason, newName.c_str(), node->UniqueID, oldParent.c_str(),
                    newParent.c_str(), kRenameCode, u"");
    } else {
      RwkfsrUtilLog(vcb, '3', u"%s %s Old file: %s -> New file: %s UniqueID: %I64x Error: 0x%08X:%s", event, reason,
                    oldName.c_str(), newName.c_str(), node->UniqueID, kRenameCode, u"");
    }
    written = true;
  }
  void Failed() {
    if (move) {
      RwkfsrUtilLog(vcb, '3',
                    u"%s File: %s UniqueID: %I64x Old Parent Directory: %s -> New Parent Directory: %s Error: 0x%08X:%s",
                    u"Moving the file failed.", newName.c_str(), node->UniqueID, oldParent.c_str(), newParent.c_str(),
                    kRenameCode, u"");
    } else {
      RwkfsrUtilLogRenameError(vcb, '3', kRenameCode, u"", u"Changing the filename failed. ", oldName.c_str(),
                               newName.c_str(), node->UniqueID);
    }
    written = true;
  }
  void Done() {
    if (move) {
      RwkfsrUtilLog(vcb, '1', u"%s File: %s UniqueID: %I64x Old Parent Directory: %s -> New Parent Directory: %s ",
                    u"Moving the file finished.", newName.c_str(), node->UniqueID, oldParent.c_str(),
                    newParent.c_str());
    } else {
      RwkfsrUtilLogRename(vcb, '1', u"Changing the filename finished. ", oldName.c_str(), newName.c_str(),
                          node->UniqueID);
    }
    written = true;
  }
};

std::u16string Text(const UNICODE_STRING& s) {
  return s.Buffer ? std::u16string(s.Buffer, s.Length / sizeof(WCHAR)) : std::u16string();
}

UNICODE_STRING Counted(std::u16string& text) {
  return UNICODE_STRING{static_cast<USHORT>(text.size() * sizeof(WCHAR)),
                        static_cast<USHORT>(text.size() * sizeof(WCHAR)), text.data()};
}

// Marks a directory that loses or gains an entry so that its identifiers are rewritten.
void MarkDirectory(PIRP_CONTEXT IrpContext, PDCB Dcb) {
  Dcb->FcbState |= fileinfo::kDirEntriesDirty;
  Dcb->FcbState &= ~FCB_STATE_CHILD_DELETE_CLEAR;
  Dcb->FcbState |= FCB_STATE_CHILD_DELETE_SET;
  YmfsMarkCollateralFcbDirty_Real(IrpContext, Dcb);
  Dcb->FcbState |= fileinfo::kCollateral;
}

// Gives Fcb the name and inserts its long and short names into Parent's tree; FALSE when an insertion
// failed (names already inserted stay, the caller removes them).
bool NameInto(PIRP_CONTEXT IrpContext, PDCB Parent, PFCB Fcb, const char16_t* longFailure, const char16_t* shortFailure) {
  YmfsSetNameKey(&Fcb->LongName);
  YmfsSetNameKey(&Fcb->ShortName);
  if (!YmfsInsertNameLink(IrpContext, Parent, Fcb, TRUE, FALSE)) {
    YmfsLog(1, 'E', Fcb->Vcb, longFailure);
    return false;
  }
  if (!YmfsInsertNameLink(IrpContext, Parent, Fcb, FALSE, FALSE)) {
    YmfsLog(1, 'E', Fcb->Vcb, shortFailure);
    return false;
  }
  return true;
}

void ResetNames(PIRP_CONTEXT IrpContext, PFCB Fcb, std::u16string name) {
  UNICODE_STRING counted = Counted(name);
  YmfsResetNamesInFcb(IrpContext, Fcb, &counted, FALSE);
}

void MarkBad(PFCB Fcb) {
  if (Fcb->ExactCaseLongName.Buffer) {
    YmfsLog(1, 'I', Fcb->Vcb, u"Mark collided Node[%I64X](%d):%wZ", Fcb->UniqueID, Fcb->FcbCondition,
            &Fcb->ExactCaseLongName);
  } else {
    YmfsLog(1, 'I', Fcb->Vcb, u"Mark collided Node[%I64X](%d)", Fcb->UniqueID, Fcb->FcbCondition);
  }
  Fcb->FcbCondition = FcbBad;
}

bool InList(PDCB Parent, PFCB Fcb) {
  for (PLIST_ENTRY e = Parent->Specific.Dcb.ChildList.Flink; e != &Parent->Specific.Dcb.ChildList; e = e->Flink) {
    if (e == &Fcb->ParentDcbLinks) return true;
  }
  return false;
}

// A replaced node leaves the volume: gone at once when nothing references it, else delete pending with
// its sizes cleared until its last close.
void DisposeCollided(PIRP_CONTEXT IrpContext, PVCB Vcb, PFCB Collided) {
  const bool file = YmfsIsFile(Collided);
  const bool stream = YmfsIsStream(Collided);
  const auto lower = [](ULONG& count) {
    if (count) --count;
  };
  lower(file ? Vcb->FileCounts : Vcb->DirCounts);
  if (stream) lower(file ? Vcb->StreamFileCounts : Vcb->StreamDirCounts);
  if (file && (Collided->FcbState & FCB_STATE_PROXY_FILE)) lower(Vcb->UncountedFileCounts);
  MarkBad(Collided);
  if (Collided->OpenCount == 0) {
    if (file) YmfsTruncateFileAllocation(IrpContext, Collided, 0);
    PFCB doomed = Collided;
    YmfsClipFcb(IrpContext, &doomed, TRUE);
    YmfsDeleteFcb(IrpContext, &doomed, TRUE, TRUE);
    return;
  }
  YmfsLog(1, 'I', Vcb, u"SetRenameInfo::CollidedFcb OpenCount is not 0 Value is %d", Collided->OpenCount);
  const NTSTATUS status = RwkfsrStatusOf([&] {
    if (Collided->FcbState & FCB_STATE_DELETE_ON_CLOSE) return STATUS_SUCCESS;
    Collided->FcbState |= FCB_STATE_DELETE_ON_CLOSE | fileinfo::kFeDirty | fileinfo::kAllocationDirty;
    if (PDCB parent = Collided->ParentDcb) {
      const BOOLEAN held = YmfsAcquireExclusiveFcb(IrpContext, parent);
      parent->FcbState |= fileinfo::kDirEntriesDirty | FCB_STATE_CHILD_DELETE_SET;
      parent->FcbState &= ~FCB_STATE_CHILD_DELETE_CLEAR;
      if (held) ExReleaseResourceLite(parent->Header.Resource);
    }
    YmfsMarkCollateralFcbDirty_Real(IrpContext, Collided);
    ExAcquireResourceExclusiveLite(Collided->Header.PagingIoResource, TRUE);
    Collided->Header.FileSize.QuadPart = 0;
    Collided->Header.ValidDataLength.QuadPart = 0;
    Collided->ValidDataToDisk = 0;
    ExReleaseResourceLite(Collided->Header.PagingIoResource);
    if (file) YmfsTruncateFileAllocation(IrpContext, Collided, 0);
    PFCB clipped = Collided;
    YmfsClipFcb(IrpContext, &clipped, TRUE);
    return STATUS_SUCCESS;
  });
  if (!NT_SUCCESS(status)) YmfsLog(1, 'E', Vcb, u"SetRenameInfo::Exception occured Replace Collided Fcb.");
}

// The full paths of the node and of everything below it.
void RebuildFullNames(PIRP_CONTEXT IrpContext, PFCB Node) {
  YmfsSetFullFileNameInFcb(IrpContext, Node);
  if (YmfsIsDirectory(Node)) {
    for (PFCB below = YmfsGetNextFcbTopDown(IrpContext, Node, Node); below;
         below = YmfsGetNextFcbTopDown(IrpContext, below, Node)) {
      YmfsSetFullFileNameInFcb(IrpContext, below);
    }
  } else if ((Node->FcbState & FCB_STATE_HAS_STREAMS) && Node->StreamDcb) {
    YmfsSetFullFileNameInFcb(IrpContext, Node->StreamDcb);
  }
}

}  // namespace

NTSTATUS YmfsSetRenameInfo(PIRP_CONTEXT IrpContext, PIRP Irp, PVCB Vcb, PFCB Fcb, PCCB Ccb) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  const ULONG inputLength = stack->Parameters.SetFile.Length;
  auto input = static_cast<PUCHAR>(Irp->AssociatedIrp.SystemBuffer);
  constexpr ULONG kNameOffset = offsetof(FILE_RENAME_INFORMATION, FileName);

  // ---- The new name and the target directory ----
  std::u16string newName;
  PDCB target = Fcb->ParentDcb;
  if (PFILE_OBJECT targetObject = stack->Parameters.SetFile.FileObject) {
    PVCB targetVcb;
    PFCB targetDcb;
    PCCB targetCcb;
    if (YmfsDecodeFileObject(targetObject, &targetVcb, &targetDcb, &targetCcb) != UserDirectoryOpen ||
        targetVcb != Vcb) {
      return STATUS_INVALID_PARAMETER;
    }
    target = targetDcb;
    newName = Text(targetObject->FileName);
  } else {
    ULONG nameLength;
    std::memcpy(&nameLength, input + offsetof(FILE_RENAME_INFORMATION, FileNameLength), sizeof(nameLength));
    nameLength &= 0xFFFF;
    // The name must lie inside the caller's buffer and be whole characters.
    if (nameLength > inputLength - kNameOffset || (nameLength & 1)) return STATUS_INVALID_PARAMETER;
    newName.resize(nameLength / sizeof(WCHAR));
    std::memcpy(newName.data(), input + kNameOffset, nameLength);
    // A path needs the target directory the I/O manager opens; a bare name stays in the directory.
    if (newName.find(u'\\') != std::u16string::npos) return STATUS_INVALID_PARAMETER;
  }
  if (Fcb->Header.NodeTypeCode == YMFS_NTC_ROOT_DCB || newName.empty()) return STATUS_INVALID_PARAMETER;
  PDCB oldParent = Fcb->ParentDcb;
  const bool move = target != oldParent;
  const bool directory = YmfsIsDirectory(Fcb);
  RenameReports reports{Vcb, Fcb, move, {}, RenameReports::Shown(newName), {}, {}};
  if (oldParent) reports.oldParent = RenameReports::Shown(Text(oldParent->ExactCaseLongName));
  reports.newParent = RenameReports::Shown(Text(target->ExactCaseLongName));

  // A directory moves into itself or below itself only through its own subtree: refused.
  if (move && directory) {
    for (PFCB up = target; up; up = up->ParentDcb == up ? nullptr : up->ParentDcb) {
      if (up == Fcb) return STATUS_INVALID_PARAMETER;
    }
  }

  bool applying = false, markBadWindow = false;
  jov::TerminationHandler exceptionReport([&](bool abnormal) {
    if (abnormal && !applying && !reports.written) reports.Failed();
  });

  // ---- Open files below a directory ----
  if (directory) {
    for (PFCB below = YmfsGetNextFcbBottomUp(IrpContext, nullptr, Fcb); below;
         below = YmfsGetNextFcbBottomUp(IrpContext, below, Fcb)) {
      if (below == Fcb || below->UncleanCount == 0) continue;
      RwkfsrUtilLog(Vcb, '3', u"%s %s Old file: %s -> New file: %s UniqueID: %I64x Error: 0x%08X:%s",
                    u"Changing the folder name failed", u"because the folder contains any files opened by another program.",
                    RenameReports::Shown(Text(Fcb->ExactCaseLongName)).c_str(), reports.newName.c_str(), Fcb->UniqueID,
                    kRenameCode, u"");
      reports.written = true;
      return STATUS_ACCESS_DENIED;
    }
    YmfsPurgeReferencedFileObjects(IrpContext, Fcb, TRUE);
  }

  // ---- The old name, reserved names, upcased forms ----
  if (YmfsIsFile(Fcb)) {
    reports.oldName = RenameReports::Shown(Text(Fcb->ExactCaseLongName));
  } else {
    UNICODE_STRING remaining = stack->FileObject->FileName, first{};
    while (remaining.Length) FsRtlDissectName(remaining, &first, &remaining);
    if (first.Buffer) {
      reports.oldName = RenameReports::Shown(Text(first));
    } else {
      YmfsLog(1, 'E', Vcb, u"FinalName err");
    }
  }
  if (target->Header.NodeTypeCode == YMFS_NTC_ROOT_DCB && (newName == u"$" || newName == u"$$")) {
    reports.Failed();
    return STATUS_OBJECT_NAME_INVALID;
  }
  UNICODE_STRING given = Counted(newName);
  WCHAR upNewBuffer[kMaxNameBytes / sizeof(WCHAR)];
  WCHAR upOldBuffer[kMaxNameBytes / sizeof(WCHAR)];
  UNICODE_STRING upNew{0, kMaxNameBytes, upNewBuffer}, upOld{0, kMaxNameBytes, upOldBuffer};
  if (NTSTATUS status = RtlUpcaseUnicodeString(&upNew, &given, FALSE); !NT_SUCCESS(status)) return status;
  std::u16string oldStored = Text(Fcb->ExactCaseLongName);
  UNICODE_STRING oldCounted = Counted(oldStored);
  if (NTSTATUS status = RtlUpcaseUnicodeString(&upOld, &oldCounted, FALSE); !NT_SUCCESS(status)) return status;

  // ---- Depth of a move ----
  if (move) {
    ULONG depth = directory ? YmfsGetSubtreeDepth(IrpContext, Vcb, Fcb) : 1;
    for (PFCB up = target; up; up = (up->ParentDcb == up ? nullptr : up->ParentDcb)) {
      ++depth;
      if (up->Header.NodeTypeCode == YMFS_NTC_ROOT_DCB) break;
    }
    if (depth > kMaxDepth) {
      reports.Refused(nullptr, u"because the depth of folder hierarchy exceeds the limit.", STATUS_DISK_FULL);
      return STATUS_DISK_FULL;
    }
  }

  // ---- The same name, a change of case only ----
  bool caseOnly = false;
  if (!move) {
    if (FsRtlAreNamesEqual(&given, &oldCounted, FALSE, nullptr)) {
      reports.Done();
      return STATUS_SUCCESS;
    }
    caseOnly = RtlEqualUnicodeString(&upNew, &upOld, FALSE);
  }

  switch (YmfsIsFileNameAvailable(IrpContext, &given, target, FALSE, 0)) {
    case 0:
      break;
    case 1:
      reports.Refused(u"Changing the filename failed", u"because the length of file names are over the limitation.",
                      STATUS_OBJECT_NAME_INVALID);
      return STATUS_OBJECT_NAME_INVALID;
    case 3:
      reports.Refused(u"Changing the filename failed", u"because the name violate the naming rules.",
                      STATUS_OBJECT_NAME_INVALID);
      return STATUS_OBJECT_NAME_INVALID;
    default:
      reports.Failed();
      return STATUS_OBJECT_NAME_INVALID;
  }

  // ---- An entry of the new name ----
  PFCB collided = nullptr;
  if (!caseOnly) {
    collided = YmfsFindFcb(IrpContext, target, &target->Specific.Dcb.NameTreeRoot, &upNew, nullptr);
    if (collided == Fcb) collided = nullptr;
  }
  if (collided) {
    if (!stack->Parameters.SetFile.ReplaceIfExists ||
        (collided->FileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) || YmfsIsDirectory(collided)) {
      return STATUS_OBJECT_NAME_COLLISION;
    }
    if (collided->UncleanCount != 0 ||
        !MmFlushImageSection(&collided->NonPaged->SectionObjectPointers, MmFlushForDelete)) {
      return STATUS_ACCESS_DENIED;
    }
  }

  // ---- Applying ----
  applying = true;
  std::u16string collidedName = collided ? Text(collided->ExactCaseLongName) : std::u16string();
  bool unlinked = false, namesRemoved = false, namesReset = false, namesInserted = false, linked = false;
  bool collidedUnlinked = false, collidedDisposed = false;
  jov::TerminationHandler undo([&](bool abnormal) {
    if (!abnormal) return;
    YmfsLog(2, 'D', Vcb, u"Detect AbnormalTermination");
    if (!reports.written) reports.Failed();
    // Newest first: out of the target again, the old name and parent back, into the old list again.
    auto raw = [&] { YmfsMarkVolumeRaw(IrpContext, Vcb, RWKFS_MOUNT_STATUS_RAW, FALSE); };
    if (namesInserted) YmfsRemoveNames(IrpContext, Fcb);
    if (linked) RemoveEntryList(&Fcb->ParentDcbLinks);
    if (collidedUnlinked && !collidedDisposed) {
      const NTSTATUS status = RwkfsrStatusOf([&] {
        ResetNames(IrpContext, collided, collidedName);
        if (!NameInto(IrpContext, target, collided, u"SetRenameInfo::Insert Name Error.",
                      u"SetRenameInfo::Insert Name Error.")) {
          raw();
        }
        return STATUS_SUCCESS;
      });
      if (!NT_SUCCESS(status)) raw();
      if (!NT_SUCCESS(InsertListOrderByUniqueId(target, collided))) {
        YmfsLog(1, 'E', Vcb, u"Failed to insert Collided Fcb to Parent Dcb Que with Status %08X, ParentDcb %p, Fcb %p ",
                STATUS_FILE_CORRUPT_ERROR, target, collided);
        raw();
      }
      collided->FcbCondition = FcbGood;
    }
    if (namesReset) {
      Fcb->ParentDcb = oldParent;
      if (!NT_SUCCESS(RwkfsrStatusOf([&] {
            ResetNames(IrpContext, Fcb, oldStored);
            YmfsSetNameKey(&Fcb->LongName);
            YmfsSetNameKey(&Fcb->ShortName);
            return STATUS_SUCCESS;
          }))) {
        raw();
      }
    }
    if (namesRemoved && !(Fcb->FcbState & FCB_STATE_NAMES_IN_TREE)) {
      if (!NameInto(IrpContext, oldParent, Fcb, u"SetRenameInfo::Insert Name error.", u"SetRenameInfo::Insert Name Error.")) {
        raw();
      }
    }
    if (unlinked && !InList(oldParent, Fcb) && !NT_SUCCESS(InsertListOrderByUniqueId(oldParent, Fcb))) {
      YmfsLog(1, 'E', Vcb, u"Failed to insert Fcb to Old Dcb Que with Status %08X, ParentDcb %p, Fcb %p ",
              STATUS_FILE_CORRUPT_ERROR, oldParent, Fcb);
      raw();
    }
    if (markBadWindow) MarkBad(Fcb);
  });

  const ULONG nameFilter = directory ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME;
  YmfsNotifyReportChange(IrpContext, Vcb, Fcb, nameFilter, move ? FILE_ACTION_REMOVED : FILE_ACTION_RENAMED_OLD_NAME);
  YmfsTunnelFcbOrDcb(Fcb, Ccb);
  markBadWindow = true;
  MarkDirectory(IrpContext, target);
  if (move) MarkDirectory(IrpContext, oldParent);
  if (directory) Fcb->FcbState |= fileinfo::kDirEntriesDirty | fileinfo::kFeDirty;
  if (move) {
    RemoveEntryList(&Fcb->ParentDcbLinks);
    InitializeListHead(&Fcb->ParentDcbLinks);
    unlinked = true;
  }
  if (!caseOnly) {
    YmfsRemoveNames(IrpContext, Fcb);
    namesRemoved = true;
  }
  namesReset = true;
  ResetNames(IrpContext, Fcb, newName);
  Fcb->ParentDcb = target;
  if (collided) {
    RemoveEntryList(&collided->ParentDcbLinks);
    InitializeListHead(&collided->ParentDcbLinks);
    YmfsRemoveNames(IrpContext, collided);
    collidedUnlinked = true;
  }
  if (!caseOnly) {
    namesInserted = true;  // what went in comes out again on a failure
    if (!NameInto(IrpContext, target, Fcb, u"Insert LongName into splay tree failed",
                  u"Insert ShortName into splay tree failed")) {
      YmfsRaiseStatus(IrpContext, STATUS_FILE_CORRUPT_ERROR);
    }
  } else {
    YmfsSetNameKey(&Fcb->LongName);
    YmfsSetNameKey(&Fcb->ShortName);
  }
  if (move) {
    const NTSTATUS status = InsertListOrderByUniqueId(target, Fcb);
    if (!NT_SUCCESS(status)) {
      YmfsLog(1, 'E', Vcb, u"Failed to insert Fcb to Dcb Que with Status %08X, ParentDcb %p, Fcb %p", status, target, Fcb);
      YmfsRaiseStatus(IrpContext, STATUS_FILE_CORRUPT_ERROR);
    }
    linked = true;
  }
  if (collided) {
    collidedDisposed = true;
    DisposeCollided(IrpContext, Vcb, collided);
  }
  RebuildFullNames(IrpContext, Fcb);
  markBadWindow = false;
  if (YmfsIsFile(Fcb)) {
    stack->FileObject->Flags |= FO_FILE_MODIFIED;
    if (Ccb) Ccb->CcbFlags |= fileinfo::kCcbFixedLastWrite;
  }
  if (collided) {
    YmfsNotifyReportChange(IrpContext, Vcb, Fcb, 0xFC, FILE_ACTION_MODIFIED);
  } else {
    YmfsNotifyReportChange(IrpContext, Vcb, Fcb, nameFilter, move ? FILE_ACTION_ADDED : FILE_ACTION_RENAMED_NEW_NAME);
  }
  reports.Done();
  return STATUS_SUCCESS;
}
