// Name trees and the names of an FCB.
//
// Lookups, insertions and removals run under the parent's NameTreeMutex; a kernel mutex, so that an
// insertion that meets the stale names of a bad child can remove them while it holds the mutex. Every
// hit is splayed towards the root, so names used again soon are found after few comparisons.
//
// An FCB's names: ExactCaseLongName (shown to callers), UntranslatedName (the recorded name, kept only
// when the translation changed it), LongName.Unicode (the upper-case long name) and ShortName.Unicode
// (the upper-case 8.3 name, in the FCB's ShortNameBuffer). Buffers come from paged pool, "MqFB".
#include "structures/name_tree.h"

#include <algorithm>
#include <cstring>

#include "support/driver_pool.h"
#include "support/error_log.h"
#include "structures/osta_unicode.h"
#include "structures/short_name.h"
#include "structures/ymfs_procs.h"

namespace {

constexpr ULONG kNameTag = jov::PoolTag("MqFB");
constexpr NTSTATUS kNameFailure = static_cast<NTSTATUS>(0xC0000001);
constexpr ULONG kMaxNameChars = 255;
constexpr USHORT kMaxShortNameChars = 12;
constexpr ULONG kShortNameBufferChars = 16;
constexpr USHORT kCounterPosition = 3;  // the counter replaces characters 4 to 6
constexpr USHORT kCounterChars = 3;
constexpr ULONG kFidFixedBytes = 38;
constexpr ULONG kProcessNameBytes = 62;
constexpr ULONG_PTR kSystemProcessId = 4;

PNAME_LINK LinkOf(PRTL_SPLAY_LINKS links) { return CONTAINING_RECORD(links, NAME_LINK, Links); }

// < 0 when a sorts before b.
LONG CompareNames(const NAME_LINK& a, const NAME_LINK& b) {
  if (a.Key1 != b.Key1) return a.Key1 < b.Key1 ? -1 : 1;
  if (a.Key2 != b.Key2) return a.Key2 < b.Key2 ? -1 : 1;
  return RtlCompareUnicodeString(&a.Unicode, &b.Unicode, FALSE);
}

bool IsDirectory(PFCB Fcb) { return Fcb && YmfsIsDirectory(Fcb); }

class TreeLock {
 public:
  explicit TreeLock(PDCB Parent) : mutex_(&Parent->NonPaged->NameTreeMutex) {
    KeWaitForSingleObject(mutex_, Executive, KernelMode, FALSE, nullptr);
  }
  ~TreeLock() { KeReleaseMutex(mutex_, FALSE); }
  TreeLock(const TreeLock&) = delete;
  TreeLock& operator=(const TreeLock&) = delete;

