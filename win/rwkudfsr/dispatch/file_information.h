// What the information requests share: the state bits they set for the metadata writer and cleanup,
// the attribute rule of the queries, the proxy file's access rule and the fast-I/O state of a file.
#pragma once

#include <cstring>
#include <string>

#include "dispatch/dispatch.h"

namespace fileinfo {

// FcbState bits as the information requests use them.
constexpr ULONG kTruncateAtCleanup = 0x00000002;   // cleanup cuts the allocation to the file size
constexpr ULONG kDirEntriesDirty = 0x01000000;     // the directory's FIDs are rewritten
constexpr ULONG kFeDirty = 0x02000000;             // the file entry is rewritten
constexpr ULONG kAllocationDirty = 0x04000000;     // the allocation descriptors are rewritten
constexpr ULONG kCollateral = 0x08000000;

// Ccb flags: a time the handle fixed, which cleanup does not stamp.
constexpr ULONG kCcbFixedLastWrite = 0x10;
constexpr ULONG kCcbFixedLastAccess = 0x20;
constexpr ULONG kCcbFixedCreation = 0x40;

// Write-protect reasons that leave fast I/O possible.
constexpr ULONG kFastIoTolerated = 0x00080000 | 0x00000800;

// A field of an information record at its byte offset (records may sit unaligned in the caller's buffer).
template <typename T>
void Put(PUCHAR At, ULONG Offset, T Value) {
  std::memcpy(At + Offset, &Value, sizeof(T));
}

// The attributes reported for a node: the stored ones, temporary added, 0 shown as normal.
inline ULONG ReportedAttributes(PFCB Fcb, ULONG Stored) {
  ULONG attributes = Stored;
  if (Fcb->FcbState & FCB_STATE_TEMPORARY) attributes |= FILE_ATTRIBUTE_TEMPORARY;
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

// The calling process is the volume's privileged process in privileged mode.
inline bool PrivilegedCaller(PVCB Vcb) {
  return (Vcb->VcbState & VCB_STATE_FLAG_PRIVILEGED_MODE) && YmfsIsPrivilegedProcess(Vcb);
}

// The root directory's network-open time: 1980-01-01 00:00 local time as system time.
LARGE_INTEGER RootNetworkTime();

// The full path of a node from the volume root; built from the parent chain when no stored name helps.
std::u16string FullPath(PIRP_CONTEXT IrpContext, PFCB Fcb);

}  // namespace fileinfo

// Recomputes the file's fast-I/O state after a change of its locks, oplock or writes.
void YmfsSetFastIoState(PFCB Fcb);
