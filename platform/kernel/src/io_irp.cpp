// IRPs: allocation, the walk down the stack (IoCallDriver) and back up (IoCompleteRequest), the
// synchronous request builders and associated IRPs.
//
// Layout as on the platform: the stack locations follow the IRP; a new IRP's current location is one
// past the last, so the first IoCallDriver makes the highest location current. Completion walks the
// locations upward. Each location's completion routine was put there by the driver above it (through
// IoSetCompletionRoutine on its next location) and is called with that driver's device object, or with
// none for the routine of the IRP's issuer.
#include <cstdio>
#include <memory>

#include "io_internal.h"
#include "base/request_trace.h"
#include "kernel/ex.h"
#include "kernel/filter_frame.h"
#include "kernel/seh.h"

namespace {

constexpr ULONG kIrpTag = jov::PoolTag("Irp ");
constexpr ULONG kBufferTag = jov::kernel::kIoBufferTag;
constexpr ULONG NO_MORE_IRP_STACK_LOCATIONS = 0x35;
constexpr ULONG MULTIPLE_IRP_COMPLETE_REQUESTS = 0x44;

bool InvokesRoutine(const IO_STACK_LOCATION* stack, const IRP* irp) {
  if (!stack->CompletionRoutine) return false;
  if (irp->Cancel && (stack->Control & SL_INVOKE_ON_CANCEL)) return true;
  return NT_SUCCESS(irp->IoStatus.Status) ? (stack->Control & SL_INVOKE_ON_SUCCESS) != 0
                                          : (stack->Control & SL_INVOKE_ON_ERROR) != 0;
}

using jov::kernel::FreeMdlChain;

// The end of a thread IRP: its status and output go back to the issuer, then its event is set.
void FinishThreadRequest(PIRP irp) {
  if ((irp->Flags & IRP_BUFFERED_IO) && (irp->Flags & IRP_INPUT_OPERATION) && !NT_ERROR(irp->IoStatus.Status) &&
      irp->UserBuffer && irp->AssociatedIrp.SystemBuffer) {
    RtlCopyMemory(irp->UserBuffer, irp->AssociatedIrp.SystemBuffer, irp->IoStatus.Information);
  }
  if ((irp->Flags & IRP_DEALLOCATE_BUFFER) && irp->AssociatedIrp.SystemBuffer) {
    ExFreePoolWithTag(irp->AssociatedIrp.SystemBuffer, kBufferTag);
    irp->AssociatedIrp.SystemBuffer = nullptr;
  }
  FreeMdlChain(irp);
  PKEVENT event = irp->UserEvent;
  if (irp->UserIosb) *irp->UserIosb = irp->IoStatus;
  IoFreeIrp(irp);
  if (event) KeSetEvent(event, IO_NO_INCREMENT, FALSE);
}

// A thread IRP for the device with its next location set to the major function; nullptr when the pool
// refuses.
PIRP AllocateThreadRequest(UCHAR majorFunction, PDEVICE_OBJECT device, PKEVENT event, PIO_STATUS_BLOCK ioStatus) {
  PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
  if (!irp) return nullptr;
  irp->AllocationFlags |= jov::kernel::IRP_THREAD_REQUEST;
  irp->RequestorMode = KernelMode;
  irp->UserEvent = event;
  irp->UserIosb = ioStatus;
  irp->Tail.Overlay.Thread = PsGetCurrentThread();
  IoGetNextIrpStackLocation(irp)->MajorFunction = majorFunction;
  return irp;
}

// A system buffer of `length` bytes for a thread IRP (at least one byte), holding a copy of `input`.
bool AttachSystemBuffer(PIRP irp, ULONG length, const void* input, ULONG inputLength) {
  void* buffer = ExAllocatePoolWithTag(NonPagedPool, length ? length : 1, kBufferTag);
  if (!buffer) return false;
  RtlZeroMemory(buffer, length ? length : 1);
  if (input && inputLength) RtlCopyMemory(buffer, input, inputLength);
  irp->AssociatedIrp.SystemBuffer = buffer;
  irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
  return true;
}

bool AttachMdl(PIRP irp, PVOID buffer, ULONG length, LOCK_OPERATION operation) {
  PMDL mdl = IoAllocateMdl(buffer, length, FALSE, FALSE, irp);
  if (!mdl) return false;
  MmProbeAndLockPages(mdl, KernelMode, operation);
  return true;
}

void DiscardThreadRequest(PIRP irp) {
  if ((irp->Flags & IRP_DEALLOCATE_BUFFER) && irp->AssociatedIrp.SystemBuffer) {
    ExFreePoolWithTag(irp->AssociatedIrp.SystemBuffer, kBufferTag);
  }
  FreeMdlChain(irp);
  IoFreeIrp(irp);
}

}  // namespace

