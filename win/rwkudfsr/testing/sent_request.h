// A request sent by a test straight to the device of a file object (IoCallDriver), outside the Zw
// calls: for minor functions and flags those calls never set (MDL transfers, reads that may not wait,
// oplock requests kept pending). Its completion is recorded; an MDL the driver made over the buffer
// goes with it.
#pragma once

#include <atomic>
#include <thread>

#include "kernel/kernel.h"

// A request sent straight to the volume for a handle's file object, its completion recorded.
struct SentRequest {
  PIRP irp = nullptr;
  KEVENT done;
  NTSTATUS returned = STATUS_PENDING;
  NTSTATUS status = STATUS_PENDING;
  ULONG_PTR information = 0;

  SentRequest(PFILE_OBJECT fileObject, UCHAR major, UCHAR minor) {
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    PDEVICE_OBJECT device = IoGetRelatedDeviceObject(fileObject);
    irp = IoAllocateIrp(device->StackSize, FALSE);
    irp->Tail.Overlay.Thread = PsGetCurrentThread();
    irp->Tail.Overlay.OriginalFileObject = fileObject;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->MinorFunction = minor;
    next->FileObject = fileObject;
    IoSetCompletionRoutine(irp, Completed, this, TRUE, TRUE, TRUE);
  }
  ~SentRequest() {
    // An MDL the driver made over the buffer goes with the request.
    for (PMDL mdl = irp->MdlAddress; mdl;) {
      PMDL next = mdl->Next;
      if (mdl->MdlFlags & MDL_PAGES_LOCKED) MmUnlockPages(mdl);
      IoFreeMdl(mdl);
      mdl = next;
    }
    IoFreeIrp(irp);
  }
  PIO_STACK_LOCATION Next() { return IoGetNextIrpStackLocation(irp); }
  NTSTATUS Send() {
    returned = IoCallDriver(IoGetRelatedDeviceObject(Next()->FileObject), irp);
    return returned;
  }
  void Wait() { KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr); }
  bool Finished() { return KeReadStateEvent(&done) != 0; }

  static inline std::atomic<int> completions{0};
  int order = 0;  // among the completions of the test process
  std::thread::id thread;

  static NTSTATUS Completed(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* self = static_cast<SentRequest*>(context);
    self->order = ++completions;
    self->thread = std::this_thread::get_id();
    self->status = irp->IoStatus.Status;
    self->information = irp->IoStatus.Information;
    KeSetEvent(&self->done, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
  }
};

