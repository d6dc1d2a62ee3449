// Reads and writes of a file-backed buffer (KGlobalBufferUseFile) done on a system worker thread.
//
// The caller holds the volume's drive-command mutex and may run in a file-system context in which
// file I/O of its own must not start; the worker thread of the delayed queue does the transfer while
// the caller waits at passive level, so the buffer and the data stay valid throughout.
#include "metadata_writer/metadata_writer.h"

#include "support/driver_pool.h"
#include "support/error_log.h"

namespace {

constexpr ULONG kContextTag = jov::PoolTag("MqCA");

struct BUFFER_FILE_IO_CONTEXT {
  KGlobalBufferUseFile* Buffer;
  BOOLEAN Write;
  PVOID Data;
  ULONG Offset;
  ULONG Length;
  KEVENT Event;
  NTSTATUS Status;
};

}  // namespace

NTSTATUS RwkfsrPerformGlobalBufferUseFileUseRwWorkItem(PIRP_CONTEXT, PVCB Vcb, KGlobalBufferUseFile* Buffer,
                                                       BOOLEAN Write, ULONG Offset, ULONG Length, PVOID Data) {
  YmfsLog(3, 'D', Vcb, u"Function Start");
  PIO_WORKITEM workItem = IoAllocateWorkItem(Vcb->TargetDeviceObject);
  if (!workItem) {
    YmfsLog(1, 'E', Vcb, u"WorkItem Not Allocate");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  auto* context = static_cast<BUFFER_FILE_IO_CONTEXT*>(MyAllocatePool(YMFS_POOL_NONPAGED, sizeof(BUFFER_FILE_IO_CONTEXT), kContextTag));
  if (!context) {
    IoFreeWorkItem(workItem);
    YmfsLog(1, 'E', Vcb, u"Context Not Allocate");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  RtlZeroMemory(context, sizeof(*context));
  context->Buffer = Buffer;
  context->Write = Write;
  context->Data = Data;
  context->Offset = Offset;
  context->Length = Length;
  KeInitializeEvent(&context->Event, NotificationEvent, FALSE);
  IoQueueWorkItem(workItem, RwkfsrKGlobalBufferUseFileWorkerRoutine, DelayedWorkQueue, context);
  KeWaitForSingleObject(&context->Event, Executive, KernelMode, FALSE, nullptr);
  const NTSTATUS status = context->Status;
  MyFreePoolWithTag(context, kContextTag);
  IoFreeWorkItem(workItem);
  YmfsLog(3, 'D', Vcb, u"Function End");
  return status;
}

void RwkfsrKGlobalBufferUseFileWorkerRoutine(PDEVICE_OBJECT, PVOID Context) {
  YmfsLog(3, 'D', nullptr, u"Function Start");
  auto* context = static_cast<BUFFER_FILE_IO_CONTEXT*>(Context);
  if (!context) {
    YmfsLog(1, 'E', nullptr, u"Context : NULL");
    return;
  }
  context->Status = context->Write ? context->Buffer->Write(context->Length, context->Data, context->Offset)
                                   : context->Buffer->Read(context->Length, context->Data, context->Offset);
  KeSetEvent(&context->Event, IO_NO_INCREMENT, FALSE);
  YmfsLog(3, 'D', nullptr, u"Function End");
}
