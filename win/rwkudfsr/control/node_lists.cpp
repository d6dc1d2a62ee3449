// Flat pictures of the control-block tree of a mounted volume, for programs that rebuild the tree
// without opening every directory: the file node list (a subtree in pre-order, or one file), a
// directory's child list (the directory and its direct children, with times and the slots a file's
// data spans) and the hash lists (the hashes registered with one file, a directory's children or a
// whole subtree).
//
// Every request resolves its start path through the in-memory tree and reads control blocks only; it
// holds the Vcb resource exclusively from start to end, so the tree cannot change under the walk.
// Lists follow count-then-list: the head carries the totals even when no entry fits, and a list that
// does not fit is returned cut with success; a cut list always reports fewer entries than its total.
#include <algorithm>
#include <cstring>
#include <vector>

#include "control/private_controls.h"
#include "structures/extent_map.h"
#include "structures/file_entry.h"
#include "structures/name_tree.h"
#include "support/error_log.h"

namespace {

constexpr ULONG kNodeInfoSize = sizeof(RWKFS_FILE_NODE_INFO);
constexpr ULONG kChildInfoSize = sizeof(RWKFS_DIRECTORY_CHILD_NODE_INFO);
constexpr ULONG kListHeadSize = sizeof(RWKFS_FILE_NODE_LIST);
constexpr ULONG kHashHeadSize = sizeof(RWKFS_HASH_LIST);
constexpr ULONG kHashEntryHead = sizeof(RWKFS_HASH_LIST_ENTRY_HEAD);
constexpr ULONG kMaxComponentBytes = 510;
constexpr ULONG kNameCharacters = 128;
// The longest path a counted string holds; a longer input without a NUL names nothing.
constexpr ULONG kMaxPathBytes = 0xFFFE;

ULONG Minus(ULONG a, ULONG b) { return a > b ? a - b : 0; }

bool Dismounted(PVCB Vcb) { return Vcb->VcbCondition != VcbGood || (Vcb->VcbState & VCB_STATE_FLAG_DISMOUNTED); }
bool IsReserved(PFCB Fcb) { return (Fcb->FcbState & FCB_STATE_PROXY_FILE) != 0; }
bool IsRoot(PFCB Fcb) { return Fcb->Header.NodeTypeCode == YMFS_NTC_ROOT_DCB; }

// Runs the step; an exception ends it with its code after the step's line.
template <typename Body>
NTSTATUS GuardedStep(PVCB Vcb, const WCHAR* Step, Body&& body) {
  return jov::SehTry([&] { return body(); }, [](PEXCEPTION_POINTERS) { return EXCEPTION_EXECUTE_HANDLER; },
                     [&](NTSTATUS code) {
                       YmfsLog(1, 'E', Vcb, u"%ws EXCEPTION %x", Step, code);
                       return code;
                     });
}

// The common start of the three requests: a volume handle with its Vcb (and a Ccb where asked), the
// Vcb resource, a good volume, the input copied once (at least minimumInput bytes) and, for the node
// lists, an output that holds the list's head, probed. STATUS_SUCCESS to go on; any other status has
// completed the request.
NTSTATUS Start(RwkfsControlRequest& r, RwkfsVolumeLock& lock, bool needCcb, ULONG minimumInput,
               std::vector<UCHAR>* input, bool nodeList = true) {
  const WCHAR* noVcb = needCcb ? u"Vcb or Ccb is NULL" : u"Vcb is NULL";
  if (NTSTATUS s = r.RequireVolumeOpen(u"Not VolumeOpen type=%x", noVcb); s != STATUS_SUCCESS) return s;
  if (needCcb && !r.Ccb) {
    YmfsLog(1, 'E', r.Vcb, noVcb);
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  if (!lock.Held()) return r.CannotAcquireVcb();
  if (Dismounted(r.Vcb)) {
    YmfsLog(1, 'E', r.Vcb, u"Already dismounted Vcb(Condition=%d, State=%d).", r.Vcb->VcbCondition, r.Vcb->VcbState);
    return r.Complete(STATUS_ACCESS_DENIED);
  }
  if (r.InputLength < minimumInput) {
    YmfsLog(1, 'E', r.Vcb, u"InputBufferLength %d error", r.InputLength);
    return r.Complete(STATUS_BUFFER_TOO_SMALL);
  }
  if (!r.Input) {
    YmfsLog(1, 'E', r.Vcb, u"InputBuffer is NULL");
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  input->resize(std::min(r.InputLength, kMaxPathBytes + minimumInput));
  r.CopyInput(input->data(), static_cast<ULONG>(input->size()));
  if (!nodeList) return STATUS_SUCCESS;
  if (r.OutputLength < kListHeadSize) {
    YmfsLog(1, 'E', r.Vcb, u"OutputBufferLength[0x%x] error", r.OutputLength);
    return r.Complete(STATUS_BUFFER_TOO_SMALL);
  }
  r.ProbeOutput();
  return STATUS_SUCCESS;
}

// The path in the input from byte Offset: up to its first NUL, or the whole input. Fits a counted
// string unless *TooLong.
std::u16string PathOf(const std::vector<UCHAR>& input, ULONG offset, ULONG inputLength, bool* tooLong) {
  std::u16string path;
  for (size_t i = offset; i + 1 < input.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(input[i] | input[i + 1] << 8);
    if (c == 0) return path;
    path.push_back(c);
  }
  *tooLong = inputLength > input.size() || path.size() * sizeof(WCHAR) > kMaxPathBytes;
  return path;
}

// The control block the path names, from the root; its failure status otherwise (not completed).
NTSTATUS ResolvePath(RwkfsControlRequest& r, std::u16string path, bool tooLong, PFCB* Node) {
  PVCB vcb = r.Vcb;
  if (tooLong) {
    YmfsLog(1, 'E', vcb, u"STATUS_OBJECT_NAME_INVALID");
    return STATUS_OBJECT_NAME_INVALID;
  }
  if (path.empty()) {
    YmfsLog(1, 'I', vcb, u"STATUS_NO_SUCH_FILE");
    return STATUS_NO_SUCH_FILE;
  }
  if (path == u"\\") {
    *Node = vcb->RootDcb;
    return STATUS_SUCCESS;
  }
  UNICODE_STRING remaining{static_cast<USHORT>(path.size() * sizeof(WCHAR)),
                           static_cast<USHORT>(path.size() * sizeof(WCHAR)), path.data()};
  PFCB current = vcb->RootDcb;
  for (;;) {
    UNICODE_STRING first{}, rest{};
    NTSTATUS status = GuardedStep(vcb, u"FsRtlDissectName", [&] {
      FsRtlDissectName(remaining, &first, &rest);
      return STATUS_SUCCESS;
    });
    if (!NT_SUCCESS(status)) return status;
    if (first.Length > kMaxComponentBytes || (rest.Length && rest.Buffer[0] == u'\\')) {
      YmfsLog(1, 'E', vcb, u"STATUS_OBJECT_NAME_INVALID");
      return STATUS_OBJECT_NAME_INVALID;
    }
    // Only a directory has children to look in.
    if (first.Length == 0 || !YmfsIsDirectory(current)) {
      YmfsLog(1, 'I', vcb, u"STATUS_NO_SUCH_FILE");
      return STATUS_NO_SUCH_FILE;
    }
    status = GuardedStep(vcb, u"YmfsVerifyFcb", [&] {
      YmfsVerifyFcb_Real(r.IrpContext, current);
      return STATUS_SUCCESS;
    });
    if (!NT_SUCCESS(status)) return status;
    WCHAR lower[kMaxComponentBytes / sizeof(WCHAR)];
    WCHAR upper[kMaxComponentBytes / sizeof(WCHAR)];
    UNICODE_STRING lowered{0, sizeof(lower), lower}, key{0, sizeof(upper), upper};
    GuardedStep(vcb, u"RtlDowncaseUnicodeString", [&] { return RtlDowncaseUnicodeString(&lowered, &first, FALSE); });
    GuardedStep(vcb, u"RtlUpcaseUnicodeString", [&] { return RtlUpcaseUnicodeString(&key, &lowered, FALSE); });
    PFCB match = nullptr;
    status = GuardedStep(vcb, u"YmfsFindFcb", [&] {
      match = YmfsFindFcb(r.IrpContext, current, &current->Specific.Dcb.NameTreeRoot, &key, nullptr);
      return STATUS_SUCCESS;
    });
    if (!NT_SUCCESS(status)) return status;
    if (!match) {
      YmfsLog(1, 'I', vcb, u"STATUS_NO_SUCH_FILE");
      return STATUS_NO_SUCH_FILE;
    }
    if (rest.Length == 0) {
      *Node = match;
      return STATUS_SUCCESS;
    }
    current = match;
    remaining = rest;
  }
}

// The name of a node as the lists carry it: the exact-case long name cut to 128 characters, or "\"
// and a NUL for the root (nothing when the root has no full name).
std::u16string ListName(PFCB Fcb) {
  if (IsRoot(Fcb)) return Fcb->FullFileName.Length ? std::u16string(u"\\\0", 2) : std::u16string();
  const UNICODE_STRING& name = Fcb->ExactCaseLongName;
  if (!name.Buffer) return {};
  return std::u16string(name.Buffer, std::min<size_t>(name.Length / sizeof(WCHAR), kNameCharacters));
}

ULONG64 ParentIdOf(PFCB Fcb) { return IsRoot(Fcb) || !Fcb->ParentDcb ? 0 : Fcb->ParentDcb->UniqueID; }
ULONG64 SizeOf(PFCB Fcb) { return YmfsIsFile(Fcb) ? static_cast<ULONG64>(Fcb->Header.FileSize.QuadPart) : 0; }

// Writes the node's entry of the file node list at Offset: the fixed fields and the name's characters
// only (the caller's bytes behind the name stay).
void WriteNodeInfo(RwkfsControlRequest& r, ULONG Offset, PFCB Fcb) {
  RWKFS_FILE_NODE_INFO info{};
  info.UniqueID = Fcb->UniqueID;
  info.ParentUniqueID = ParentIdOf(Fcb);
  info.FileSize = SizeOf(Fcb);
  info.FileAttributes = Fcb->FileAttributes;
  r.WriteOutput(Offset, &info, offsetof(RWKFS_FILE_NODE_INFO, FileName));
  const std::u16string name = ListName(Fcb);
  r.WriteOutput(Offset + offsetof(RWKFS_FILE_NODE_INFO, FileName), name.data(),
                static_cast<ULONG>(name.size() * sizeof(WCHAR)));
}

void WriteChildInfo(RwkfsControlRequest& r, ULONG Offset, PFCB Fcb) {
  RWKFS_DIRECTORY_CHILD_NODE_INFO info{};
  info.UniqueID = Fcb->UniqueID;
  info.ParentUniqueID = ParentIdOf(Fcb);
  info.FileSize = SizeOf(Fcb);
  info.FileAttributes = Fcb->FileAttributes;
  info.ZoneIdMask = YmfsIsFile(Fcb) ? RwkfsrSearchZoneIDofFile(Fcb) : 0;
  info.CreationTime = static_cast<ULONG64>(Fcb->CreationTime.QuadPart);
  info.LastWriteTime = static_cast<ULONG64>(Fcb->LastWriteTime.QuadPart);
  constexpr ULONG zoneEnd = offsetof(RWKFS_DIRECTORY_CHILD_NODE_INFO, Reserved);
  constexpr ULONG timesAt = offsetof(RWKFS_DIRECTORY_CHILD_NODE_INFO, CreationTime);
  r.WriteOutput(Offset, &info, zoneEnd);
  r.WriteOutput(Offset + timesAt, reinterpret_cast<const UCHAR*>(&info) + timesAt,
                offsetof(RWKFS_DIRECTORY_CHILD_NODE_INFO, FileName) - timesAt);
  const std::u16string name = ListName(Fcb);
  r.WriteOutput(Offset + offsetof(RWKFS_DIRECTORY_CHILD_NODE_INFO, FileName), name.data(),
                static_cast<ULONG>(name.size() * sizeof(WCHAR)));
}

// A node a list passes over: neither good nor waiting for verification.
bool Orphan(PVCB Vcb, PFCB Fcb) {
  if (Fcb->FcbCondition == FcbGood || Fcb->FcbCondition == FcbNeedsToBeVerified) return false;
  if (Fcb->ExactCaseLongName.Buffer) {
    YmfsLog(1, 'W', Vcb, u"Skip orphan Node[%llX](%d):%wZ", Fcb->UniqueID, Fcb->FcbCondition, &Fcb->ExactCaseLongName);
  } else {
    YmfsLog(1, 'W', Vcb, u"Skip orphan Node[%llX](%d)", Fcb->UniqueID, Fcb->FcbCondition);
  }
  return true;
}

PFCB FirstChildOf(PFCB Dcb) {
  if (!YmfsIsDirectory(Dcb) || IsListEmpty(&Dcb->Specific.Dcb.ChildList)) return nullptr;
  return CONTAINING_RECORD(Dcb->Specific.Dcb.ChildList.Flink, FCB, ParentDcbLinks);
}
PFCB NextSiblingOf(PFCB Fcb) {
  PDCB parent = Fcb->ParentDcb;
  if (!parent || Fcb->ParentDcbLinks.Flink == &parent->Specific.Dcb.ChildList) return nullptr;
  return CONTAINING_RECORD(Fcb->ParentDcbLinks.Flink, FCB, ParentDcbLinks);
}

// ---- Hash lists ----

struct HashTotals {
  ULONG64 Count = 0;
  ULONG64 Length = 0;
  ULONG64 Returned = 0;
  ULONG Written = 0;  // bytes of the entries written
};

ULONG HashEntrySize(USHORT HashLength) { return (kHashEntryHead + HashLength + 3) & ~3u; }

void WriteHashEntry(RwkfsControlRequest& r, ULONG Offset, ULONG64 UniqueId, const FILE_HASH_ENTRY* Hash) {
  RWKFS_HASH_LIST_ENTRY_HEAD head{};
  head.UniqueID = UniqueId;
  head.HashType = Hash ? Hash->HashType : 0;
  head.HashLength = Hash ? Hash->HashLength : 0;
  r.WriteOutput(Offset, &head, offsetof(RWKFS_HASH_LIST_ENTRY_HEAD, Reserved));
  if (Hash) r.WriteOutput(Offset + kHashEntryHead, Hash->Hash, Hash->HashLength);
}

// The entries of one file, written from Cursor within Room bytes; the file's totals.
NTSTATUS HashListOfFile(RwkfsControlRequest& r, PFCB Fcb, ULONG Room, ULONG Cursor, HashTotals* Totals) {
  PVCB vcb = r.Vcb;
  if (!YmfsIsFile(Fcb)) {
    YmfsLog(1, 'E', vcb, u"Node Type Error. Node=%08X", Fcb->Header.NodeTypeCode);
    return STATUS_INVALID_PARAMETER;
  }
  if (!YmfsAcquireSharedVcb(r.IrpContext, vcb)) {
    YmfsLog(1, 'E', vcb, u"Cannot acquire Vcb.");
    return STATUS_UNSUCCESSFUL;
  }
  jov::TerminationHandler releaseVcb([&] { ExReleaseResourceLite(&vcb->VcbResource); });
  if (!YmfsAcquireSharedFcb(r.IrpContext, Fcb)) {
    YmfsLog(1, 'E', vcb, u"Cannot acquire Fcb.");
    return STATUS_UNSUCCESSFUL;
  }
  jov::TerminationHandler releaseFcb([&] { ExReleaseResourceLite(Fcb->Header.Resource); });
  *Totals = {};
  if (!Fcb->HashEaList.Flink || IsListEmpty(&Fcb->HashEaList)) {
    Totals->Count = 1;
    Totals->Length = kHashEntryHead;
    if (Room >= kHashEntryHead) {
      WriteHashEntry(r, Cursor, Fcb->UniqueID, nullptr);
      Totals->Returned = 1;
      Totals->Written = kHashEntryHead;
    }
    return STATUS_SUCCESS;
  }
  for (PLIST_ENTRY l = Fcb->HashEaList.Flink; l != &Fcb->HashEaList; l = l->Flink) {
    auto hash = CONTAINING_RECORD(l, FILE_HASH_ENTRY, Links);
    const ULONG size = HashEntrySize(hash->HashLength);
    ++Totals->Count;
    Totals->Length += size;
    if (Totals->Length <= Room) {
      WriteHashEntry(r, Cursor + Totals->Written, Fcb->UniqueID, hash);
      Totals->Written += size;
      ++Totals->Returned;
    }
  }
  return STATUS_SUCCESS;
}

ULONG Clamp32(ULONG64 value) { return static_cast<ULONG>(std::min<ULONG64>(value, 0xFFFFFFFF)); }

void WriteHashHead(RwkfsControlRequest& r, const HashTotals& totals) {
  const RWKFS_HASH_LIST head{Clamp32(totals.Count), Clamp32(totals.Length), Clamp32(totals.Returned)};
  r.WriteOutput(0, &head, sizeof(head));
}

// The walks of list types 1 (the directory and its children) and 2 (its whole subtree).
NTSTATUS HashListOfTree(RwkfsControlRequest& r, PFCB Start, UCHAR ListType, HashTotals* Totals) {
  PVCB vcb = r.Vcb;
  if (!YmfsIsDirectory(Start)) {
    YmfsLog(1, 'E', vcb, u"Node Type Error. Node=%08X", Start->Header.NodeTypeCode);
    return STATUS_INVALID_PARAMETER;
  }
  WriteHashHead(r, {});
  const ULONG room = r.OutputLength - kHashHeadSize;
  auto next = [&](PFCB node) -> PFCB {
    if (ListType == 2) return YmfsGetNextFcbTopDown(r.IrpContext, node, Start);
    return node == Start ? FirstChildOf(Start) : NextSiblingOf(node);
  };
  for (PFCB node = Start; node; node = next(node)) {
    if (Orphan(vcb, node)) continue;
    YmfsVerifyFcb_Real(r.IrpContext, node);
    if (IsReserved(node) && !r.CallerIsPrivileged()) continue;
    if (IsRoot(node)) continue;
    if (YmfsIsDirectory(node)) {
      ++Totals->Count;
      Totals->Length += kHashEntryHead;
      if (Totals->Written + kHashEntryHead <= room) {
        WriteHashEntry(r, kHashHeadSize + Totals->Written, node->UniqueID, nullptr);
        Totals->Written += kHashEntryHead;
        ++Totals->Returned;
      }
      continue;
    }
    HashTotals file;
    NTSTATUS status = HashListOfFile(r, node, room - Totals->Written, kHashHeadSize + Totals->Written, &file);
    if (!NT_SUCCESS(status)) return status;
    Totals->Count += file.Count;
    Totals->Length += file.Length;
    Totals->Returned += file.Returned;
    Totals->Written += file.Written;
  }
  WriteHashHead(r, *Totals);
  return STATUS_SUCCESS;
}

}  // namespace

USHORT RwkfsrSearchZoneIDofFile(PFCB Fcb) {
  ULONG firstSlot = 0, lastSlot = 0;
  bool found = false;
  for (ULONG index = 0;; ++index) {
    ULONG vsn, lsn, count, adType, slot;
    if (!YmfsMcbGetNextEntryWithSector(&Fcb->ExtMcb, index, FALSE, &vsn, &lsn, &count, &adType, &slot)) break;
    if (lsn == YMFS_HOLE_LSN || adType != YMD_AD_INTERPRET_ALLOC_REC || slot >= 16) continue;
    if (!found) firstSlot = slot;
    lastSlot = slot;
    found = true;
  }
  if (!found) return 0;
  if (firstSlot > lastSlot) {
    YmfsLog(1, 'E', Fcb->Vcb, u"RwkfsrSearchZoneIDofFile Fail: When HeadSlotNo(=%d) is bigger than TailSlotNo(=%d).",
            firstSlot, lastSlot);
    return 0;
  }
  USHORT mask = 0;
  for (ULONG slot = firstSlot; slot <= lastSlot; ++slot) mask |= static_cast<USHORT>(1u << slot);
  return mask;
}

NTSTATUS RwkfsrGetFileNodeList(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  RwkfsVolumeLock lock(r);
  std::vector<UCHAR> input;
  if (NTSTATUS s = Start(r, lock, true, sizeof(WCHAR), &input); s != STATUS_SUCCESS) return s;
  PVCB vcb = r.Vcb;
  const bool exclusiveAccess = vcb->ExclusiveAccessCcb && vcb->ExclusiveAccessProcessId == PsGetCurrentProcessId();
  if (r.Ccb != vcb->CcbProtectVolume && !exclusiveAccess) {
    YmfsLog(1, 'E', vcb, u"NOT RWKFSCTL_PROTECT_VOLUME_FROM_CHANGE or RWKFSCTL_ENTER_EXCLUSIVE_ACCESS_MODE");
    return r.Complete(STATUS_ACCESS_DENIED);
  }
  bool tooLong = false;
  const std::u16string path = PathOf(input, 0, r.InputLength, &tooLong);
  PFCB start = nullptr;
  if (NTSTATUS s = ResolvePath(r, path, tooLong, &start); !NT_SUCCESS(s)) return r.Complete(s);

  // The listable nodes of the whole volume; the walk raises it should it find more.
  ULONG total = Minus(Minus(Minus(vcb->DirCounts + vcb->FileCounts, vcb->UncountedFileCounts), vcb->StreamDirCounts),
                      vcb->StreamFileCounts);
  const ULONG slots = (r.OutputLength - kListHeadSize) / kNodeInfoSize;
  ULONG returned = 0;
  if (YmfsIsFile(start)) {
    if (IsReserved(start)) {
      YmfsLog(1, 'E', vcb, u"err $proxy File [STATUS_NO_SUCH_FILE]");
      return r.Complete(STATUS_NO_SUCH_FILE);
    }
    if (slots == 0) {
      YmfsLog(1, 'E', vcb, u"OutputBufferLength[0x%x] error", r.OutputLength);
      return r.Complete(STATUS_BUFFER_TOO_SMALL);
    }
    WriteNodeInfo(r, kListHeadSize, start);
    returned = 1;
  } else {
    ULONG seen = 0;
    NTSTATUS status = GuardedStep(vcb, u"YmfsGetNextFcbTopDown2", [&] {
      for (PFCB node = start; node; node = YmfsGetNextFcbTopDown(IrpContext, node, start)) {
        if (YmfsIsFile(node) && IsReserved(node)) continue;
        ++seen;
        if (returned < slots) WriteNodeInfo(r, kListHeadSize + returned++ * kNodeInfoSize, node);
      }
      return STATUS_SUCCESS;
    });
    if (!NT_SUCCESS(status)) return r.Complete(status);
    if (seen > total) {
      YmfsLog(1, 'W', vcb, u" NumOfFileNodeReturnedCount > TotalNumOfFileNode");
      total = seen;
    }
  }
  const RWKFS_FILE_NODE_LIST head{total, returned};
  r.WriteOutput(0, &head, sizeof(head));
  return r.Complete(STATUS_SUCCESS, kListHeadSize + static_cast<ULONG_PTR>(returned) * kNodeInfoSize);
}

NTSTATUS RwkfsrGetDirectoryChildNodeList(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  RwkfsVolumeLock lock(r);
  std::vector<UCHAR> input;
  if (NTSTATUS s = Start(r, lock, false, sizeof(WCHAR), &input); s != STATUS_SUCCESS) return s;
  PVCB vcb = r.Vcb;
  bool tooLong = false;
  const std::u16string path = PathOf(input, 0, r.InputLength, &tooLong);
  PFCB dir = nullptr;
  if (NTSTATUS s = ResolvePath(r, path, tooLong, &dir); !NT_SUCCESS(s)) return r.Complete(s);
  if (!YmfsIsDirectory(dir)) return r.Complete(STATUS_INVALID_PARAMETER);
  if (dir->FcbState & FCB_STATE_DELETE_ON_CLOSE) {
    YmfsLog(1, 'E', vcb, u"Directory[%llX] STATE_DELETE_ON_CLOSE", dir->UniqueID);
    return r.Complete(STATUS_NO_SUCH_FILE);
  }
  const ULONG slots = (r.OutputLength - kListHeadSize) / kChildInfoSize;
  ULONG returned = 0, children = 0;
  NTSTATUS status = GuardedStep(vcb, u"FileNodeInfo", [&] {
    for (PFCB node = dir; node; node = node == dir ? FirstChildOf(dir) : NextSiblingOf(node)) {
      if (node != dir) ++children;
      if (returned >= slots) continue;
      if (Orphan(vcb, node)) continue;
      YmfsVerifyFcb_Real(IrpContext, node);
      if (IsReserved(node) && !r.CallerIsPrivileged()) continue;
      if (node->FcbState & FCB_STATE_DELETE_ON_CLOSE) {
        YmfsLog(1, 'W', vcb, u"Skip Node[%llX] :FCB_STATE_DELETE_ON_CLOSE", node->UniqueID);
        continue;
      }
      WriteChildInfo(r, kListHeadSize + returned++ * kChildInfoSize, node);
    }
    return STATUS_SUCCESS;
  });
  if (!NT_SUCCESS(status)) return r.Complete(status);
  const RWKFS_FILE_NODE_LIST head{children + 1, returned};
  r.WriteOutput(0, &head, sizeof(head));
  return r.Complete(STATUS_SUCCESS, kListHeadSize + static_cast<ULONG_PTR>(returned) * kChildInfoSize);
}

NTSTATUS RwkfsrGetHashList(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  RwkfsVolumeLock lock(r);
  std::vector<UCHAR> input;
  constexpr ULONG kPathOffset = sizeof(RWKFS_HASH_LIST_REQUEST_HEAD);
  if (NTSTATUS s = Start(r, lock, false, kPathOffset + 3, &input, false); s != STATUS_SUCCESS) return s;
  PVCB vcb = r.Vcb;
  const UCHAR listType = input[0];
  bool tooLong = false;
  const std::u16string path = PathOf(input, kPathOffset, r.InputLength, &tooLong);
  PFCB start = nullptr;
  if (NTSTATUS s = ResolvePath(r, path, tooLong, &start); !NT_SUCCESS(s)) return r.Complete(s);
  if (r.OutputLength < kHashHeadSize) {
    YmfsLog(1, 'E', vcb, u"Buffer Too Small. BufferLength=[%d]", r.OutputLength);
    return r.Complete(STATUS_BUFFER_TOO_SMALL);
  }
  r.ProbeOutput();
  HashTotals totals;
  NTSTATUS status;
  switch (listType) {
    case 0:
      status = HashListOfFile(r, start, r.OutputLength - kHashHeadSize, kHashHeadSize, &totals);
      if (NT_SUCCESS(status)) WriteHashHead(r, totals);
      break;
    case 1:
    case 2:
      status = jov::SehTry([&] { return HashListOfTree(r, start, listType, &totals); },
                           [](PEXCEPTION_POINTERS) { return EXCEPTION_EXECUTE_HANDLER; },
                           [&](NTSTATUS code) {
                             YmfsLog(1, 'E', vcb, u"Exception Occurd %x", code);
                             return code;
                           });
      break;
    default:
      status = STATUS_INVALID_PARAMETER;
      break;
  }
  if (!NT_SUCCESS(status)) return r.Complete(status);
  return r.Complete(status, kHashHeadSize + totals.Written);
}
