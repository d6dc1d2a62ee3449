// Named streams: the naming rules of the create path, the lookup of a stream below its stream
// directory, and the StreamEntry that keeps what is needed of a stream whose FCB is not kept.
//
// A file's streams are the entries of its stream directory, which is entered in the file tree under the
// placeholder name "$StreamDir" and can never be opened by that name. A create path names a stream as
// the main file's path, ":*" and the stream name. The privileged writer process may prefix a path with
// "\$\" to reach names that are otherwise hidden.
#include "support/error_log.h"
#include "structures/extent_map.h"
#include "structures/file_entry.h"
#include "structures/name_tree.h"
#include "structures/osta_unicode.h"

namespace {

constexpr ULONG kMaxComponentBytes = 510;

// The first occurrence of Pattern (upper case) among Length bytes of characters, compared without
// regard to case.
BOOLEAN FindUpcase(const WCHAR* Characters, ULONG Length, const WCHAR* Pattern, ULONG PatternChars, PLONG Offset) {
  const ULONG patternBytes = PatternChars * sizeof(WCHAR);
  if (!Characters || Length < patternBytes) return FALSE;
  const ULONG last = Length / sizeof(WCHAR) - PatternChars;
  for (ULONG i = 0; i <= last; ++i) {
    if (UDFUpcaseCompareLength(Characters + i, Pattern, patternBytes) == patternBytes) {
      *Offset = static_cast<LONG>(i * sizeof(WCHAR));
      return TRUE;
    }
  }
  return FALSE;
}

// Splits Path at its first component: a leading backslash is skipped, First is the component and Rest
// what follows the backslash behind it.
void DissectName(UNICODE_STRING Path, PUNICODE_STRING First, PUNICODE_STRING Rest) {
  USHORT start = 0;
  const USHORT count = Path.Length / sizeof(WCHAR);
  if (count && Path.Buffer[0] == u'\\') start = 1;
  USHORT end = start;
  while (end < count && Path.Buffer[end] != u'\\') ++end;
  *First = UNICODE_STRING{static_cast<USHORT>((end - start) * sizeof(WCHAR)),
                          static_cast<USHORT>((end - start) * sizeof(WCHAR)), Path.Buffer + start};
  const USHORT next = end < count ? end + 1 : end;
  *Rest = UNICODE_STRING{static_cast<USHORT>((count - next) * sizeof(WCHAR)),
                         static_cast<USHORT>((count - next) * sizeof(WCHAR)), Path.Buffer + next};
}

}  // namespace

BOOLEAN YmfsFindStreamDirName(const WCHAR* Characters, ULONG Length, PLONG Offset) {
  return FindUpcase(Characters, Length, u"$STREAMDIR", 10, Offset);
}

BOOLEAN YmfsFindStreamSeparator(const WCHAR* Characters, ULONG Length, PLONG Offset) {
  return FindUpcase(Characters, Length, u":*", 2, Offset);
}

NTSTATUS YmfsCheckDummiesAndExchangeName(PIO_STACK_LOCATION IrpSp, PVCB Vcb) {
  if (!IrpSp || !Vcb) {
    YmfsLog(1, 'E', Vcb, u"INVALID_PARAMETER IrpSp=%p,Vcb=%p", IrpSp, Vcb);
    return STATUS_INVALID_PARAMETER;
  }
  PFILE_OBJECT fileObject = IrpSp->FileObject;
  if (!fileObject || !YmfsIsPrivilegedProcess(Vcb)) return STATUS_SUCCESS;
  UNICODE_STRING& name = fileObject->FileName;
  if (name.Length > 5 && name.Buffer[0] == u'\\' && name.Buffer[1] == u'$' && name.Buffer[2] == u'\\') {
    RtlMoveMemory(name.Buffer, name.Buffer + 2, name.Length - 2 * sizeof(WCHAR));
    name.Length -= 2 * sizeof(WCHAR);
  }
  return STATUS_SUCCESS;
}

