// The frame of the private control request handlers: the request's target decoded from its file
// object, the caller's buffers reached within their lengths (probed first for a user-mode caller),
// completion exactly once.
//
// Input is copied into the handler's own record once, so a caller that changes its buffer while the
// request runs cannot change what the handler checked. Output is written through WriteOutput, which
// cuts every write at the output length.
#include <algorithm>
#include <cstring>
#include <exception>

#include "control/private_controls.h"
#include "drive/non_cached_io.h"
#include "support/error_log.h"

RwkfsControlRequest::RwkfsControlRequest(PIRP_CONTEXT IrpContext, PIRP Irp) : IrpContext(IrpContext), Irp(Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  TypeOfOpen = YmfsDecodeFileObject(stack->FileObject, &Vcb, &Fcb, &Ccb);
  InputLength = stack->Parameters.FileSystemControl.InputBufferLength;
  OutputLength = stack->Parameters.FileSystemControl.OutputBufferLength;
  Input = stack->Parameters.FileSystemControl.Type3InputBuffer;
  RequestorMode = Irp->RequestorMode;
  if (Vcb && !IrpContext->Vcb) IrpContext->Vcb = Vcb;
  exceptions_ = std::uncaught_exceptions();
}

RwkfsControlRequest::~RwkfsControlRequest() {
  if (completed_ && std::uncaught_exceptions() == exceptions_) YmfsCompleteRequest(IrpContext, Irp, status_);
}

NTSTATUS RwkfsControlRequest::Complete(NTSTATUS Status, ULONG_PTR Information) {
  if (completed_) return status_;
  completed_ = true;
  status_ = Status;
  Irp->IoStatus.Information = Information;
  return Status;
}

template <typename Body>
void RwkfsControlRequest::Guarded(Body&& body) {
  jov::SehTry(
      [&] {
        body();
        return 0;
      },
      [&](PEXCEPTION_POINTERS) { return FromUserMode() ? EXCEPTION_EXECUTE_HANDLER : EXCEPTION_CONTINUE_SEARCH; },
      [&](NTSTATUS code) -> int {
        YmfsLog(1, 'E', Vcb, u"Catch exception state[0x%x]", code);
        YmfsRaiseStatus(IrpContext, FsRtlIsNtstatusExpected(code) ? code : STATUS_INVALID_USER_BUFFER);
      });
}

void RwkfsControlRequest::CopyInput(void* Record, ULONG Size) {
  const ULONG count = std::min(InputLength, Size);
  RtlZeroMemory(Record, Size);
  Guarded([&] {
    if (FromUserMode()) ProbeForRead(Input, InputLength, 1);
    std::memcpy(Record, Input, count);
  });
}

NTSTATUS RwkfsControlRequest::TakeInput(void* Record, ULONG Size, ULONG Minimum, const WCHAR* NullLine) {
  if (InputLength < Minimum) {
    YmfsLog(1, 'E', Vcb, u"InputBufferLength[0x%x] error", InputLength);
    return Complete(STATUS_BUFFER_TOO_SMALL);
  }
  if (!Input) {
    YmfsLog(1, 'E', Vcb, NullLine);
    return Complete(STATUS_INVALID_PARAMETER);
  }
  CopyInput(Record, Size);
  return STATUS_SUCCESS;
}

void RwkfsControlRequest::ProbeOutput() {
  Guarded([&] {
    if (!FromUserMode()) return;
    // Page zero is never the caller's: a missing buffer with a length faults as the platform's probe would.
    if (!Irp->UserBuffer && OutputLength) ExRaiseStatus(STATUS_ACCESS_VIOLATION);
    ProbeForWrite(Irp->UserBuffer, OutputLength, 1);
  });
}

PVOID RwkfsControlRequest::Output() { return YmfsMapUserBuffer(IrpContext, Irp); }

