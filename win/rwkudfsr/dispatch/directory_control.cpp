// IRP_MJ_DIRECTORY_CONTROL: listings from the in-memory children of a directory, and change
// notification requests.
//
// A listing resumes after the last child it returned: straight from that child while no child joined
// or left the directory since, else found again by unique ID in the child list (kept in ascending
// unique-ID order; the names of one file, which share its ID, by the name returned last), so that
// children removed or added between two queries neither repeat nor skip an entry. Outside the root the
// directory itself (".") and its parent ("..") come first. A single entry asked from the start for a
// name without wildcards is looked up in the directory's name tree and returned at its own position.
//
// The module also tunnels the names that leave a directory (cleanup's deletions, renames) into the
// volume's tunnel cache; nothing on this volume reads them back.
#include <algorithm>
#include <cstring>

#include "dispatch/dispatch.h"
#include "dispatch/file_information.h"
#include "drive/non_cached_io.h"
#include "structures/name_tree.h"
#include "support/driver_pool.h"
#include "support/error_log.h"
#include "support/klist.h"

namespace {

constexpr ULONG kQueryTemplateTag = jov::PoolTag("MqQT");

// Names on the volume are at most 255 characters: one buffer of that size serves every later name.
constexpr USHORT kResumeNameBytes = 255 * sizeof(WCHAR);
constexpr ULONG kResumeNameTag = jov::PoolTag("MqRN");

void KeepResumeName(PCCB Ccb, const UNICODE_STRING& Name) {
  if (!Ccb->ResumeName.Buffer) {
    auto buffer = static_cast<PWCH>(YmfsRtlAllocatePoolWithTag(YMFS_POOL_PAGED, kResumeNameBytes, kResumeNameTag));
    Ccb->ResumeName = UNICODE_STRING{0, kResumeNameBytes, buffer};
  }
  Ccb->ResumeName.Length = std::min(Name.Length, kResumeNameBytes);
  std::memcpy(Ccb->ResumeName.Buffer, Name.Buffer, Ccb->ResumeName.Length);
}

ULONG FixedPart(FILE_INFORMATION_CLASS Class) {
  switch (Class) {
    case FileDirectoryInformation:
      return 64;
    case FileFullDirectoryInformation:
      return 68;
    case FileBothDirectoryInformation:
      return 94;
    case FileNamesInformation:
      return 12;
    case static_cast<FILE_INFORMATION_CLASS>(37):
      return 104;
    case static_cast<FILE_INFORMATION_CLASS>(38):
      return 80;
    default:
      return 0;
  }
}

template <typename T>
void Put(PUCHAR At, ULONG Offset, T Value) {
  std::memcpy(At + Offset, &Value, sizeof(T));
}

// The fixed part of one entry; Node is the child, or the directory / its parent for "." and "..".
void FillEntry(PUCHAR At, FILE_INFORMATION_CLASS Class, PFCB Node, ULONG Index, const UNICODE_STRING& Name,
               const UNICODE_STRING* ShortName) {
  const ULONG fixed = FixedPart(Class);
  RtlZeroMemory(At, fixed);
  if (Class == FileNamesInformation) {
    Put<ULONG>(At, 4, Node->FeRsn);
    Put<ULONG>(At, 8, Name.Length);
    return;
  }
  Put<ULONG>(At, 4, Index);
  Put<LONGLONG>(At, 8, Node->CreationTime.QuadPart);
  Put<LONGLONG>(At, 16, Node->LastAccessTime.QuadPart);
  Put<LONGLONG>(At, 24, Node->LastWriteTime.QuadPart);
  Put<LONGLONG>(At, 32, Node->LastWriteTime.QuadPart);
  if (YmfsIsFile(Node)) {
    Put<LONGLONG>(At, 40, Node->Header.FileSize.QuadPart);
    Put<LONGLONG>(At, 48, Node->Header.AllocationSize.QuadPart);
  }
  Put<ULONG>(At, 56, Node->FileAttributes ? Node->FileAttributes : FILE_ATTRIBUTE_NORMAL);
  Put<ULONG>(At, 60, Name.Length);
  if ((Class == FileBothDirectoryInformation || Class == 37) && ShortName && ShortName->Buffer) {
    const USHORT bytes = std::min<USHORT>(ShortName->Length, 24);
    At[68] = static_cast<UCHAR>(bytes);
    std::memcpy(At + 70, ShortName->Buffer, bytes);
  }
  if (Class == 37) Put<ULONG64>(At, 96, Node->UniqueID);
  if (Class == 38) Put<ULONG64>(At, 72, Node->UniqueID);
}

bool Visible(PVCB Vcb, PFCB Node) {
  if ((Node->FcbState & FCB_STATE_PROXY_FILE) && !fileinfo::PrivilegedCaller(Vcb)) return false;
  if (Node->FcbCondition != FcbGood && Node->FcbCondition != FcbNeedsToBeVerified) {
    if (Node->ExactCaseLongName.Buffer) {
      YmfsLog(1, 'W', Vcb, u"Skip orphan Node[%llX](%d):%wZ", Node->UniqueID, Node->FcbCondition,
              &Node->ExactCaseLongName);
    } else {
      YmfsLog(1, 'W', Vcb, u"Skip orphan Node[%llX](%d)", Node->UniqueID, Node->FcbCondition);
    }
    return false;
  }
  if ((Node->FcbState & FCB_STATE_DELETE_ON_CLOSE) && Node->UncleanCount == 0) return false;
  return !YmfsIsStream(Node);
}

NTSTATUS QueryDirectory(PIRP_CONTEXT IrpContext, PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  PVCB vcb;
  PFCB dcb;
  PCCB ccb;
  const TYPE_OF_OPEN type = YmfsDecodeFileObject(stack->FileObject, &vcb, &dcb, &ccb);
  PUNICODE_STRING fileName = stack->Parameters.QueryDirectory.FileName;
  if (type != UserDirectoryOpen || (fileName && (fileName->Length & 1))) {
    YmfsLog(1, 'E', vcb, u"Function returns error.  Value is %08X", STATUS_INVALID_PARAMETER);
    return STATUS_INVALID_PARAMETER;
  }
  const FILE_INFORMATION_CLASS infoClass = stack->Parameters.QueryDirectory.FileInformationClass;
  const ULONG fixed = FixedPart(infoClass);
  if (!fixed) return STATUS_INVALID_INFO_CLASS;
  const ULONG length = stack->Parameters.QueryDirectory.Length;
  // Every entry written needs its fixed part: a smaller buffer cannot hold one.
  if (length < fixed) return STATUS_INFO_LENGTH_MISMATCH;
  Irp->IoStatus.Information = 0;

  const bool wait = IrpContext->IrpContextFlags & IRP_CONTEXT_FLAG_WAIT;
  bool firstQuery = !ccb->UnicodeQueryTemplate.Buffer && !(ccb->CcbFlags & CCB_FLAG_MATCH_ALL);
  // A first query holds the folder exclusively only until the handle's template is set.
  const bool exclusive = firstQuery;
  if (firstQuery ? !YmfsAcquireExclusiveFcb(IrpContext, dcb) : !YmfsAcquireSharedFcb(IrpContext, dcb)) {
    return YmfsFsdPostRequest(IrpContext, Irp);
  }
  (void)wait;
  jov::TerminationHandler release([&] { ExReleaseResourceLite(dcb->Header.Resource); });
  auto out = static_cast<PUCHAR>(YmfsMapUserBuffer(IrpContext, Irp));
  YmfsVerifyFcb_Real(IrpContext, dcb);

  const bool restart = stack->Flags & SL_RESTART_SCAN;
  const bool single = stack->Flags & SL_RETURN_SINGLE_ENTRY;
  if (firstQuery && (ccb->UnicodeQueryTemplate.Buffer || (ccb->CcbFlags & CCB_FLAG_MATCH_ALL))) firstQuery = false;
  if (firstQuery) {
    static const WCHAR kDosAll[] = {u'>', u'>', u'>', u'>', u'>', u'>', u'>', u'>', u'.', u'>', u'>', u'>'};
    const bool all = !fileName || !fileName->Buffer || fileName->Length == 0 ||
                     (fileName->Length == 2 && fileName->Buffer[0] == u'*') ||
                     (fileName->Length == sizeof(kDosAll) && !std::memcmp(fileName->Buffer, kDosAll, sizeof(kDosAll)));
    if (all) {
      ccb->QueryHasWildcards = TRUE;
      ccb->CcbFlags |= CCB_FLAG_MATCH_ALL;
    } else {
      ccb->QueryHasWildcards = FsRtlDoesNameContainWildCards(fileName);
      auto buffer = static_cast<PWCH>(YmfsRtlAllocatePoolWithTag(YMFS_POOL_PAGED, fileName->Length, kQueryTemplateTag));
      ccb->UnicodeQueryTemplate = UNICODE_STRING{0, fileName->Length, buffer};
      RtlUpcaseUnicodeString(&ccb->UnicodeQueryTemplate, fileName, FALSE);
      ccb->CcbFlags |= CCB_FLAG_QUERY_TEMPLATE_ALLOCATED;
    }
  }
  if (exclusive) ExConvertExclusiveToSharedLite(dcb->Header.Resource);

  const bool root = dcb->Header.NodeTypeCode == YMFS_NTC_ROOT_DCB;
  // Where to start: a position (dots, then children by position for an explicit index) or the child
  // after the last one returned.
  ULONG index;
  bool afterResume = false;
  if (stack->Flags & SL_INDEX_SPECIFIED) {
    index = stack->Parameters.QueryDirectory.FileIndex + 1;
  } else if (restart) {
    index = 0;
  } else {
    index = ccb->CurrentFileIndex;
    afterResume = ccb->ResumeValid;
  }
  const ULONG dots = root ? 0 : 2;

  // One entry from the start for a name: the child the template names, found in the name tree.
  PFCB named = nullptr;
  if (single && restart && ccb->UnicodeQueryTemplate.Buffer && !ccb->QueryHasWildcards) {
    named = YmfsFindFcb(IrpContext, dcb, &dcb->Specific.Dcb.NameTreeRoot, &ccb->UnicodeQueryTemplate, nullptr);
  }

  KList children(&dcb->Specific.Dcb.ChildList, offsetof(FCB, ParentDcbLinks), TRUE);
  PFCB node = nullptr;
  if (afterResume && ccb->ResumeNode && ccb->ResumeChanges == dcb->Specific.Dcb.ChildListChanges) {
    // No child joined or left since: the walk goes on from the last child returned.
    node = static_cast<PFCB>(children.GetNext(ccb->ResumeNode));
    index = ccb->ResumeIndex + 1;
  } else if (afterResume) {
    index = dots;
    node = static_cast<PFCB>(children.GetHead());
    while (node && node->UniqueID < ccb->ResumeUniqueId) {
      node = static_cast<PFCB>(children.GetNext(node));
      ++index;
    }
    // Names of one file share its ID: the walk goes on after the name returned last. When that name
    // went, the run is listed from its start (a name may come twice, none is lost).
    ULONG runIndex = index;
    for (PFCB run = node; run && run->UniqueID == ccb->ResumeUniqueId; run = static_cast<PFCB>(children.GetNext(run))) {
      ++runIndex;
      if (RtlEqualUnicodeString(&run->ExactCaseLongName, &ccb->ResumeName, FALSE)) {
        node = static_cast<PFCB>(children.GetNext(run));
        index = runIndex;
        break;
      }
    }
  } else {
    // From a dot the walk goes on with the first child.
    node = static_cast<PFCB>(children.GetAt(static_cast<LONG>(index >= dots ? index - dots : 0)));
  }
  if (named) {
    // The scan starts at the named child, with its own position as its index.
    ULONG position = dots;
    PFCB child = static_cast<PFCB>(children.GetHead());
    while (child && child != named) {
      child = static_cast<PFCB>(children.GetNext(child));
      ++position;
    }
    if (child) {
      node = child;
      index = position;
    }
  }

  NTSTATUS status = STATUS_SUCCESS;
  ULONG offset = 0, previous = 0, written = 0;
  bool stoppedAtNode = false;
  ULONG nextIndex;
  PFCB lastReturned = nullptr;
  ULONG lastIndex = 0;
  static const WCHAR kDot[] = u"..";
  for (;;) {
    PFCB entry;
    UNICODE_STRING name, shortName{};
    if (index < dots) {
      entry = index == 0 ? dcb : (dcb->ParentDcb ? dcb->ParentDcb : dcb);
      name = UNICODE_STRING{static_cast<USHORT>((index + 1) * sizeof(WCHAR)), static_cast<USHORT>((index + 1) * sizeof(WCHAR)),
                            const_cast<PWCH>(kDot)};
      shortName = name;
    } else {
      if (!node) break;
      entry = node;
      if (!Visible(vcb, entry)) {
        node = static_cast<PFCB>(children.GetNext(node));
        ++index;
        continue;
      }
      name = entry->ExactCaseLongName;
      shortName = entry->ShortName.Unicode;
    }
    if (single && written) {
      stoppedAtNode = true;
      break;
    }
    bool match = ccb->CcbFlags & CCB_FLAG_MATCH_ALL;
    if (!match) {
      match = FsRtlIsNameInExpression(&ccb->UnicodeQueryTemplate, &name, TRUE, nullptr) ||
              (shortName.Buffer && shortName.Length &&
               FsRtlIsNameInExpression(&ccb->UnicodeQueryTemplate, &shortName, TRUE, nullptr));
    }
    if (match) {
      if (index >= dots) YmfsVerifyFcb_Real(IrpContext, entry);
      if (written && (offset + fixed + name.Length > length || offset > length)) {
        stoppedAtNode = true;
        break;
      }
      const ULONG room = length - offset - fixed;
      const ULONG copied = std::min<ULONG>(name.Length, room);
      FillEntry(out + offset, infoClass, entry, index, name, &shortName);
      std::memcpy(out + offset + fixed, name.Buffer, copied);
      if (written) Put<ULONG>(out + previous, 0, offset - previous);
      Irp->IoStatus.Information = ((Irp->IoStatus.Information + 7) & ~ULONG_PTR{7}) + fixed + copied;
      ++written;
      previous = offset;
      if (copied < name.Length) {
        // The entry is returned again, whole, by the next query.
        status = STATUS_BUFFER_OVERFLOW;
        stoppedAtNode = true;
        break;
      }
      offset = (offset + fixed + copied + 7) & ~7u;
      if (index >= dots) {
        lastReturned = entry;
        lastIndex = index;
      }
    }
    if (index >= dots) node = static_cast<PFCB>(children.GetNext(node));
    ++index;
  }
  nextIndex = index;
  if (!written) return firstQuery ? STATUS_NO_SUCH_FILE : STATUS_NO_MORE_FILES;
  (void)stoppedAtNode;
  // The next query starts at the next dot, or after the last child returned.
  ccb->CurrentFileIndex = std::min(nextIndex, dots);
  if (lastReturned) {
    ccb->ResumeValid = TRUE;
    ccb->ResumeUniqueId = lastReturned->UniqueID;
    ccb->ResumeNode = lastReturned;
    ccb->ResumeIndex = lastIndex;
    ccb->ResumeChanges = dcb->Specific.Dcb.ChildListChanges;
    KeepResumeName(ccb, lastReturned->ExactCaseLongName);
  } else if (restart || (stack->Flags & SL_INDEX_SPECIFIED)) {
    ccb->ResumeValid = FALSE;
    ccb->ResumeNode = nullptr;
  }
  return status;
}

NTSTATUS NotifyChangeDirectory(PIRP_CONTEXT IrpContext, PIRP Irp) {
  IrpContext->IrpContextFlags |= IRP_CONTEXT_FLAG_WAIT;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  PVCB vcb;
  PFCB dcb;
  PCCB ccb;
  const TYPE_OF_OPEN type = YmfsDecodeFileObject(stack->FileObject, &vcb, &dcb, &ccb);
  if (type != UserDirectoryOpen || !vcb || !dcb) return STATUS_INVALID_PARAMETER;
  YmfsAcquireExclusiveFcb(IrpContext, dcb);
  jov::TerminationHandler release([&] { ExReleaseResourceLite(dcb->Header.Resource); });
  YmfsVerifyFcb_Real(IrpContext, dcb);
  if (!dcb->FullFileName.Buffer) YmfsSetFullFileNameInFcb(IrpContext, dcb);
  if (dcb->FcbState & FCB_STATE_DELETE_ON_CLOSE) {
    YmfsLog(1, 'E', vcb, u"Exception occured with status %08X", STATUS_DELETE_PENDING);
    YmfsRaiseStatus(IrpContext, STATUS_DELETE_PENDING);
  }
  FsRtlNotifyFullChangeDirectory(vcb->NotifySync, &vcb->DirNotifyList, ccb, &dcb->FullFileName,
                                 (stack->Flags & SL_WATCH_TREE) != 0, FALSE,
                                 stack->Parameters.NotifyDirectory.CompletionFilter, Irp, nullptr, nullptr);
  return STATUS_PENDING;
}

}  // namespace

