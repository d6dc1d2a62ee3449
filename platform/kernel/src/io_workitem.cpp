// I/O work items: executive work items that keep their device object referenced while they wait and
// run, so the driver that queued them cannot go away under them. The routine may free its own item.
#include "kernel/ex.h"
#include "kernel/io.h"

struct IO_WORKITEM {
  WORK_QUEUE_ITEM Item;
  PDEVICE_OBJECT DeviceObject;
  PIO_WORKITEM_ROUTINE Routine;
  PVOID Context;
};

namespace {

constexpr ULONG kWorkItemTag = jov::PoolTag("IoWk");

void RunWorkItem(PVOID parameter) {
  auto* item = static_cast<PIO_WORKITEM>(parameter);
  PDEVICE_OBJECT device = item->DeviceObject;
  item->Routine(device, item->Context);
  ObDereferenceObject(device);
}

}  // namespace

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT DeviceObject) {
  auto* item = static_cast<PIO_WORKITEM>(ExAllocatePoolWithTag(NonPagedPool, sizeof(IO_WORKITEM), kWorkItemTag));
  if (!item) return nullptr;
  RtlZeroMemory(item, sizeof(*item));
  item->DeviceObject = DeviceObject;
  return item;
}

void IoQueueWorkItem(PIO_WORKITEM IoWorkItem, PIO_WORKITEM_ROUTINE WorkerRoutine, WORK_QUEUE_TYPE QueueType,
                     PVOID Context) {
  ObReferenceObject(IoWorkItem->DeviceObject);
  IoWorkItem->Routine = WorkerRoutine;
  IoWorkItem->Context = Context;
  ExInitializeWorkItem(&IoWorkItem->Item, RunWorkItem, IoWorkItem);
  ExQueueWorkItem(&IoWorkItem->Item, QueueType);
}

void IoFreeWorkItem(PIO_WORKITEM IoWorkItem) { ExFreePoolWithTag(IoWorkItem, kWorkItemTag); }