 private:
  PRKMUTEX mutex_;
};

void FreeName(UNICODE_STRING& name) {
  if (name.Buffer) MyFreePoolWithTag(name.Buffer, kNameTag);
  name = UNICODE_STRING{};
}

// A pool copy of count characters, terminated.
UNICODE_STRING CopyName(const WCHAR* characters, ULONG count) {
  UNICODE_STRING copy{};
  copy.Buffer = static_cast<PWSTR>(YmfsRtlAllocatePoolWithTag(YMFS_POOL_PAGED, (count + 1) * sizeof(WCHAR), kNameTag));
  std::memcpy(copy.Buffer, characters, count * sizeof(WCHAR));
  copy.Buffer[count] = 0;
  copy.Length = static_cast<USHORT>(count * sizeof(WCHAR));
  copy.MaximumLength = static_cast<USHORT>(copy.Length + sizeof(WCHAR));
  return copy;
}

[[noreturn]] void RaiseNameFailure(PIRP_CONTEXT IrpContext, PFCB Fcb, NTSTATUS status, NTSTATUS raised) {
  YmfsLog(1, 'E', Fcb->Vcb, u"Exception occured with status %08X", status);
  YmfsRaiseStatus(IrpContext, raised);
}

// The short name and the upper-case long name from ExactCaseLongName; with setKeys also their keys.
void BuildShortAndLongNames(PIRP_CONTEXT IrpContext, PFCB Fcb, bool setKeys) {
  WCHAR shortName[UDF_TRANSLATED_NAME_BUFFER_CHARS] = {};
  USHORT length = UDFMakeShortName(shortName, Fcb->ExactCaseLongName.Buffer, Fcb->ExactCaseLongName.Length / sizeof(WCHAR));
  if (length == 0) RaiseNameFailure(IrpContext, Fcb, kNameFailure, STATUS_UNSUCCESSFUL);
  length = std::min(length, kMaxShortNameChars);
  std::memcpy(Fcb->ShortNameBuffer, shortName, kShortNameBufferChars * sizeof(WCHAR));
  Fcb->ShortNameBuffer[length] = 0;
  UNICODE_STRING& shortUnicode = Fcb->ShortName.Unicode;
  shortUnicode.Buffer = Fcb->ShortNameBuffer;
  shortUnicode.Length = static_cast<USHORT>(length * sizeof(WCHAR));
  shortUnicode.MaximumLength = sizeof(Fcb->ShortNameBuffer);
  NTSTATUS status = RtlUpcaseUnicodeString(&shortUnicode, &shortUnicode, FALSE);
  if (!NT_SUCCESS(status)) RaiseNameFailure(IrpContext, Fcb, status, status);
  if (setKeys) YmfsSetNameKey(&Fcb->ShortName);
  Fcb->FcbState |= FCB_STATE_SHORT_BASE_LOWER | FCB_STATE_SHORT_EXT_LOWER;

  UNICODE_STRING& longUnicode = Fcb->LongName.Unicode;
  FreeName(longUnicode);
  const USHORT bytes = static_cast<USHORT>(Fcb->ExactCaseLongName.MaximumLength * 2 + sizeof(WCHAR));
  longUnicode.Buffer = static_cast<PWSTR>(YmfsRtlAllocatePoolWithTag(YMFS_POOL_PAGED, bytes, kNameTag));
  longUnicode.MaximumLength = bytes;
  status = RtlUpcaseUnicodeString(&longUnicode, &Fcb->ExactCaseLongName, FALSE);
  if (!NT_SUCCESS(status)) RaiseNameFailure(IrpContext, Fcb, status, status);
  longUnicode.Buffer[longUnicode.Length / sizeof(WCHAR)] = 0;
  if (setKeys) YmfsSetNameKey(&Fcb->LongName);
}

// Writes the counter into characters 4 to 6 of the short name and sets its keys again; FALSE when the
// counter has run out or the name is too short for the counter to change it.
BOOLEAN NextUniqueShortName(PNAME_LINK Link, ULONG counter) {
  const USHORT length = Link->Unicode.Length / sizeof(WCHAR);
  if (length <= kCounterPosition) {
    YmfsLog(1, 'E', nullptr, u"ShortName make err %08X", STATUS_OBJECT_NAME_COLLISION);
    return FALSE;
  }
  WCHAR* digits = static_cast<WCHAR*>(YmfsRtlAllocatePoolWithTag(YMFS_POOL_PAGED, 8, kNameTag));
  const NTSTATUS status = RtlStringCbPrintfW(digits, 8, u"%03X", counter);
  if (status != STATUS_SUCCESS) {
    MyFreePoolWithTag(digits, kNameTag);
    YmfsLog(1, 'E', nullptr, u"ShortName make err %08X", status);
    return FALSE;
  }
  // Only the characters that lie inside the name are replaced.
  const USHORT count = std::min<USHORT>(kCounterChars, length - kCounterPosition);
  std::memcpy(Link->Unicode.Buffer + kCounterPosition, digits, count * sizeof(WCHAR));
  YmfsSetNameKey(Link);
  MyFreePoolWithTag(digits, kNameTag);
  return TRUE;
}

}  // namespace

void YmfsSetNameKey(PNAME_LINK Link) {
  const ULONG length = Link->Unicode.Length / sizeof(WCHAR);
  Link->Key1 = 0;
  Link->Key2 = 0;
  for (ULONG i = 0; i < 8; ++i) {
    ULONG64& key = i < 4 ? Link->Key1 : Link->Key2;
    key <<= 16;
    if (i < length) key |= Link->Unicode.Buffer[i];
  }
}