void YmfsTunnelFcbOrDcb(PFCB FcbOrDcb, PCCB Ccb) {
  PVCB vcb = FcbOrDcb->Vcb;
  if (YmfsIsDirectory(FcbOrDcb)) {
    FsRtlDeleteKeyFromTunnelCache(&vcb->TunnelCache, FcbOrDcb->UniqueID);
    return;
  }
  if (!FcbOrDcb->ParentDcb) return;
  // The short name as the file's flags show it: its base and its extension each in lower case.
  WCHAR buffer[12] = {};
  const UNICODE_STRING& stored = FcbOrDcb->ShortName.Unicode;
  const USHORT length = stored.Buffer ? std::min<USHORT>(stored.Length, sizeof(buffer)) : 0;
  if (length) std::memcpy(buffer, stored.Buffer, length);
  UNICODE_STRING shortName{length, sizeof(buffer), buffer};
  const USHORT count = length / sizeof(WCHAR);
  USHORT dot = 0;
  while (dot < count && buffer[dot] != u'.') ++dot;
  if (FcbOrDcb->FcbState & FCB_STATE_SHORT_BASE_LOWER) {
    UNICODE_STRING base{static_cast<USHORT>(dot * sizeof(WCHAR)), static_cast<USHORT>(dot * sizeof(WCHAR)), buffer};
    RtlDowncaseUnicodeString(&base, &base, FALSE);
  }
  if ((FcbOrDcb->FcbState & FCB_STATE_SHORT_EXT_LOWER) && dot + 1 < count) {
    const USHORT bytes = static_cast<USHORT>((count - dot - 1) * sizeof(WCHAR));
    UNICODE_STRING extension{bytes, bytes, buffer + dot + 1};
    RtlDowncaseUnicodeString(&extension, &extension, FALSE);
  }
  const BOOLEAN byShortName = Ccb && (Ccb->CcbFlags & CCB_FLAG_OPENED_BY_SHORT_NAME);
  LARGE_INTEGER creation = FcbOrDcb->CreationTime;
  FsRtlAddToTunnelCache(&vcb->TunnelCache, FcbOrDcb->ParentDcb->UniqueID, &shortName, &FcbOrDcb->ExactCaseLongName,
                        byShortName, sizeof(creation), &creation);
}