namespace jov::kernel {

bool AttachControlBuffers(PIRP irp, ULONG code, PVOID input, ULONG inputLength, PVOID output, ULONG outputLength) {
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->Parameters.DeviceIoControl.IoControlCode = code;
  stack->Parameters.DeviceIoControl.InputBufferLength = inputLength;
  stack->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
  switch (METHOD_FROM_CTL_CODE(code)) {
    case METHOD_BUFFERED:
      irp->UserBuffer = output;
      if (!inputLength && !outputLength) return true;
      if (output) irp->Flags |= IRP_INPUT_OPERATION;
      return AttachSystemBuffer(irp, inputLength > outputLength ? inputLength : outputLength, input, inputLength);
    case METHOD_IN_DIRECT:
    case METHOD_OUT_DIRECT:
      if (inputLength && !AttachSystemBuffer(irp, inputLength, input, inputLength)) return false;
      if (!output || !outputLength) return true;
      return AttachMdl(irp, output, outputLength, METHOD_FROM_CTL_CODE(code) == METHOD_IN_DIRECT ? IoReadAccess : IoWriteAccess);
    default:
      stack->Parameters.DeviceIoControl.Type3InputBuffer = input;
      irp->UserBuffer = output;
      return true;
  }
}

}  // namespace jov::kernel

void IoInitializeIrp(PIRP Irp, USHORT PacketSize, CCHAR StackSize) {
  RtlZeroMemory(Irp, PacketSize);
  Irp->Type = IO_TYPE_IRP;
  Irp->Size = PacketSize;
  Irp->StackCount = StackSize;
  Irp->CurrentLocation = static_cast<CHAR>(StackSize + 1);
  Irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(Irp + 1) + StackSize;
}

PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN ChargeQuota) {
  if (StackSize < 1) return nullptr;
  USHORT size = IoSizeOfIrp(StackSize);
  auto* irp = static_cast<PIRP>(ExAllocatePoolWithTag(NonPagedPool, size, kIrpTag));
  if (!irp) return nullptr;
  IoInitializeIrp(irp, size, StackSize);
  irp->AllocationFlags = jov::kernel::IRP_ALLOCATED_FROM_POOL;
  return irp;
}

void IoFreeIrp(PIRP Irp) {
  jov::kernel::ForgetCancelRoutine(Irp);
  if (Irp->AllocationFlags & jov::kernel::IRP_ALLOCATED_FROM_POOL) ExFreePoolWithTag(Irp, kIrpTag);
}

PIRP IoMakeAssociatedIrp(PIRP Irp, CCHAR StackSize) {
  PIRP associated = IoAllocateIrp(StackSize, FALSE);
  if (!associated) return nullptr;
  associated->Flags |= IRP_ASSOCIATED_IRP;
  associated->AssociatedIrp.MasterIrp = Irp;
  associated->RequestorMode = KernelMode;
  associated->Tail.Overlay.Thread = Irp->Tail.Overlay.Thread;
  return associated;
}

void IoCopyCurrentIrpStackLocationToNext(PIRP Irp) {
  PIO_STACK_LOCATION current = IoGetCurrentIrpStackLocation(Irp);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
  RtlCopyMemory(next, current, offsetof(IO_STACK_LOCATION, CompletionRoutine));
  next->Control = 0;
}