NTSTATUS YmfsSearchStream(PIRP_CONTEXT IrpContext, PUNICODE_STRING StreamName, BOOLEAN RelativeOpen, PDCB StreamDcb,
                          PBOOLEAN TrailingBackslash, PBOOLEAN FoundByShortName, PDCB* Parent, PFCB* Node) {
  PVCB vcb = StreamDcb ? StreamDcb->Vcb : nullptr;
  UNICODE_STRING rest = *StreamName;
  *TrailingBackslash = FALSE;
  *Parent = nullptr;
  *Node = nullptr;
  if (rest.Length >= sizeof(WCHAR) && rest.Buffer[rest.Length / sizeof(WCHAR) - 1] == u'\\') {
    rest.Length -= sizeof(WCHAR);
    *TrailingBackslash = TRUE;
  }
  PDCB current = StreamDcb;
  PFCB candidate = RelativeOpen ? StreamDcb : nullptr;
  bool componentsLeft = false;
  WCHAR upper[kMaxComponentBytes / sizeof(WCHAR)];
  while (rest.Length) {
    UNICODE_STRING first{};
    DissectName(rest, &first, &rest);
    if (first.Length > kMaxComponentBytes || (rest.Length && rest.Buffer[0] == u'\\')) {
      YmfsLog(1, 'E', vcb, u"FinalName length error[%d].", first.Length);
      return STATUS_OBJECT_NAME_INVALID;
    }
    for (USHORT i = 0; i < first.Length / sizeof(WCHAR); ++i)
      upper[i] = RtlUpcaseUnicodeChar(RtlDowncaseUnicodeChar(first.Buffer[i]));
    UNICODE_STRING name{first.Length, sizeof(upper), upper};
    UCHAR shortName = 0;
    PFCB found = current ? YmfsFindFcb(IrpContext, current, &current->Specific.Dcb.NameTreeRoot, &name, &shortName)
                         : nullptr;
    if (FoundByShortName) *FoundByShortName = shortName;
    if (!found) {
      candidate = nullptr;
      componentsLeft = rest.Length != 0;
      break;
    }
    if (rest.Length) {
      current = found;
    } else {
      candidate = found;
    }
  }
  *Parent = RelativeOpen && candidate ? candidate->ParentDcb : current;
  *Node = candidate;
  if (candidate) return STATUS_SUCCESS;
  if (componentsLeft) {
    YmfsLog(3, 'D', vcb, u"try_return go to try_exit.");
    return STATUS_OBJECT_PATH_NOT_FOUND;
  }
  return !current || YmfsIsDirectory(current) ? STATUS_NOT_FOUND : STATUS_OBJECT_PATH_NOT_FOUND;
}

BOOLEAN YmfsInitializeFcbSnapshot(PSTREAM_ENTRY Entry, PFCB StreamFcb) {
  if (!Entry || !StreamFcb) return FALSE;
  InitializeListHead(&Entry->Links);
  Entry->StreamIndex = 0;
  RwkfsrUnicodeAlloccateAndCopy(&Entry->Name, &StreamFcb->ExactCaseLongName, jov::PoolTag("MqFB"));
  Entry->FcbState = StreamFcb->FcbState;
  Entry->FeRsn = StreamFcb->FeRsn;
  Entry->FileSize = static_cast<ULONG64>(StreamFcb->Header.FileSize.QuadPart);
  YmfsMcbInitialize(&Entry->ExtMcb, PagedPool);
  YmfsMcbInitialize(&Entry->AllocMcb, PagedPool);
  YmfsMcbDuplicate(&StreamFcb->ExtMcb, FALSE, &Entry->ExtMcb);
  YmfsMcbDuplicate(&StreamFcb->AllocMcb, TRUE, &Entry->AllocMcb);
  Entry->AdsOffset = StreamFcb->AdsOffset;
  Entry->FirstAedRsn = StreamFcb->FirstAedRsn;
  return TRUE;
}