PFCB YmfsFindFcb(PIRP_CONTEXT IrpContext, PDCB Parent, PRTL_SPLAY_LINKS* RootPointer, PCUNICODE_STRING Name,
                 PUCHAR IsShortName) {
  YmfsLog(4, 'D', nullptr, u"Function Start");
  if (!IsDirectory(Parent)) {
    YmfsLog(1, 'I', nullptr, u"parent(%wZ) is not directory. target %wZ", Parent ? &Parent->LongName.Unicode : nullptr,
            Name);
    return nullptr;
  }
  TreeLock lock(Parent);
  NAME_LINK search{};
  search.Unicode = *Name;
  YmfsSetNameKey(&search);
  for (PRTL_SPLAY_LINKS node = *RootPointer; node;) {
    const LONG order = CompareNames(*LinkOf(node), search);
    if (order < 0) {
      node = RtlLeftChild(node);
    } else if (order > 0) {
      node = RtlRightChild(node);
    } else {
      *RootPointer = RtlSplay(node);
      if (IsShortName) *IsShortName = LinkOf(node)->IsShortName;
      YmfsLog(4, 'D', Parent->Vcb, u"Function End return value is %p", LinkOf(node)->Fcb);
      return LinkOf(node)->Fcb;
    }
  }
  YmfsLog(3, 'D', Parent->Vcb, u"Function End return value is NULL");
  return nullptr;
}

BOOLEAN YmfsInsertNames(PIRP_CONTEXT IrpContext, PDCB Parent, PFCB Fcb, PNAME_LINK Link, BOOLEAN ReturnOnDuplicate,
                        BOOLEAN IsLongName, BOOLEAN DuplicateIsExpected) {
  YmfsLog(4, 'D', nullptr, u"Function Start");
  if (!IsDirectory(Parent)) {
    YmfsLog(1, 'I', nullptr, u"parent(%wZ) is not directory. target %wZ", Parent ? &Parent->LongName.Unicode : nullptr,
            &Link->Unicode);
    return FALSE;
  }
  PVCB vcb = Parent->Vcb;
  TreeLock lock(Parent);
  PRTL_SPLAY_LINKS& root = Parent->Specific.Dcb.NameTreeRoot;
  RtlInitializeSplayLinks(&Link->Links);
  ULONG counter = 0;
  for (;;) {
    if (!root) {
      root = &Link->Links;
      break;
    }
    PRTL_SPLAY_LINKS node = root;
    PRTL_SPLAY_LINKS equal = nullptr;
    for (;;) {
      const LONG order = CompareNames(*LinkOf(node), *Link);
      if (order == 0) {
        equal = node;
        break;
      }
      PRTL_SPLAY_LINKS next = order < 0 ? RtlLeftChild(node) : RtlRightChild(node);
      if (!next) {
        if (order < 0) {
          RtlInsertAsLeftChild(node, &Link->Links);
        } else {
          RtlInsertAsRightChild(node, &Link->Links);
        }
        root = RtlSplay(node);
        break;
      }
      node = next;
    }
    if (!equal) break;

    PNAME_LINK existing = LinkOf(equal);
    PFCB existingFcb = existing->Fcb;
    if (existingFcb->FcbCondition != FcbNeedsToBeInitialized && existingFcb->FcbCondition != FcbGood) {
      // A stale entry never blocks a valid name.
      if (existingFcb->ExactCaseLongName.Buffer && existing->Unicode.Buffer) {
        YmfsLog(1, 'I', vcb, u"detect YQE-5609 Node[%I64d](%d):%wZ/%wZ", existingFcb->UniqueID,
                existingFcb->FcbCondition, &existingFcb->ExactCaseLongName, &existing->Unicode);
      } else {
        YmfsLog(1, 'I', vcb, u"detect YQE-5609 Node[%I64d](%d)", existingFcb->UniqueID, existingFcb->FcbCondition);
      }
      YmfsMarkFcbCondition(IrpContext, existingFcb, FcbBad, TRUE);
      YmfsRemoveNames(IrpContext, existingFcb);
      continue;
    }
    if (IsLongName) {
      if (!ReturnOnDuplicate) {
        YmfsLog(1, 'E', vcb, u"File of the same longname already exists");
        YmfsRaiseStatus(IrpContext, STATUS_FILE_CORRUPT_ERROR);
      }
      if (DuplicateIsExpected) {
        YmfsLog(1, 'I', vcb, u"File of the same longname already exists");
      } else {
        YmfsLog(1, 'E', vcb, u"File of the same longname already exists");
      }
      return FALSE;
    }
    if (existing->Unicode.Buffer && Fcb->LongName.Unicode.Buffer && existingFcb->LongName.Unicode.Buffer) {
      YmfsLog(4, 'D', vcb, u"Same ShortName:%wZ FileName:%wZ Same FileName:%wZ", &existing->Unicode,
              &Fcb->LongName.Unicode, &existingFcb->LongName.Unicode);
    }
    if (!NextUniqueShortName(Link, counter++)) return FALSE;
  }
  Fcb->FcbState |= FCB_STATE_NAMES_IN_TREE;
  YmfsLog(4, 'D', vcb, u"Function End return value is %08X", 1);
  return TRUE;
}