NTSTATUS YmfsFsdDirectoryControl(PDEVICE_OBJECT, PIRP Irp) {
  return YmfsRunRequest(Irp, IoIsOperationSynchronous(Irp),
                        [&](PIRP_CONTEXT irpContext) { return YmfsCommonDirectoryControl(irpContext, Irp); });
}

NTSTATUS YmfsCommonDirectoryControl(PIRP_CONTEXT IrpContext, PIRP Irp) {
  if (IrpContext->MinorFunction == IRP_MN_NOTIFY_CHANGE_DIRECTORY) {
    NTSTATUS status = NotifyChangeDirectory(IrpContext, Irp);
    if (status == STATUS_PENDING) {
      YmfsDeleteIrpContext(IrpContext);
    } else {
      YmfsCompleteRequest(IrpContext, Irp, status);
    }
    return status;
  }
  PVCB vcb = IrpContext->Vcb;
  if (!YmfsAcquireSharedVcb(IrpContext, vcb)) return YmfsFsdPostRequest(IrpContext, Irp);
  NTSTATUS status;
  {
    jov::TerminationHandler release([&] { ExReleaseResourceLite(&vcb->VcbResource); });
    status = IrpContext->MinorFunction == IRP_MN_QUERY_DIRECTORY ? QueryDirectory(IrpContext, Irp)
                                                                 : STATUS_INVALID_DEVICE_REQUEST;
  }
  if (status != STATUS_PENDING) YmfsCompleteRequest(IrpContext, Irp, status);
  return status;
}
