// A file's unique ID, by the handle open on it or by its path from the volume root through a volume
// handle. A reserved file (the privileged writer's) is named only to the privileged process.
#include <cstring>
#include <string>
#include <vector>

#include "control/private_controls.h"
#include "structures/fcb_lifecycle.h"
#include "structures/name_tree.h"
#include "support/error_log.h"

namespace {

// Files the privileged writer reserved are counted apart: the same bit marks them.
constexpr ULONG kReservedFile = FCB_STATE_PROXY_FILE;
constexpr ULONG kUniqueIdRecord = 9;
constexpr USHORT kLongestComponent = 510;

NTSTATUS Answer(RwkfsControlRequest& request, PFCB Fcb) {
  if ((Fcb->FcbState & kReservedFile) && !request.CallerIsPrivileged()) {
    YmfsLog(1, 'E', request.Vcb, u"err $proxy File is need to enter PrivilegedAccess");
    return STATUS_INVALID_PARAMETER;
  }
  UCHAR record[kUniqueIdRecord] = {};
  std::memcpy(record, &Fcb->UniqueID, sizeof(Fcb->UniqueID));
  record[8] = YmfsIsStream(Fcb) ? 1 : 0;
  if (request.OutputLength < kUniqueIdRecord) return STATUS_BUFFER_TOO_SMALL;
  request.ProbeOutput();
  request.WriteOutput(0, record, kUniqueIdRecord);
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS RwkfsrCtrlGetFileUniqueID(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest request(IrpContext, Irp);
  YmfsLog(3, 'D', request.Vcb, u"Function START");
  if (request.TypeOfOpen != UserFileOpen) {
    YmfsLog(1, 'E', request.Vcb, u"err type of open is not UserFileOpen.");
    return request.Complete(STATUS_INVALID_PARAMETER);
  }
  if (!request.Vcb) {
    YmfsLog(1, 'E', nullptr, u"err Vcb is NULL.");
    return request.Complete(STATUS_INVALID_PARAMETER);
  }
  if (!request.Fcb) {
    YmfsLog(1, 'E', request.Vcb, u"Fcb is null");
    const ULONG64 zero = 0;
    if (request.OutputLength >= sizeof(zero)) {
      request.ProbeOutput();
      request.WriteOutput(0, &zero, sizeof(zero));
    }
    return request.Complete(STATUS_UNSUCCESSFUL);
  }
  const NTSTATUS status = Answer(request, request.Fcb);
  return request.Complete(status, NT_SUCCESS(status) ? kUniqueIdRecord : 0);
}

NTSTATUS RwkfsrCtrlGetFileUniqueIDWithFullPathName(PIRP_CONTEXT IrpContext, PIRP Irp) {
  RwkfsControlRequest request(IrpContext, Irp);
  PVCB Vcb = request.Vcb;
  YmfsLog(3, 'D', Vcb, u"Function START");
  if (request.TypeOfOpen != UserVolumeOpen) {
    YmfsLog(1, 'E', Vcb, u"err type of open is not UserVolumeOpen.");
    return request.Complete(STATUS_INVALID_PARAMETER);
  }
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, u"err Vcb is NULL.");
    return request.Complete(STATUS_INVALID_PARAMETER);
  }
  if (request.InputLength < 4) {
    YmfsLog(1, 'E', Vcb, u"InputBufferLength[0x%x] error", request.InputLength);
    return request.Complete(STATUS_BUFFER_TOO_SMALL);
  }
  if (!request.Input) {
    YmfsLog(1, 'E', Vcb, u"InputBuffer is NULL");
    return request.Complete(STATUS_INVALID_PARAMETER);
  }
  // The path is copied once, and only as far as the input reaches: a Length past it is refused.
  std::vector<UCHAR> input(request.InputLength);
  request.CopyInput(input.data(), request.InputLength);
  USHORT length = 0;
  std::memcpy(&length, input.data(), sizeof(length));
  if (length > request.InputLength - 2 || (length & 1)) {
    YmfsLog(1, 'E', Vcb, u"Path Length[0x%x] exceeds InputBufferLength[0x%x]", length, request.InputLength);
    return request.Complete(STATUS_INVALID_PARAMETER);
  }
  std::u16string path(length / 2, u'\0');
  std::memcpy(path.data(), input.data() + 2, length);

  YmfsAcquireSharedVcb(IrpContext, Vcb);
  NTSTATUS status = STATUS_SUCCESS;
  PFCB target = nullptr;
  {
    jov::TerminationHandler release([&](bool abnormal) {
      if (abnormal) YmfsLog(1, 'E', Vcb, u"Detect AbnormalTermination");
      ExReleaseResourceLite(&Vcb->VcbResource);
    });
    UNICODE_STRING remaining;
    remaining.Buffer = path.data();
    remaining.Length = remaining.MaximumLength = static_cast<USHORT>(path.size() * sizeof(WCHAR));
    // A leading backslash is allowed.
    if (remaining.Length && remaining.Buffer[0] == u'\\') {
      ++remaining.Buffer;
      remaining.Length -= sizeof(WCHAR);
      remaining.MaximumLength = remaining.Length;
    }
    PFCB current = Vcb->RootDcb;
    while (current && remaining.Length) {
      if (remaining.Buffer[0] == u'\\') {
        YmfsLog(2, 'D', Vcb, u"try_return go to try_exit.");
        status = STATUS_OBJECT_NAME_INVALID;
        break;
      }
      UNICODE_STRING component, rest;
      FsRtlDissectName(remaining, &component, &rest);
      if (component.Length > kLongestComponent) {
        YmfsLog(2, 'D', Vcb, u"try_return go to try_exit.");
        status = STATUS_OBJECT_NAME_INVALID;
        break;
      }
      YmfsVerifyFcb_Real(IrpContext, current);
      WCHAR upper[kLongestComponent / sizeof(WCHAR)];
      UNICODE_STRING name{0, kLongestComponent, upper};
      RtlUpcaseUnicodeString(&name, &component, FALSE);
      PFCB found = YmfsIsDirectory(current)
                       ? YmfsFindFcb(IrpContext, current, &current->Specific.Dcb.NameTreeRoot, &name, nullptr)
                       : nullptr;
      if (!found) {
        current = nullptr;
        break;
      }
      if (!rest.Length) target = found;
      current = found;
      remaining = rest;
    }
    if (NT_SUCCESS(status)) {
      if (!target) {
        YmfsLog(1, 'E', Vcb, u"Fcb is null");
        status = STATUS_UNSUCCESSFUL;
      } else {
        status = Answer(request, target);
      }
    }
  }
  YmfsLog(3, 'D', Vcb, u"Function End return value is %08X", status);
  return request.Complete(status, NT_SUCCESS(status) ? kUniqueIdRecord : 0);
}