NTSTATUS IoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  IoSetNextIrpStackLocation(Irp);
  if (Irp->CurrentLocation <= 0) {
    KeBugCheckEx(NO_MORE_IRP_STACK_LOCATIONS, reinterpret_cast<ULONG_PTR>(Irp), 0, 0, 0);
  }
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  stack->DeviceObject = DeviceObject;
  // Whatever a driver does on its own while it handles the request is a kernel-mode call.
  jov::kernel::KernelModeScope driverCode;
  const auto dispatch = [&] {
    if (DeviceObject->FilterVolume) {
      if (auto* frame = jov::kernel::GetVolumeFilterFrame()) return frame->CallVolume(DeviceObject, Irp);
    }
    return DeviceObject->DriverObject->MajorFunction[stack->MajorFunction](DeviceObject, Irp);
  };
  jov::RequestTrace* trace = jov::RequestTrace::Active();
  if (!trace || (DeviceObject->DeviceType != FILE_DEVICE_DISK_FILE_SYSTEM &&
                 DeviceObject->DeviceType != FILE_DEVICE_CD_ROM_FILE_SYSTEM)) {
    return dispatch();
  }
  // A request that reaches a file system (its filters first), traced with what it names.
  const UCHAR major = stack->MajorFunction;
  ULONG named = 0;
  if (major == IRP_MJ_DEVICE_CONTROL) named = stack->Parameters.DeviceIoControl.IoControlCode;
  if (major == IRP_MJ_FILE_SYSTEM_CONTROL) named = stack->Parameters.FileSystemControl.FsControlCode;
  if (major == IRP_MJ_QUERY_INFORMATION) named = stack->Parameters.QueryFile.FileInformationClass;
  if (major == IRP_MJ_SET_INFORMATION) named = stack->Parameters.SetFile.FileInformationClass;
  if (major == IRP_MJ_QUERY_VOLUME_INFORMATION) named = stack->Parameters.QueryVolume.FsInformationClass;
  char detail[12];
  std::snprintf(detail, sizeof detail, "%08lX", static_cast<unsigned long>(named));
  // A create names what it opens (one field: blanks and characters past ASCII are marked).
  std::string opened;
  if (major == IRP_MJ_CREATE && stack->FileObject) {
    const UNICODE_STRING& name = stack->FileObject->FileName;
    for (USHORT i = 0; i < name.Length / sizeof(WCHAR); ++i) {
      const WCHAR c = name.Buffer[i];
      opened += c > u' ' && c < 0x7F ? static_cast<char>(c) : c == u' ' ? '_' : '?';
    }
  }
  const auto start = jov::RequestTrace::Clock::now();
  const long pid = static_cast<long>(reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId()));
  const NTSTATUS status = dispatch();
  trace->Write(start, pid, jov::RequestTrace::kFileSystemKind + major, opened.empty() ? detail : opened);
  return status;
}

void IoCompleteRequest(PIRP Irp, CCHAR PriorityBoost) {
  if (Irp->Type != IO_TYPE_IRP || Irp->CurrentLocation > Irp->StackCount + 1 ||
      Irp->IoStatus.Status == STATUS_PENDING) {
    KeBugCheckEx(MULTIPLE_IRP_COMPLETE_REQUESTS, reinterpret_cast<ULONG_PTR>(Irp), 0, 0, 0);
  }
  while (Irp->CurrentLocation <= Irp->StackCount) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    IoSkipCurrentIrpStackLocation(Irp);
    Irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) != 0;
    bool invoke = InvokesRoutine(stack, Irp);
    PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
    PVOID context = stack->Context;
    RtlZeroMemory(stack, sizeof(*stack));
    if (invoke) {
      PDEVICE_OBJECT device =
          Irp->CurrentLocation == Irp->StackCount + 1 ? nullptr : IoGetCurrentIrpStackLocation(Irp)->DeviceObject;
      if (routine(device, Irp, context) == STATUS_MORE_PROCESSING_REQUIRED) return;
    } else if (Irp->PendingReturned && Irp->CurrentLocation <= Irp->StackCount) {
      IoMarkIrpPending(Irp);
    }
  }

  if (Irp->Flags & IRP_ASSOCIATED_IRP) {
    PIRP master = Irp->AssociatedIrp.MasterIrp;
    FreeMdlChain(Irp);
    IoFreeIrp(Irp);
    if (InterlockedDecrement(&master->AssociatedIrp.IrpCount) == 0) IoCompleteRequest(master, PriorityBoost);
    return;
  }
  if (Irp->AllocationFlags & jov::kernel::IRP_THREAD_REQUEST) {
    FinishThreadRequest(Irp);
    return;
  }
  // An IRP its issuer allocated and did not keep with STATUS_MORE_PROCESSING_REQUIRED: report to the
  // issuer's block and event; the issuer frees it.
  PKEVENT event = Irp->UserEvent;
  if (Irp->UserIosb) *Irp->UserIosb = Irp->IoStatus;
  if (event) KeSetEvent(event, IO_NO_INCREMENT, FALSE);
}

PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject, PVOID InputBuffer,
                                   ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength,
                                   BOOLEAN InternalDeviceIoControl, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock) {
  PIRP irp = AllocateThreadRequest(InternalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL,
                                   DeviceObject, Event, IoStatusBlock);
  if (!irp) return nullptr;
  bool built = jov::kernel::AttachControlBuffers(irp, IoControlCode, InputBuffer, InputBufferLength, OutputBuffer,
                                                 OutputBufferLength);
  if (!built) {
    DiscardThreadRequest(irp);
    return nullptr;
  }
  return irp;
}

PIRP IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID Buffer, ULONG Length,
                                  PLARGE_INTEGER StartingOffset, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock) {
  if (MajorFunction != IRP_MJ_READ && MajorFunction != IRP_MJ_WRITE && MajorFunction != IRP_MJ_FLUSH_BUFFERS &&
      MajorFunction != IRP_MJ_SHUTDOWN) {
    return nullptr;
  }
  PIRP irp = AllocateThreadRequest(static_cast<UCHAR>(MajorFunction), DeviceObject, Event, IoStatusBlock);
  if (!irp) return nullptr;
  if (MajorFunction != IRP_MJ_READ && MajorFunction != IRP_MJ_WRITE) return irp;

  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->Parameters.Read.Length = Length;
  if (StartingOffset) stack->Parameters.Read.ByteOffset = *StartingOffset;
  bool read = MajorFunction == IRP_MJ_READ;
  irp->Flags |= read ? IRP_READ_OPERATION : IRP_WRITE_OPERATION;
  bool built = true;
  if (DeviceObject->Flags & DO_BUFFERED_IO) {
    built = AttachSystemBuffer(irp, Length, read ? nullptr : Buffer, read ? 0 : Length);
    if (read) irp->Flags |= IRP_INPUT_OPERATION;
    irp->UserBuffer = Buffer;
  } else if (DeviceObject->Flags & DO_DIRECT_IO) {
    built = AttachMdl(irp, Buffer, Length, read ? IoWriteAccess : IoReadAccess);
  } else {
    irp->UserBuffer = Buffer;
  }
  if (!built) {
    DiscardThreadRequest(irp);
    return nullptr;
  }
  return irp;
}

namespace {
thread_local PIRP t_topLevelIrp = nullptr;
}

PIRP IoGetTopLevelIrp() { return t_topLevelIrp; }
void IoSetTopLevelIrp(PIRP Irp) { t_topLevelIrp = Irp; }

BOOLEAN IoIsOperationSynchronous(PIRP Irp) {
  PFILE_OBJECT fileObject = IoGetCurrentIrpStackLocation(Irp)->FileObject;
  bool paging = (Irp->Flags & IRP_PAGING_IO) != 0;
  return (!paging && fileObject && (fileObject->Flags & FO_SYNCHRONOUS_IO)) || (Irp->Flags & IRP_SYNCHRONOUS_API) ||
         (paging && (Irp->Flags & IRP_SYNCHRONOUS_PAGING_IO));
}

