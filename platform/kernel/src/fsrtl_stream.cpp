// Work handed to a fresh stack, and the filters' per-stream contexts in an advanced FCB header.
#include "kernel/fsrtl.h"

namespace {

struct OverflowItem {
  WORK_QUEUE_ITEM item;
  PVOID context;
  PKEVENT event;
  PFSRTL_STACK_OVERFLOW_ROUTINE routine;
};

void RunOverflowItem(PVOID parameter) {
  auto* work = static_cast<OverflowItem*>(parameter);
  PVOID context = work->context;
  PKEVENT event = work->event;
  PFSRTL_STACK_OVERFLOW_ROUTINE routine = work->routine;
  delete work;
  routine(context, event);
}

bool Matches(PFSRTL_PER_STREAM_CONTEXT context, PVOID owner, PVOID instance) {
  return context->OwnerId == owner && (!instance || context->InstanceId == instance);
}

PFSRTL_PER_STREAM_CONTEXT Lookup(PFSRTL_ADVANCED_FCB_HEADER header, PVOID owner, PVOID instance, bool remove) {
  if (!(header->Flags2 & FSRTL_FLAG2_SUPPORTS_FILTER_CONTEXTS)) return nullptr;
  ExAcquireFastMutex(header->FastMutex);
  PFSRTL_PER_STREAM_CONTEXT found = nullptr;
  for (PLIST_ENTRY entry = header->FilterContexts.Flink; entry != &header->FilterContexts; entry = entry->Flink) {
    auto* context = reinterpret_cast<PFSRTL_PER_STREAM_CONTEXT>(entry);
    if (Matches(context, owner, instance)) {
      found = context;
      if (remove) RemoveEntryList(entry);
      break;
    }
  }
  ExReleaseFastMutex(header->FastMutex);
  return found;
}

}  // namespace

void FsRtlPostStackOverflow(PVOID Context, PKEVENT Event, PFSRTL_STACK_OVERFLOW_ROUTINE StackOverflowRoutine) {
  auto* work = new OverflowItem{{}, Context, Event, StackOverflowRoutine};
  ExInitializeWorkItem(&work->item, RunOverflowItem, work);
  ExQueueWorkItem(&work->item, CriticalWorkQueue);
}

void FsRtlPostPagingFileStackOverflow(PVOID Context, PKEVENT Event, PFSRTL_STACK_OVERFLOW_ROUTINE StackOverflowRoutine) {
  FsRtlPostStackOverflow(Context, Event, StackOverflowRoutine);
}

NTSTATUS FsRtlInsertPerStreamContext(PFSRTL_ADVANCED_FCB_HEADER PerStreamContext, PFSRTL_PER_STREAM_CONTEXT Ptr) {
  if (!(PerStreamContext->Flags2 & FSRTL_FLAG2_SUPPORTS_FILTER_CONTEXTS)) return STATUS_INVALID_DEVICE_REQUEST;
  ExAcquireFastMutex(PerStreamContext->FastMutex);
  InsertHeadList(&PerStreamContext->FilterContexts, &Ptr->Links);
  ExReleaseFastMutex(PerStreamContext->FastMutex);
  return STATUS_SUCCESS;
}

PFSRTL_PER_STREAM_CONTEXT FsRtlLookupPerStreamContextInternal(PFSRTL_ADVANCED_FCB_HEADER StreamContext, PVOID OwnerId,
                                                             PVOID InstanceId) {
  return Lookup(StreamContext, OwnerId, InstanceId, false);
}

PFSRTL_PER_STREAM_CONTEXT FsRtlRemovePerStreamContext(PFSRTL_ADVANCED_FCB_HEADER StreamContext, PVOID OwnerId,
                                                      PVOID InstanceId) {
  return Lookup(StreamContext, OwnerId, InstanceId, true);
}

void FsRtlTeardownPerStreamContexts(PFSRTL_ADVANCED_FCB_HEADER AdvancedHeader) {
  if (!(AdvancedHeader->Flags2 & FSRTL_FLAG2_SUPPORTS_FILTER_CONTEXTS)) return;
  for (;;) {
    ExAcquireFastMutex(AdvancedHeader->FastMutex);
    PLIST_ENTRY entry = IsListEmpty(&AdvancedHeader->FilterContexts) ? nullptr
                                                                     : RemoveHeadList(&AdvancedHeader->FilterContexts);
    ExReleaseFastMutex(AdvancedHeader->FastMutex);
    if (!entry) return;
    auto* context = reinterpret_cast<PFSRTL_PER_STREAM_CONTEXT>(entry);
    if (context->FreeCallback) context->FreeCallback(context);
  }
}