BOOLEAN YmfsInsertNameLink(PIRP_CONTEXT IrpContext, PDCB Parent, PFCB Fcb, BOOLEAN IsLongName,
                           BOOLEAN DuplicateIsExpected) {
  PNAME_LINK link = IsLongName ? &Fcb->LongName : &Fcb->ShortName;
  RtlInitializeSplayLinks(&link->Links);
  // The link names its FCB before a lookup can meet it in the tree.
  link->Fcb = Fcb;
  if (IsLongName) return YmfsInsertNames(IrpContext, Parent, Fcb, link, TRUE, TRUE, DuplicateIsExpected);
  link->IsShortName = 1;
  // A short name equal to the long name stays out: the long name already finds the file.
  return RtlCompareUnicodeString(&Fcb->LongName.Unicode, &link->Unicode, FALSE) == 0 ||
         YmfsInsertNames(IrpContext, Parent, Fcb, link, FALSE, FALSE, FALSE);
}

void YmfsRemoveNames(PIRP_CONTEXT IrpContext, PFCB Fcb) {
  YmfsLog(4, 'D', nullptr, u"Function Start");
  if (YmfsIsDirectory(Fcb) && YmfsIsStream(Fcb)) {
    YmfsLog(4, 'D', nullptr, u"Stream Dir, Function Start");
    return;
  }
  PDCB parent = Fcb->ParentDcb;
  if (!IsDirectory(parent)) {
    YmfsLog(1, 'I', nullptr, u"parent(%wZ) is not directory. target %wZ", parent ? &parent->LongName.Unicode : nullptr,
            &Fcb->LongName.Unicode);
    return;
  }
  {
    TreeLock lock(parent);
    if (Fcb->FcbState & FCB_STATE_NAMES_IN_TREE) {
      // The short link first: one never inserted is a tree of its own, whose deletion gives an empty root
      // that the deletion of the long link then replaces.
      for (PNAME_LINK link : {&Fcb->ShortName, &Fcb->LongName}) {
        if (link->Links.Parent) parent->Specific.Dcb.NameTreeRoot = RtlDelete(&link->Links);
      }
      if (Fcb->LongName.Unicode.Buffer) RtlFreeUnicodeString(&Fcb->LongName.Unicode);
      Fcb->FcbState &= ~FCB_STATE_NAMES_IN_TREE;
    }
  }
  YmfsLog(4, 'D', nullptr, u"Function End return");
}

void YmfsConstructNamesInFcb(PIRP_CONTEXT IrpContext, PFCB Fcb, const UCHAR* RecordedName, UCHAR Length) {
  FreeName(Fcb->ExactCaseLongName);
  WCHAR recorded[UDF_TRANSLATED_NAME_BUFFER_CHARS] = {};
  const LONG count = UDFUncompressUnicode(Length, RecordedName, kMaxNameChars, recorded);
  if (count < 1 || count > static_cast<LONG>(kMaxNameChars)) {
    RaiseNameFailure(IrpContext, Fcb, kNameFailure, STATUS_UNSUCCESSFUL);
  }
  WCHAR shown[UDF_TRANSLATED_NAME_BUFFER_CHARS] = {};
  LONG shownCount = count;
  if (YmfsIsStream(Fcb)) {
    std::memcpy(shown, recorded, sizeof(shown));
  } else {
    shownCount = UDFTransName(shown, recorded, count);
    if (shownCount < 1 || shownCount > static_cast<LONG>(kMaxNameChars)) {
      RaiseNameFailure(IrpContext, Fcb, kNameFailure, STATUS_UNSUCCESSFUL);
    }
    if (shownCount != count || std::memcmp(shown, recorded, (count + 1) * sizeof(WCHAR)) != 0) {
      FreeName(Fcb->UntranslatedName);
      Fcb->UntranslatedName = CopyName(recorded, count);
    }
  }
  Fcb->ExactCaseLongName = CopyName(shown, shownCount);
  BuildShortAndLongNames(IrpContext, Fcb, true);
}