ULONG RwkfsControlRequest::WriteOutput(ULONG Offset, const void* Data, ULONG Size) {
  if (Offset >= OutputLength || Size == 0) return 0;
  const ULONG count = std::min(Size, OutputLength - Offset);
  Guarded([&] {
    auto output = static_cast<PUCHAR>(Output());
    if (!output) ExRaiseStatus(STATUS_INVALID_USER_BUFFER);
    std::memcpy(output + Offset, Data, count);
  });
  return count;
}

void RwkfsControlRequest::ZeroOutput() {
  if (OutputLength == 0) return;
  Guarded([&] {
    auto output = static_cast<PUCHAR>(Output());
    if (!output) ExRaiseStatus(STATUS_INVALID_USER_BUFFER);
    std::memset(output, 0, OutputLength);
  });
}

BOOLEAN RwkfsControlRequest::CallerIsPrivileged() const {
  return Vcb && (Vcb->VcbState & VCB_STATE_FLAG_PRIVILEGED_MODE) && YmfsIsPrivilegedProcess(Vcb);
}

void RwkfsrCheckVolumeForRequest(PIRP_CONTEXT IrpContext, PIRP Irp, PVCB Vcb, BOOLEAN RequireRealDevice) {
  PDEVICE_OBJECT real = Vcb->Vpb ? Vcb->Vpb->RealDevice : nullptr;
  if ((!real && RequireRealDevice) || (real && (real->Flags & DO_VERIFY_VOLUME))) {
    if (real) IoSetHardErrorOrVerifyDevice(Irp, real);
    WCHAR process[32] = {};
    RwkfsGetCallerProcessName(Vcb, process);
    YmfsLog(1, 'E', Vcb, u"<FS>FSDriver retrun STATUS_VERIFY_REQUIRED. Process=%ws PID=%llx", process,
            reinterpret_cast<ULONG64>(PsGetCurrentProcessId()));
    YmfsRaiseStatus(IrpContext, STATUS_VERIFY_REQUIRED);
  }
  YmfsQuickVerifyVcb_Real(IrpContext, Vcb);
}

NTSTATUS RwkfsControlRequest::RequireVolumeOpen(const WCHAR* NotVolumeLine, const WCHAR* NoVcbLine) {
  if (TypeOfOpen != UserVolumeOpen) {
    YmfsLog(1, 'E', Vcb, NotVolumeLine, TypeOfOpen);
    return Complete(STATUS_INVALID_PARAMETER);
  }
  if (!Vcb) {
    YmfsLog(1, 'E', nullptr, NoVcbLine, TypeOfOpen);
    return Complete(STATUS_INVALID_PARAMETER);
  }
  return STATUS_SUCCESS;
}

NTSTATUS RwkfsControlRequest::CannotAcquireVcb() {
  YmfsLog(1, 'E', Vcb, u"Cannot acquire Vcb. %08X", STATUS_UNSUCCESSFUL);
  return Complete(STATUS_UNSUCCESSFUL);
}

RwkfsVolumeLock::RwkfsVolumeLock(const RwkfsControlRequest& Request, bool Global) : vcb_(Request.Vcb) {
  if (!vcb_) return;
  vcbHeld_ = YmfsAcquireExclusiveVcb(Request.IrpContext, vcb_);
  if (vcbHeld_ && Global) globalHeld_ = ExAcquireResourceExclusiveLite(&YmfsData.GlobalResource, TRUE);
}

RwkfsVolumeLock::~RwkfsVolumeLock() {
  if (globalHeld_) ExReleaseResourceLite(&YmfsData.GlobalResource);
  if (vcbHeld_) ExReleaseResourceLite(&vcb_->VcbResource);
}

RwkfsSharedVolumeLock::RwkfsSharedVolumeLock(const RwkfsControlRequest& Request) : vcb_(Request.Vcb) {
  if (vcb_) held_ = YmfsAcquireSharedVcb(Request.IrpContext, vcb_);
}

RwkfsSharedVolumeLock::~RwkfsSharedVolumeLock() {
  if (held_) ExReleaseResourceLite(&vcb_->VcbResource);
}