namespace jov::kernel {

void FreeMdlChain(PIRP irp) {
  for (PMDL mdl = irp->MdlAddress; mdl;) {
    PMDL next = mdl->Next;
    if (mdl->MdlFlags & MDL_PAGES_LOCKED) MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    mdl = next;
  }
  irp->MdlAddress = nullptr;
}

NTSTATUS SendFileObjectRequest(PFILE_OBJECT fileObject, UCHAR majorFunction, PDEVICE_OBJECT device) {
  KEVENT event;
  IO_STATUS_BLOCK ioStatus{};
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  if (!device) device = IoGetRelatedDeviceObject(fileObject);
  PIRP irp = AllocateThreadRequest(majorFunction, device, &event, &ioStatus);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  irp->Tail.Overlay.OriginalFileObject = fileObject;
  irp->Flags |= IRP_SYNCHRONOUS_API | (majorFunction == IRP_MJ_CLOSE ? IRP_CLOSE_OPERATION : 0);
  IoGetNextIrpStackLocation(irp)->FileObject = fileObject;
  NTSTATUS status = IoCallDriver(device, irp);
  KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
  return status == STATUS_PENDING ? ioStatus.Status : status;
}

}  // namespace jov::kernel

namespace jov::kernel {

void DiscardRequest(PIRP irp) { DiscardThreadRequest(irp); }

bool AttachRequestBuffer(PIRP irp, ULONG length, const void* input, ULONG inputLength) {
  return AttachSystemBuffer(irp, length, input, inputLength);
}

bool AttachRequestMdl(PIRP irp, PVOID buffer, ULONG length, LOCK_OPERATION operation) {
  return AttachMdl(irp, buffer, length, operation);
}

PIRP NewRequest(PDEVICE_OBJECT target, UCHAR majorFunction, UCHAR minorFunction, PFILE_OBJECT fileObject) {
  PIRP irp = IoAllocateIrp(target->StackSize, FALSE);
  if (!irp) return nullptr;
  irp->RequestorMode = ExGetPreviousMode();
  irp->Tail.Overlay.Thread = PsGetCurrentThread();
  irp->Tail.Overlay.OriginalFileObject = fileObject;
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MajorFunction = majorFunction;
  stack->MinorFunction = minorFunction;
  stack->FileObject = fileObject;
  return irp;
}

namespace {

// The issuer's completion routine of a request sent without waiting: the request ends here.
NTSTATUS EndRequestLater(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  std::unique_ptr<RequestEnd> end(static_cast<RequestEnd*>(context));
  const IO_STATUS_BLOCK result = irp->IoStatus;
  if ((irp->Flags & IRP_BUFFERED_IO) && (irp->Flags & IRP_INPUT_OPERATION) && !NT_ERROR(result.Status) &&
      irp->UserBuffer && irp->AssociatedIrp.SystemBuffer) {
    RtlCopyMemory(irp->UserBuffer, irp->AssociatedIrp.SystemBuffer, result.Information);
  }
  DiscardThreadRequest(irp);
  if (end->ioStatus) *end->ioStatus = result;
  if (end->event) {
    KeSetEvent(end->event, IO_NO_INCREMENT, FALSE);
    ObDereferenceObject(end->event);
  }
  if (end->apc) end->apc(end->apcContext, end->ioStatus, 0);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

NTSTATUS SendRequestLater(PDEVICE_OBJECT target, PIRP irp, const RequestEnd& end) {
  if (end.event) {
    KeClearEvent(end.event);
    ObReferenceObject(end.event);
  }
  IoSetCompletionRoutine(irp, EndRequestLater, new RequestEnd(end), TRUE, TRUE, TRUE);
  // The request may have ended (and the IRP be gone) before IoCallDriver returns.
  return IoCallDriver(target, irp);
}

NTSTATUS SendRequest(PDEVICE_OBJECT target, PIRP irp, PIO_STATUS_BLOCK ioStatus, PVOID output, ULONG outputLength) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK result{};
  irp->UserEvent = &event;
  irp->UserIosb = &result;
  NTSTATUS status = IoCallDriver(target, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    status = result.Status;
  }
  // A driver that reports more than the caller's buffer holds is cut to the buffer.
  if (output && result.Information > outputLength) result.Information = outputLength;
  if ((irp->Flags & IRP_BUFFERED_IO) && (irp->Flags & IRP_INPUT_OPERATION) && output && !NT_ERROR(status) &&
      irp->AssociatedIrp.SystemBuffer) {
    RtlCopyMemory(output, irp->AssociatedIrp.SystemBuffer, result.Information);
  }
  DiscardThreadRequest(irp);
  result.Status = status;
  if (ioStatus) *ioStatus = result;
  return status;
}

}  // namespace jov::kernel
