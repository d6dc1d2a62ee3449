// A file's own settings for the writer: its ICB file type, its permissions and the writer allocation
// of its handle; and the number and names of a file's named streams.
//
// Only files take the settings: a directory given a file's ICB type would be written as a file and its
// tree lost on the disc. The stream request holds the file shared while it counts the streams, and
// reports the length of the name it actually returns.
#include <algorithm>
#include <cstring>

#include "control/writer_requests.h"
#include "metadata_writer/fid_images.h"
#include "structures/fcb_lifecycle.h"
#include "structures/file_alloc.h"
#include "structures/metadata_map.h"
#include "support/error_log.h"

namespace {

struct CustomFileSetting {
  ULONG FileAttributes;  // 0: ICB file type 5; 1: the product's user-data type
  ULONG ControlOptions;  // 0: writer allocation off; 1: on for this handle; 2: accepted, logged only
  ULONG Permissions;
};
static_assert(sizeof(CustomFileSetting) == 12);

constexpr ULONG kInhibitSpanningDiscWrite = 2;
constexpr ULONG kChangeRights = 0x6B5A;  // write, change-attribute and delete of other, group and owner
constexpr ULONG kStreamPermissions = 0x7FFF;
constexpr ULONG kReadOnlyAttribute = 0x1;
constexpr ULONG kStreamHeadSize = 20;
constexpr ULONG kCountOnlySize = 16;
constexpr ULONG kNameRoom = 516;
constexpr ULONG kNameCopied = 256;  // the most of a name the stream count routine copies

NTSTATUS RefuseLine(RwkfsControlRequest& r, NTSTATUS Status) {
  YmfsLog(1, 'E', r.Vcb, u"Function returns error.  Value is %08X", Status);
  return r.Complete(Status);
}

// A file or directory handle with its Fcb, on a volume not mounted raw; else the refusal (completed).
NTSTATUS FileTarget(RwkfsControlRequest& r, const WCHAR* Name) {
  if (r.TypeOfOpen != UserFileOpen && r.TypeOfOpen != UserDirectoryOpen) return RefuseLine(r, STATUS_INVALID_PARAMETER);
  if (!r.Fcb || !r.Vcb) {
    YmfsLog(1, 'E', r.Vcb, u"FcbOrDcb is NULL");
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  if (r.Vcb->MountInfo.AccessMode == RWKFS_ACCESS_MODE_RAW) {
    YmfsLog(1, 'E', r.Vcb, u"[%wc:UniqueID %08X] %ws error: raw mode.", r.Vcb->DosName, r.Vcb->UniqueID, Name);
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  return STATUS_SUCCESS;
}

class FcbHold {
 public:
  ~FcbHold() {
    if (fcb_) ExReleaseResourceLite(fcb_->Header.Resource);
    if (vcb_) ExReleaseResourceLite(&vcb_->VcbResource);
  }
  void Vcb(PVCB vcb) { vcb_ = vcb; }
  void Fcb(PFCB fcb) { fcb_ = fcb; }

 private:
  PVCB vcb_ = nullptr;
  PFCB fcb_ = nullptr;
};

}  // namespace

NTSTATUS YmfsCtrlCustomizeFileSetting(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  FcbHold hold;
  if (r.TypeOfOpen == UserDirectoryOpen) {
    YmfsLog(1, 'E', r.Vcb, u"CustomizeFileSetting error: a directory keeps its file type.");
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  if (NTSTATUS s = FileTarget(r, u"CustomizeFileSetting"); s != STATUS_SUCCESS) return s;
  PVCB vcb = r.Vcb;
  PFCB fcb = r.Fcb;
  if (r.InputLength < sizeof(CustomFileSetting)) return RefuseLine(r, STATUS_BUFFER_TOO_SMALL);
  if (!r.Input) {
    YmfsLog(1, 'E', vcb, u"pCustomFileSetting is NULL");
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  CustomFileSetting setting{};
  r.CopyInput(&setting, sizeof(setting));
  const bool preChecked = (setting.FileAttributes <= 1 && setting.ControlOptions <= 1) ||
                          setting.ControlOptions == 0 || setting.ControlOptions == kInhibitSpanningDiscWrite;
  if (!preChecked) return RefuseLine(r, STATUS_INVALID_PARAMETER);
  if (!YmfsAcquireExclusiveVcb(IrpContext, vcb)) {
    YmfsLog(1, 'E', vcb, u"Cannot acquire Vcb. %08X", STATUS_UNSUCCESSFUL);
    return r.Complete(STATUS_UNSUCCESSFUL);
  }
  hold.Vcb(vcb);
  if (!r.Ccb || !YmfsAcquireExclusiveFcb(IrpContext, fcb)) {
    YmfsLog(1, 'E', vcb, u"Cannot acquire Fcb. %08X", STATUS_UNSUCCESSFUL);
    return r.Complete(STATUS_UNSUCCESSFUL);
  }
  hold.Fcb(fcb);
  YmfsVerifyFcb_Real(IrpContext, fcb);
  if (!YmfsCallerIsPrivilegedWriter(vcb)) return RefuseLine(r, STATUS_ACCESS_DENIED);
  const bool stream = YmfsIsStream(fcb);
  UCHAR fileType;
  switch (setting.FileAttributes) {
    case 0:
      fileType = 5;
      break;
    case 1:
      fileType = stream ? 5 : YMFS_FILE_TYPE_NO_EXECUTE;
      break;
    default:
      return RefuseLine(r, STATUS_INVALID_PARAMETER);
  }
  fcb->FileTypes = fileType;
  ULONG permissions = setting.Permissions;
  if (stream) {
    permissions = kStreamPermissions;
  } else if (fcb->FileAttributes & kReadOnlyAttribute) {
    permissions &= ~kChangeRights;
  } else {
    permissions |= kChangeRights;
  }
  fcb->Permissions = permissions;
  switch (setting.ControlOptions) {
    case 0:
      fcb->FcbState &= ~FCB_STATE_WRITER_ALLOCATION;
      break;
    case 1:
      fcb->FcbState |= FCB_STATE_WRITER_ALLOCATION;
      r.Ccb->CcbFlags |= CCB_FLAG_WRITER_ALLOCATION;
      break;
    default:
      YmfsLog(1, 'I', vcb, u"RWKFS_FILE_INHIBIT_SPANNING_DISC_WRITE call.");
      break;
  }
  // The writer's file stays a ghost until the privileged mode ends: its allocation rebuild finds it there.
  RwkfsAddToGhostList(vcb, fcb);
  return r.Complete(STATUS_SUCCESS);
}

NTSTATUS YmfsCtrlQueryCustomFileSetting(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  if (NTSTATUS s = FileTarget(r, u"QueryCustomFileSetting"); s != STATUS_SUCCESS) return s;
  PVCB vcb = r.Vcb;
  PFCB fcb = r.Fcb;
  if (r.OutputLength < sizeof(CustomFileSetting)) return RefuseLine(r, STATUS_BUFFER_TOO_SMALL);
  if (!YmfsAcquireSharedFcb(IrpContext, fcb)) {
    YmfsLog(1, 'E', vcb, u"Cannot acquire Fcb. %08X", STATUS_UNSUCCESSFUL);
    return r.Complete(STATUS_UNSUCCESSFUL);
  }
  FcbHold hold;
  hold.Fcb(fcb);
  YmfsVerifyFcb_Real(IrpContext, fcb);
  r.ProbeOutput();
  const CustomFileSetting setting{fcb->FileTypes == YMFS_FILE_TYPE_NO_EXECUTE ? 1u : 0u,
                                  (fcb->FcbState & FCB_STATE_WRITER_ALLOCATION) ? 1u : 0u, fcb->Permissions};
  r.WriteOutput(0, &setting, sizeof(setting));
  return r.Complete(STATUS_SUCCESS, sizeof(setting));
}

NTSTATUS YmfsCtrlGetFileAlternateStreamInfo(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest r(IrpContext, Irp);
  if (r.TypeOfOpen != UserFileOpen) {
    YmfsLog(1, 'E', r.Vcb, u"TypeOfOpen[0x%x] error.", r.TypeOfOpen);
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  PVCB vcb = r.Vcb;
  PFCB fcb = r.Fcb;
  if (!vcb || !fcb) {
    YmfsLog(1, 'E', vcb, u"Vcb or FcbOrDcb is NULL");
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  if (r.InputLength != sizeof(ULONG)) {
    YmfsLog(1, 'E', vcb, u"InputBufferLength[0x%x] error", r.InputLength);
    return r.Complete(STATUS_BUFFER_TOO_SMALL);
  }
  if (!r.Input) {
    YmfsLog(1, 'E', vcb, u"InputBuffer is NULL");
    return r.Complete(STATUS_INVALID_PARAMETER);
  }
  ULONG index = 0;
  r.CopyInput(&index, sizeof(index));
  const bool countOnly = r.OutputLength == kCountOnlySize;
  if (!countOnly && r.OutputLength < kStreamHeadSize) {
    YmfsLog(1, 'E', vcb, u"OutputBufferLength[0x%x] error", r.OutputLength);
    return r.Complete(STATUS_BUFFER_TOO_SMALL);
  }
  // Streams come and go under the file's resource: count them and take the name under it.
  if (!YmfsAcquireSharedFcb(IrpContext, fcb)) {
    YmfsLog(1, 'E', vcb, u"Cannot acquire Fcb. %08X", STATUS_UNSUCCESSFUL);
    return r.Complete(STATUS_UNSUCCESSFUL);
  }
  FcbHold hold;
  hold.Fcb(fcb);
  ULONG count = 0, nameLength = 0;
  WCHAR name[kNameRoom / sizeof(WCHAR)] = {};
  RwkfsCalcStreamFileInfo(IrpContext, fcb, index, &count, &nameLength, countOnly ? nullptr : name);
  if (count == 0) {
    if (fcb->FullFileName.Buffer) {
      YmfsLog(1, 'E', vcb, u"File[%wZ]: TotalNumOfAlternateStream is Zero error", &fcb->FullFileName);
    } else {
      YmfsLog(1, 'E', vcb, u"TotalNumOfAlternateStream is Zero!! error");
    }
    return r.Complete(STATUS_OBJECT_NAME_NOT_FOUND);
  }
  r.ProbeOutput();
  const ULONG64 index64 = index;
  r.WriteOutput(0, &count, sizeof(count));
  r.WriteOutput(8, &index64, sizeof(index64));
  if (countOnly) return r.Complete(STATUS_SUCCESS, 12);
  // The name as copied, cut to whole characters that leave room for the terminator.
  ULONG bytes = std::min(nameLength, kNameCopied) & ~1u;
  const ULONG room = r.OutputLength - kStreamHeadSize;
  bytes = std::min(bytes, room >= sizeof(WCHAR) ? (room - ULONG{sizeof(WCHAR)}) & ~1u : 0u);
  const ULONG lengthOfName = bytes + sizeof(WCHAR);
  const WCHAR terminator = 0;
  r.WriteOutput(kStreamHeadSize, name, bytes);
  r.WriteOutput(kStreamHeadSize + bytes, &terminator, sizeof(terminator));
  r.WriteOutput(16, &lengthOfName, sizeof(lengthOfName));
  YmfsLog(2, 'D', vcb, u"TotalNumOfAlternateStream[%d] Index[%d] LengthOfName[%d]", count, index, lengthOfName);
  return r.Complete(STATUS_SUCCESS, kStreamHeadSize + lengthOfName);
}