void YmfsResetNamesInFcb(PIRP_CONTEXT IrpContext, PFCB Fcb, PCUNICODE_STRING NewName, BOOLEAN KeepUntranslatedName) {
  YmfsLog(3, 'D', Fcb->Vcb, u"Function Start");
  jov::TerminationHandler termination([&](bool abnormal) {
    if (!abnormal) return;
    YmfsLog(2, 'D', Fcb->Vcb, u"Detect AbnormalTermination");
    FreeName(Fcb->ExactCaseLongName);
    FreeName(Fcb->UntranslatedName);
    FreeName(Fcb->LongName.Unicode);
    Fcb->ShortName.Unicode.Buffer = nullptr;
  });
  FreeName(Fcb->ExactCaseLongName);
  Fcb->ExactCaseLongName = CopyName(NewName->Buffer, NewName->Length / sizeof(WCHAR));
  if (!KeepUntranslatedName) FreeName(Fcb->UntranslatedName);
  BuildShortAndLongNames(IrpContext, Fcb, false);
  ULONG compressionId = 0;
  const LONG compressed = UDFGetCompressSize(Fcb->ExactCaseLongName.Length / sizeof(WCHAR), &compressionId,
                                             Fcb->ExactCaseLongName.Buffer);
  Fcb->FidSize = (static_cast<ULONG>(compressed) + kFidFixedBytes + 3) & ~3U;
  YmfsLog(3, 'D', Fcb->Vcb, u"Function End return");
}

void RwkfsrReconstructNamesInFcb(PIRP_CONTEXT IrpContext, PFCB Fcb) {
  YmfsLog(3, 'D', Fcb->Vcb, u"Function Start");
  WCHAR renamed[UDF_TRANSLATED_NAME_BUFFER_CHARS] = {};
  const LONG count =
      UDFTransNameCrc32(renamed, Fcb->ExactCaseLongName.Buffer, Fcb->ExactCaseLongName.Length / sizeof(WCHAR));
  if (count < 1 || count > static_cast<LONG>(kMaxNameChars)) {
    RaiseNameFailure(IrpContext, Fcb, kNameFailure, STATUS_UNSUCCESSFUL);
  }
  renamed[count] = 0;
  UNICODE_STRING name{static_cast<USHORT>(count * sizeof(WCHAR)), sizeof(renamed) - sizeof(WCHAR), renamed};
  YmfsResetNamesInFcb(IrpContext, Fcb, &name, TRUE);
  YmfsSetNameKey(&Fcb->LongName);
  YmfsSetNameKey(&Fcb->ShortName);
  YmfsLog(3, 'D', Fcb->Vcb, u"Function End return");
}

PFCB RwkfsrGetRetransformFcb(PFCB CurrentFcb, PFCB CollidedFcb) {
  YmfsLog(3, 'D', nullptr, u"Function Start");
  PFCB result = nullptr;
  if (CurrentFcb->UntranslatedName.Buffer) {
    YmfsLog(2, 'D', nullptr, u"CurrentFcb will be transformed");
    result = CurrentFcb;
  } else if (CollidedFcb->UntranslatedName.Buffer) {
    YmfsLog(2, 'D', nullptr, u"CollidedFcb will be transformed");
    result = CollidedFcb;
  } else {
    YmfsLog(1, 'E', nullptr, u"Neither CurrentFcb[UniqueID %08llX] nor CollidedFcb[UniqueID %08llX] was transformed.",
            CurrentFcb->UniqueID, CollidedFcb->UniqueID);
  }
  YmfsLog(3, 'D', nullptr, u"Function End return");
  return result;
}

void YmfsSetCcbProcessName(PIRP_CONTEXT IrpContext, PCCB Ccb) {
  RtlZeroMemory(Ccb->ProcessName, sizeof(Ccb->ProcessName));
  ULONG length = kProcessNameBytes;
  RwkfsrGetProcessImageName(IrpContext ? IrpContext->Vcb : nullptr, Ccb->ProcessName, &length, FALSE);
  if (length != 0) return;
  const char16_t* fallback = reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId()) == kSystemProcessId ? u"System process" : u"fail to get";
  std::char_traits<char16_t>::copy(Ccb->ProcessName, fallback, std::char_traits<char16_t>::length(fallback));
}
