// Work queues and local time.
//
// Each queue has its own worker threads. A queue starts a new worker when more items wait than
// workers are idle, up to kMaxWorkers, so items that wait for later items of the same queue
// still make progress. Workers stay for the life of the process.

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "base/request_trace.h"
#include "base/time.h"
#include "ke_internal.h"
#include "kernel/ex.h"
#include "kernel/inline_work.h"

namespace {

constexpr int kMaxWorkers = 64;
constexpr ULONG kWorkerReturnedAtBadIrql = 0xE1;

struct WorkQueue {
  std::mutex mutex;
  std::condition_variable ready;
  std::condition_variable drained;  // no item waits and none runs
  LIST_ENTRY items;
  int workers = 0;
  int idle = 0;     // workers waiting for an item
  int pending = 0;  // items not yet taken
  int running = 0;  // items taken and not yet returned

  WorkQueue() { InitializeListHead(&items); }
};

WorkQueue& Queue(WORK_QUEUE_TYPE type) {
  static auto* queues = new WorkQueue[3];
  return queues[type == DelayedWorkQueue ? 1 : type == HyperCriticalWorkQueue ? 2 : 0];
}

std::atomic<bool> runInline{false};

// Runs an item's routine (which may free or queue its item again); the item's address only names it.
void RunItem(PWORK_QUEUE_ITEM item, PWORKER_THREAD_ROUTINE routine, PVOID parameter) {
  jov::detail::RunGuarded([&] { routine(parameter); });
  if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
    KeBugCheckEx(kWorkerReturnedAtBadIrql, reinterpret_cast<ULONG_PTR>(routine), KeGetCurrentIrql(),
                 reinterpret_cast<ULONG_PTR>(item), 0);
  }
}

void Worker(WorkQueue& q) {
  std::unique_lock lock(q.mutex);
  for (;;) {
    ++q.idle;
    q.ready.wait(lock, [&] { return !IsListEmpty(&q.items); });
    --q.idle;
    --q.pending;
    ++q.running;
    auto* item = CONTAINING_RECORD(RemoveHeadList(&q.items), WORK_QUEUE_ITEM, List);
    // The item may be freed or queued again by its own routine.
    PWORKER_THREAD_ROUTINE routine = item->WorkerRoutine;
    PVOID parameter = item->Parameter;
    lock.unlock();
    RunItem(item, routine, parameter);
    lock.lock();
    if (--q.running == 0 && q.pending == 0) q.drained.notify_all();
  }
}

}  // namespace

void jov::FlushWorkQueue(WORK_QUEUE_TYPE QueueType) {
  WorkQueue& q = Queue(QueueType);
  std::unique_lock lock(q.mutex);
  q.drained.wait(lock, [&] { return q.pending == 0 && q.running == 0; });
}

void ExInitializeWorkItem(PWORK_QUEUE_ITEM Item, PWORKER_THREAD_ROUTINE Routine, PVOID Context) {
  Item->List.Flink = Item->List.Blink = nullptr;
  Item->WorkerRoutine = Routine;
  Item->Parameter = Context;
}

void jov::RunWorkItemsInline(bool inline_) { runInline = inline_; }

void ExQueueWorkItem(PWORK_QUEUE_ITEM WorkItem, WORK_QUEUE_TYPE QueueType) {
  if (runInline) {
    RunItem(WorkItem, WorkItem->WorkerRoutine, WorkItem->Parameter);
    return;
  }
  if (jov::RequestTrace* trace = jov::RequestTrace::Active()) {
    trace->Write(jov::RequestTrace::Clock::now(), 0, jov::RequestTrace::kHandOffKind, "work-item");
  }
  WorkQueue& q = Queue(QueueType);
  {
    std::lock_guard lock(q.mutex);
    InsertTailList(&q.items, &WorkItem->List);
    if (++q.pending > q.idle && q.workers < kMaxWorkers) {
      ++q.workers;
      jov::detail::StartRuntimeThread([&q] { Worker(q); });
    }
  }
  // Woken after the lock is let go, so that the worker does not at once wait for it again.
  q.ready.notify_one();
}

void ExSystemTimeToLocalTime(PLARGE_INTEGER SystemTime, PLARGE_INTEGER LocalTime) {
  LocalTime->QuadPart = jov::SystemTimeToLocalTime(SystemTime->QuadPart);
}

void ExLocalTimeToSystemTime(PLARGE_INTEGER LocalTime, PLARGE_INTEGER SystemTime) {
  SystemTime->QuadPart = jov::LocalTimeToSystemTime(LocalTime->QuadPart);
}
